#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace platform::testing {

// A folder that a test plants outside what the code under test may reach: from its making
// to `touches`, every open, read, write, move or removal of it or of anything below it is
// noted (inotify), and its bytes are kept to compare with what is there at the end.
class UntouchedFolder {
 public:
  explicit UntouchedFolder(std::filesystem::path root);
  ~UntouchedFolder();
  UntouchedFolder(const UntouchedFolder&) = delete;
  UntouchedFolder& operator=(const UntouchedFolder&) = delete;

  // Starts watching and keeps the bytes: call it once the folder's files are in place.
  void seal();
  // What happened below the folder since `seal`, one line each ("meta.json: open"); the
  // reads of `contents` are not among them.
  std::vector<std::string> touches();
  // Every file below the folder (relative path to bytes; a link to its target's text).
  std::map<std::string, std::string> contents();
  const std::map<std::string, std::string>& sealedContents() const { return sealed_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  // Takes what inotify holds into `seen`.
  void drain(std::vector<std::string>& seen);

  std::filesystem::path root_;
  int fd_ = -1;
  std::map<int, std::string> watched_;
  std::vector<std::string> seen_;
  std::map<std::string, std::string> sealed_;
};

}  // namespace platform::testing
