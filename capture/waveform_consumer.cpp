/*
 * Turns each incoming audio buffer into a live level and a ring of peak bins for drawing a
 * waveform. consume computes without holding a lock, then takes levelLock_ and waveformLock_
 * briefly, one after the other, to publish its results. level and orderedBins take the same locks
 * to copy them out. The carry fields and completed_ are touched without a lock, so consume must
 * run on one thread at a time.
 */
#include "capture/waveform_consumer.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;

WaveformConsumer::WaveformConsumer(const AudioFormat& format, std::int64_t binsPerSecond, double seconds) {
  const double rate = format.sampleRate > 1 ? format.sampleRate : 1;
  const auto wholeRate = std::int64_t(rate);
  // At 48000 Hz and 50 bins per second a bin holds 960 frames. The lower bound of 1 keeps the loop
  // in consume moving.
  framesPerBin_ = std::max<std::int64_t>(binsPerSecond < 2 ? wholeRate : wholeRate / binsPerSecond, 1);
  binCapacity_ = std::max<std::int64_t>(std::llround(seconds * double(binsPerSecond)), 1);
  state_.bins.assign(size_t(binCapacity_), 0.0f);
  completed_.reserve(64);
}

void WaveformConsumer::consume(const PcmBuffer& buffer, std::int64_t) {
  const std::uint32_t n = buffer.frameLength();
  const std::uint32_t channels = buffer.channelCount();
  if (n == 0 || channels == 0) return;

  double sum = 0;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const float* samples = buffer.channel(c);
    float partial = 0;
    for (std::uint32_t i = 0; i < n; ++i) partial += samples[i] * samples[i];
    sum += partial;
  }
  const float level = float(std::sqrt(sum / (double(n) * channels)));
  {
    std::lock_guard lock(levelLock_);
    level_ = level;
  }

  completed_.clear();
  // An unfinished bin carries over between buffers. With 960 frames per bin and buffers of 512,
  // the second buffer gives 448 frames to the first bin and starts the next with 64.
  float peak = carryPeak_;
  std::int64_t count = carryCount_;
  std::uint32_t frame = 0;
  while (frame < n) {
    // A whole stretch up to the end of the bin, channel by channel, so the inner loop
    // stays a plain vectorisable maximum.
    const std::uint32_t take = std::uint32_t(std::min<std::int64_t>(framesPerBin_ - count, n - frame));
    for (std::uint32_t c = 0; c < channels; ++c) {
      const float* samples = buffer.channel(c) + frame;
      for (std::uint32_t i = 0; i < take; ++i) peak = std::max(peak, std::fabs(samples[i]));
    }
    frame += take;
    count += take;
    if (count == framesPerBin_) {
      completed_.push_back(peak);
      peak = 0;
      count = 0;
    }
  }
  carryPeak_ = peak;
  carryCount_ = count;
  if (completed_.empty()) return;

  std::lock_guard lock(waveformLock_);
  for (float value : completed_) {
    // count keeps growing and its remainder picks the slot, so a full ring overwrites its oldest
    // bin.
    state_.bins[size_t(state_.count % binCapacity_)] = value;
    ++state_.count;
  }
}

float WaveformConsumer::level() const {
  std::lock_guard lock(levelLock_);
  return level_;
}

std::vector<float> WaveformConsumer::orderedBins() const {
  std::lock_guard lock(waveformLock_);
  if (state_.count < binCapacity_) {
    return {state_.bins.begin(), state_.bins.begin() + state_.count};
  }
  // In a full ring the next slot to write holds the oldest bin. With 7 bins written into 5 slots,
  // reading starts at slot 2 and wraps to slots 0 and 1.
  const auto i = state_.count % binCapacity_;
  std::vector<float> ordered(state_.bins.begin() + i, state_.bins.end());
  ordered.insert(ordered.end(), state_.bins.begin(), state_.bins.begin() + i);
  return ordered;
}

}  // namespace ostrel
