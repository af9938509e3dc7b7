#pragma once

namespace platform::fs {

// An exclusive flock of the whole file (or folder) open as `fd`, waited for or tried once.
// False where it is held elsewhere or the file system has no locks.
bool lockExclusively(int fd, bool wait);

// Whether the entry `name` of the folder `folder` (a descriptor) is, without following a link,
// the very file open as `fd`: after a lock was taken, that nobody renamed or removed it before.
bool namesOpenFile(int folder, const char* name, int fd);

}  // namespace platform::fs
