/*
 * Builds errors from errno values and links them into chains that are walked from the outermost
 * error inwards.
 */
#include "platform/fs/fs_error.h"

#include <cerrno>
#include <cstring>

namespace platform::fs {

FsError FsError::fromErrno(int err, std::string what, std::string path) {
  FsError error;
  error.code = err;
  error.message = std::move(what) + ": " + std::strerror(err);
  error.path = std::move(path);
  return error;
}

FsError FsError::wrapping(std::string what) const {
  FsError outer;
  // The wrapper has no errno of its own; the copy of this error beneath it keeps the code that
  // isDiskFull looks for.
  outer.code = 0;
  outer.message = std::move(what);
  outer.path = path;
  outer.underlying = std::make_shared<FsError>(*this);
  return outer;
}

bool FsError::isDiskFull() const {
  for (const FsError* e = this; e != nullptr; e = e->underlying.get()) {
    if (e->code == ENOSPC || e->code == EDQUOT) return true;
  }
  return false;
}

std::string FsError::description() const {
  std::string text = message;
  if (!path.empty()) text += " (" + path + ")";
  // wrapping copies the path, so a wrapped error's text names it at both levels.
  if (underlying) text += ": " + underlying->description();
  return text;
}

}  // namespace platform::fs
