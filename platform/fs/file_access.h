#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>

#include "platform/fs/file_descriptor.h"

namespace platform::fs {

// How a file is reached. A store whose folders must never lead out of it opens the file and
// the folder that holds it without following a link (a link there fails with ELOOP; a write
// replaces a link at the file's name instead of writing through it), and bounds what it reads
// (a larger file fails with EFBIG before anything is read). A store that names its own folder
// as `within` follows no link anywhere below it either: every folder on the way is opened
// from that folder's descriptor (openConfined), and a file not below it fails with EXDEV.
struct FileAccess {
  bool followLinks = true;
  std::filesystem::path within;
  std::size_t maxBytes = std::numeric_limits<std::size_t>::max();

  // Reached as any path is: links followed, and no folder to stay within.
  bool isUnguarded() const { return followLinks && within.empty(); }
};

// Opens `path` as `access` allows, with open(2)'s `flags` (O_CREAT excluded; O_CLOEXEC is
// always added). Empty with errno set when it cannot be.
FileDescriptor openFile(const std::filesystem::path& path, const FileAccess& access, int flags);
// The folder that holds `path`, opened as `access` allows.
FileDescriptor openFolderOf(const std::filesystem::path& path, const FileAccess& access);

}  // namespace platform::fs
