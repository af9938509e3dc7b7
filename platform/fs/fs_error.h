#pragma once

#include <memory>
#include <string>

namespace platform::fs {

// A file-system failure: the errno it came from, what was being done, and the error that
// caused it, if any. Layers above wrap lower errors instead of flattening them.
struct FsError {
  int code = 0;  // errno, or 0 when the failure has no errno
  std::string message;
  std::string path;
  std::shared_ptr<const FsError> underlying;

  static FsError fromErrno(int err, std::string what, std::string path);
  FsError wrapping(std::string what) const;

  // ENOSPC or EDQUOT anywhere in the chain.
  bool isDiskFull() const;
  std::string description() const;
};

}  // namespace platform::fs
