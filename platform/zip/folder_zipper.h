#pragma once

#include <filesystem>
#include <string>

#include "platform/core/result.h"

namespace platform::zip {

struct ZipError {
  std::string description;
};

// Packs a folder into a zip archive whose single top-level entry is the folder itself.
// The archive is written to a temporary file beside the destination and renamed over it,
// so a failure leaves whatever file was there before.
class FolderZipper {
 public:
  static Result<void, ZipError> zip(const std::filesystem::path& folder, const std::filesystem::path& destination);
};

}  // namespace platform::zip
