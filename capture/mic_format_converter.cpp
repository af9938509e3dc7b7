#include "capture/mic_format_converter.h"

#include "capture/audio_copy_box.h"

namespace ostrel {

using platform::media::AudioFormat;
using platform::media::FormatConverter;
using platform::media::PcmBuffer;

bool formatsMatch(const AudioFormat& a, const AudioFormat& b) {
  return a.sampleRate == b.sampleRate && a.channelCount == b.channelCount && a.commonFormat == b.commonFormat &&
         a.interleaved == b.interleaved;
}

std::unique_ptr<MicFormatConverter> MicFormatConverter::make(const AudioFormat& from, const AudioFormat& to) {
  auto converter = FormatConverter::create(from, to);
  if (!converter) return nullptr;
  const std::uint32_t capacity =
      convertedFrameCapacity(kScratchSourceFrames, from.sampleRate, to.sampleRate) + kScratchExtraFrames;
  auto scratch = PcmBuffer::make(to, capacity);
  if (!scratch) return nullptr;
  return std::unique_ptr<MicFormatConverter>(new MicFormatConverter(std::move(*converter), std::move(*scratch)));
}

const PcmBuffer* MicFormatConverter::convert(const PcmBuffer& buffer) {
  scratch_.setFrameLength(0);
  bool handedOver = false;
  auto status = converter_->convert(scratch_, [&]() {
    if (handedOver) return FormatConverter::Input{FormatConverter::InputStatus::noDataNow, nullptr};
    handedOver = true;
    return FormatConverter::Input{FormatConverter::InputStatus::haveData, &buffer};
  });
  if (!status || scratch_.frameLength() == 0) return nullptr;
  return &scratch_;
}

}  // namespace ostrel
