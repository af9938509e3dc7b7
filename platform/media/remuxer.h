#pragma once

#include <filesystem>

#include "platform/core/result.h"
#include "platform/media/media_error.h"

namespace platform::media {

// Copies the first audio stream into a new MPEG-4 audio file without re-encoding.
class Remuxer {
 public:
  static Result<void, MediaError> passthrough(const std::filesystem::path& input,
                                              const std::filesystem::path& output);
};

}  // namespace platform::media
