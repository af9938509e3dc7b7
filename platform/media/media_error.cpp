/*
 * Classifies a media failure by its errno, with a spent quota counting as a full disk, and renders
 * or converts it, dropping `kind`.
 */
#include "platform/media/media_error.h"

#include <cerrno>

namespace platform::media {

bool MediaError::isDiskFull() const { return code == ENOSPC || code == EDQUOT; }

std::string MediaError::description() const {
  if (path.empty()) return message;
  return message + " (" + path + ")";
}

fs::FsError MediaError::toFsError() const {
  fs::FsError error;
  error.code = code;
  error.message = message;
  error.path = path;
  return error;
}

}  // namespace platform::media
