#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/fs/file_access.h"
#include "platform/fs/fs_error.h"

namespace platform::fs {

// Whole-file reads and crash-safe whole-file writes: the bytes go to a temporary file in
// the same folder (".<name>.tmp-XXXXXX"), are flushed to disk, and the temporary file is
// renamed over the target. A failed write leaves the old file as it was and removes the
// temporary file. A write holds a lock on its temporary file until the rename, so that what
// a process that died left can be told from a write under way (removeStaleTemporaries).
class AtomicFile {
 public:
  using Access = FileAccess;

  static Result<void, FsError> write(const std::filesystem::path& path, std::string_view bytes, Access access = {});
  // The same replacement without flushing to disk: still never a half-written file after a
  // crash of the process, but a power loss may take the latest version. For files that are
  // rewritten often and whose loss costs little.
  static Result<void, FsError> writeUnflushed(const std::filesystem::path& path, std::string_view bytes,
                                              Access access = {});
  // Writes only when the bytes differ from the file's, so an unchanged file keeps its
  // modification date. Returns whether it wrote.
  static Result<bool, FsError> writeIfChanged(const std::filesystem::path& path, std::string_view bytes,
                                              Access access = {});
  static Result<std::string, FsError> read(const std::filesystem::path& path, Access access = {});
  // Sets the modification time with nanosecond precision.
  static Result<void, FsError> setModificationTime(const std::filesystem::path& path, double unixSeconds);

  // Whether a folder entry is named as this writer names its temporary files.
  static bool isTemporaryName(std::string_view name);
  // Removes the temporary file `name` of the folder `folder` (a descriptor) when no write
  // holds it any more: the write's process ended before its rename. A link is left alone.
  // True when it was removed.
  static bool removeStaleTemporary(int folder, const char* name);
  // The same for every temporary file of a folder; how many were removed.
  static int removeStaleTemporaries(const std::filesystem::path& folder);
};

}  // namespace platform::fs
