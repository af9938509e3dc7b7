/*
 * Copies incoming chunks into one reused planar buffer and hands it to the block whenever it is
 * full; a remainder waits there for the next push.
 */
#include "platform/audio/tap_reblocker.h"

#include <algorithm>
#include <cstring>

namespace platform::audio {

std::optional<TapReblocker> TapReblocker::make(std::uint32_t bufferSize, const media::AudioFormat& format) {
  auto buffer = media::PcmBuffer::make(format, bufferSize);
  if (!buffer) return std::nullopt;
  // The length stays at full size for good; filled_ alone tells how much of it holds new samples.
  buffer->setFrameLength(bufferSize);
  return TapReblocker(std::move(*buffer));
}

void TapReblocker::push(const float* samples, std::uint32_t frames, std::uint64_t hostTime,
                        const InputEngine::TapBlock& block) {
  const std::uint32_t channels = buffer_.channelCount();
  const std::uint32_t size = buffer_.frameCapacity();
  const double nanosPerFrame = 1e9 / buffer_.format().sampleRate;
  std::uint32_t done = 0;
  while (done < frames) {
    // Taken only when a block begins, so one that spans two chunks keeps the time from the first.
    // At 48 kHz, a block starting 480 frames into a chunk is stamped 10 ms after hostTime.
    if (filled_ == 0) blockHost_ = hostTime + std::uint64_t(double(done) * nanosPerFrame);
    const std::uint32_t take = std::min(frames - done, size - filled_);
    for (std::uint32_t c = 0; c < channels; ++c) {
      float* out = buffer_.channel(c) + filled_;
      if (samples == nullptr) {
        std::memset(out, 0, std::size_t(take) * sizeof(float));
      } else if (channels == 1) {
        std::memcpy(out, samples + done, std::size_t(take) * sizeof(float));
      } else {
        const float* in = samples + std::size_t(done) * channels + c;
        for (std::uint32_t i = 0; i < take; ++i) out[i] = in[std::size_t(i) * channels];
      }
    }
    filled_ += take;
    done += take;
    if (filled_ == size) {
      // The same buffer is refilled afterwards, so the block must copy whatever it wants to keep.
      block(buffer_, blockHost_);
      filled_ = 0;
    }
  }
}

}  // namespace platform::audio
