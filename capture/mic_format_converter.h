#pragma once

#include <memory>
#include <optional>

#include "platform/media/audio_format.h"
#include "platform/media/format_converter.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

// Equal rate, channel count, sample format and interleaving.
bool formatsMatch(const platform::media::AudioFormat& a, const platform::media::AudioFormat& b);

// Converts the buffers of a tap whose format differs from the recording's locked format.
// One scratch buffer serves every conversion.
class MicFormatConverter {
 public:
  static constexpr std::uint32_t kScratchSourceFrames = 16384;
  static constexpr std::uint32_t kScratchExtraFrames = 1024;

  // Nothing when no converter or scratch buffer can be made.
  static std::unique_ptr<MicFormatConverter> make(const platform::media::AudioFormat& from,
                                                  const platform::media::AudioFormat& to);

  // The converted frames, in the scratch buffer that the next call overwrites; nothing
  // when the conversion failed or gave no frame yet.
  const platform::media::PcmBuffer* convert(const platform::media::PcmBuffer& buffer);

  const platform::media::PcmBuffer& scratch() const { return scratch_; }

 private:
  MicFormatConverter(std::unique_ptr<platform::media::FormatConverter> converter, platform::media::PcmBuffer scratch)
      : converter_(std::move(converter)), scratch_(std::move(scratch)) {}

  std::unique_ptr<platform::media::FormatConverter> converter_;
  platform::media::PcmBuffer scratch_;
};

}  // namespace ostrel
