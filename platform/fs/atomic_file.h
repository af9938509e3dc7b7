#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"

namespace platform::fs {

// Whole-file reads and crash-safe whole-file writes: the bytes go to a temporary file in
// the same folder, are flushed to disk, and the temporary file is renamed over the target.
// A failed write leaves the old file as it was and removes the temporary file.
class AtomicFile {
 public:
  static Result<void, FsError> write(const std::filesystem::path& path, std::string_view bytes);
  // The same replacement without flushing to disk: still never a half-written file after a
  // crash of the process, but a power loss may take the latest version. For files that are
  // rewritten often and whose loss costs little.
  static Result<void, FsError> writeUnflushed(const std::filesystem::path& path, std::string_view bytes);
  // Writes only when the bytes differ from the file's, so an unchanged file keeps its
  // modification date. Returns whether it wrote.
  static Result<bool, FsError> writeIfChanged(const std::filesystem::path& path, std::string_view bytes);
  static Result<std::string, FsError> read(const std::filesystem::path& path);
  // Sets the modification time with nanosecond precision.
  static Result<void, FsError> setModificationTime(const std::filesystem::path& path, double unixSeconds);
};

}  // namespace platform::fs
