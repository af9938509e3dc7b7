#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/fs/file_descriptor.h"
#include "platform/fs/fs_error.h"

namespace platform::fs {

// A folder of this process's own for files that are nobody's once it ends (a copy a later step
// reads, then removes), made in a shared folder such as the system's temporary one as
// "<prefix>XXXXXX", mode 0700. The process holds a lock on it while the value lives, so that a
// later launch can tell a folder that a process which died (a crash, a kill) left from one in
// use (removeUnheld). The value removes the folder and what it holds when it goes.
class HeldFolder {
 public:
  static Result<HeldFolder, FsError> create(const std::filesystem::path& parent, std::string_view prefix);

  HeldFolder(HeldFolder&&) noexcept = default;
  HeldFolder& operator=(HeldFolder&&) = delete;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();

  const std::filesystem::path& path() const { return path_; }

  // Removes every folder of `parent` named "<prefix>…" that is this user's and that no process
  // holds any more, with the files in it; links and what is held are left alone. Where the file
  // system has no locks, nothing is taken for unheld. How many folders went.
  static int removeUnheld(const std::filesystem::path& parent, std::string_view prefix);

 private:
  HeldFolder(std::filesystem::path path, FileDescriptor lock) : path_(std::move(path)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  FileDescriptor lock_;
};

}  // namespace platform::fs
