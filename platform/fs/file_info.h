#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/fs/fs_error.h"

namespace platform::fs {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What lstat/statx tell about one path, without following a final symbolic link.
struct FileInfo {
  bool exists = false;
  bool isRegularFile = false;
  bool isDirectory = false;
  bool isSymbolicLink = false;
  bool isHidden = false;
  unsigned long long size = 0;
  unsigned long long allocatedSize = 0;  // st_blocks * 512
  unsigned long long linkCount = 0;
  double modificationTime = 0;  // Unix seconds with ns precision
  std::optional<Date> creationDate;  // birth time where the file system records it
  FileIdentity identity;

  static Result<FileInfo, FsError> of(const std::filesystem::path& path);
  // The same for `name` in the open folder `folder` (a descriptor), nothing on the way resolved again.
  static Result<FileInfo, FsError> at(int folder, const std::filesystem::path& name);
};

// Free bytes for an ordinary user on the volume holding `path`.
Result<unsigned long long, FsError> importantUsageBytes(const std::filesystem::path& path);

}  // namespace platform::fs
