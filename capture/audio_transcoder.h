#pragma once

#include <cstdint>
#include <filesystem>

#include "capture/audio_tool_error.h"
#include "platform/core/result.h"

namespace ostrel {

// Converts stored tracks to mono AAC next to the originals; the caller commits them.
class AudioTranscoder {
 public:
  using TranscodeError = ostrel::TranscodeError;

  static constexpr std::int64_t kDiskReserveBytes = 209715200;

  // The largest offered AAC bit rate not above 64000; the smallest when all are above;
  // 64000 when nothing is offered.
  static int aacBitRate(std::uint32_t channels, double sampleRate);

  // One file: the mean of its channels at its own rate, as AAC.
  static platform::Result<void, AudioToolError> transcodeFile(const std::filesystem::path& from,
                                                              const std::filesystem::path& to);
  static platform::Result<double, AudioToolError> measuredDuration(const std::filesystem::path& file);
};

}  // namespace ostrel
