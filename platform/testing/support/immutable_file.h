#pragma once

#include <filesystem>
#include <string>

namespace platform::testing {

// Marks a file or folder immutable (the ext4 "i" attribute) for the object's lifetime, so
// writes, renames over it and removals fail even for root. Where the file system or the
// process cannot set the attribute, `active()` is false and `reason()` says why.
class ImmutableFile {
 public:
  explicit ImmutableFile(std::filesystem::path path);
  ~ImmutableFile();
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;

  bool active() const { return active_; }
  const std::string& reason() const { return reason_; }
  // Clears the attribute before the object goes.
  void release();

 private:
  std::filesystem::path path_;
  bool active_ = false;
  std::string reason_;
};

}  // namespace platform::testing
