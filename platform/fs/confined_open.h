#pragma once

#include <filesystem>

#include "platform/fs/file_descriptor.h"

namespace platform::fs {

// Opens what a store keeps below its own folder without ever leaving it: the folder `root` is
// opened as the system resolves it, and everything below it is reached from that descriptor
// without following a link at any step, neither a folder on the way nor the last name. A link
// fails with ELOOP, a path that is not below `root` (or climbs out of it) with EXDEV; other
// failures keep the system's errno. `flags` are those of open(2) but O_CREAT; O_CLOEXEC is always
// added.
FileDescriptor openConfined(const std::filesystem::path& root, const std::filesystem::path& path, int flags);
// The same below an open folder, for a path relative to it.
FileDescriptor openConfinedAt(int folder, const std::filesystem::path& relative, int flags);

// A path that opens again what `fd` names, whatever the path it was first opened by, for
// libraries that take only paths.
std::filesystem::path descriptorPath(int fd);

}  // namespace platform::fs
