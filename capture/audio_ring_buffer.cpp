/*
 * Implements a ring of float samples in which a single producer and a single consumer share two
 * ever-growing byte counters. A write checks the free space, copies into the channel planes and
 * only then advances the write counter; a read copies out and then advances the read counter,
 * which frees the space. Each counter has one storing side, which loads its own value relaxed and
 * publishes with release, while the other side loads it with acquire. Positions inside a plane
 * come from masking the frame number, so the counters themselves are not reduced. Silence
 * additionally leaves a frame range in a mutex-guarded list, which reads use to limit and label
 * what they return.
 */
#include "capture/audio_ring_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;

namespace {

constexpr std::int64_t kMinimumFrames = 1024;
// Kept in place so that silence fills on the audio thread do not allocate in practice.
constexpr size_t kReservedSpans = 64;

bool isPowerOfTwo(std::int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

// Works in bytes over all channels together. For one channel at 48000 Hz and 0.5 s it wants 96000
// bytes; the floor is 4 * 1024 = 4096, so doubling from 1 stops at 131072. Negative seconds count
// as zero and give the floor's size.
std::int64_t AudioRingBuffer::capacityFor(std::int64_t channelCount, double sampleRate, double seconds) {
  const double rate = std::round(sampleRate);
  const std::int64_t bytesPerFrame = channelCount * 4;
  const double wanted = std::ceil(std::max(0.0, seconds * rate * double(bytesPerFrame)));
  const std::int64_t minimum = std::max<std::int64_t>(bytesPerFrame * kMinimumFrames, std::int64_t(wanted));
  std::int64_t capacity = 1;
  while (capacity < minimum) capacity <<= 1;
  return capacity;
}

std::unique_ptr<AudioRingBuffer> AudioRingBuffer::create(std::int64_t channelCount, std::int64_t capacityBytes) {
  if (channelCount < 1 || !isPowerOfTwo(capacityBytes)) return nullptr;
  // The test for at least one channel has already run, so this never divides by zero. Three
  // channels make 12-byte frames, and no power of two is a multiple of 12, so such a ring is
  // refused at any capacity.
  if (capacityBytes % (channelCount * 4) != 0) return nullptr;
  return std::unique_ptr<AudioRingBuffer>(new AudioRingBuffer(channelCount, capacityBytes));
}

std::unique_ptr<AudioRingBuffer> AudioRingBuffer::create(const AudioFormat& format, double seconds) {
  if (!format.isValid()) return nullptr;
  const std::int64_t channels = format.channelCount;
  return create(channels, capacityFor(channels, format.sampleRate, seconds));
}

// The capacity is a power of two of bytes and a whole number of frames, so the frame count
// of a plane is a power of two as well.
AudioRingBuffer::AudioRingBuffer(std::int64_t channelCount, std::int64_t capacityBytes)
    : channelCount_(channelCount),
      bytesPerFrame_(channelCount * 4),
      capacityBytes_(capacityBytes),
      capacityFrames_(capacityBytes / (channelCount * 4)),
      frameMask_(std::uint64_t(capacityFrames_) - 1),
      storage_(new float[size_t(capacityBytes / 4)]()) {
  filledSilence_.reserve(kReservedSpans);
}

AudioRingBuffer::~AudioRingBuffer() = default;

// The difference of the counters is the number of unread bytes. The acquire load pairs with the
// release store at the end of read(), so the consumer has finished copying out of the space before
// the producer overwrites it.
bool AudioRingBuffer::hasRoom(std::uint64_t writeIndex, std::uint64_t bytes) const {
  const std::uint64_t readIndex = readIndex_.load(std::memory_order_acquire);
  return std::uint64_t(capacityBytes_) - (writeIndex - readIndex) >= bytes;
}

void AudioRingBuffer::copyIntoPlane(std::int64_t channel, std::uint64_t at, const float* samples,
                                    std::uint64_t frames) {
  float* target = plane(channel);
  // With 1024 frames per plane, 100 frames written at frame 2024 start at slot 1000: 24 go to the
  // end of the plane and 76 to its beginning. Without a wrap the second copy has length zero.
  // Callers check hasRoom() first, so the length never exceeds the plane.
  const std::uint64_t start = at & frameMask_;
  const std::uint64_t first = std::min<std::uint64_t>(std::uint64_t(capacityFrames_) - start, frames);
  if (samples) {
    std::memcpy(target + start, samples, first * sizeof(float));
    std::memcpy(target, samples + first, (frames - first) * sizeof(float));
  } else {
    std::memset(target + start, 0, first * sizeof(float));
    std::memset(target, 0, (frames - first) * sizeof(float));
  }
}

bool AudioRingBuffer::write(const PcmBuffer& buffer) {
  const std::int64_t frames = buffer.frameLength();
  if (frames == 0) return true;
  if (std::int64_t(buffer.channelCount()) != channelCount_) return false;
  const std::uint64_t bytes = std::uint64_t(frames * bytesPerFrame_);
  // Only the producer stores this counter, so its own load needs no ordering.
  const std::uint64_t w = writeIndex_.load(std::memory_order_relaxed);
  if (!hasRoom(w, bytes)) {
    droppedFrames_.fetch_add(std::uint64_t(frames), std::memory_order_relaxed);
    return false;
  }
  const std::uint64_t at = w / std::uint64_t(bytesPerFrame_);
  for (std::int64_t c = 0; c < channelCount_; ++c) copyIntoPlane(c, at, buffer.channel(std::uint32_t(c)), frames);
  // Stored after every plane is filled. The release makes the samples visible to a consumer that
  // sees the new count; an earlier store would expose slots still being written.
  writeIndex_.store(w + bytes, std::memory_order_release);
  return true;
}

bool AudioRingBuffer::write(const float* interleaved, std::int64_t frameCount) {
  if (frameCount <= 0) return true;
  const std::uint64_t bytes = std::uint64_t(frameCount * bytesPerFrame_);
  const std::uint64_t w = writeIndex_.load(std::memory_order_relaxed);
  if (!hasRoom(w, bytes)) {
    droppedFrames_.fetch_add(std::uint64_t(frameCount), std::memory_order_relaxed);
    return false;
  }
  const std::uint64_t at = w / std::uint64_t(bytesPerFrame_);
  if (channelCount_ == 1) {
    copyIntoPlane(0, at, interleaved, std::uint64_t(frameCount));
  } else {
    // Walks the input once per channel with a stride of channelCount_. The frame number runs on
    // past the plane's end and the mask folds it back, so no split into two copies is needed.
    for (std::int64_t c = 0; c < channelCount_; ++c) {
      float* target = plane(c);
      std::uint64_t frame = at;
      for (std::int64_t i = 0; i < frameCount; ++i, ++frame) {
        target[frame & frameMask_] = interleaved[i * channelCount_ + c];
      }
    }
  }
  writeIndex_.store(w + bytes, std::memory_order_release);
  return true;
}

bool AudioRingBuffer::fillSilence(std::int64_t frameCount) {
  if (frameCount <= 0) return true;
  const std::uint64_t bytes = std::uint64_t(frameCount * bytesPerFrame_);
  const std::uint64_t w = writeIndex_.load(std::memory_order_relaxed);
  if (!hasRoom(w, bytes)) return false;
  {
    std::lock_guard lock(spanLock_);
    const std::uint64_t start = w / std::uint64_t(bytesPerFrame_);
    const std::uint64_t end = start + std::uint64_t(frameCount);
    // Silence that continues the last range extends it: {0, 480} followed by 480 more frames
    // becomes {0, 960}. Live frames in between leave a gap and start a new range, so the list
    // stays sorted and free of overlaps. The range is listed before the write counter publishes
    // its frames.
    if (!filledSilence_.empty() && filledSilence_.back().end == start) {
      filledSilence_.back().end = end;
    } else {
      filledSilence_.push_back({start, end});
    }
  }
  const std::uint64_t at = w / std::uint64_t(bytesPerFrame_);
  for (std::int64_t c = 0; c < channelCount_; ++c) copyIntoPlane(c, at, nullptr, std::uint64_t(frameCount));
  writeIndex_.store(w + bytes, std::memory_order_release);
  return true;
}

AudioRingBuffer::ReadResult AudioRingBuffer::read(PcmBuffer& into) {
  if (std::int64_t(into.channelCount()) != channelCount_) return {};
  const std::uint64_t r = readIndex_.load(std::memory_order_relaxed);
  const std::uint64_t f = r / std::uint64_t(bytesPerFrame_);

  std::int64_t bound = std::int64_t(into.frameCapacity());
  bool silence = false;
  {
    std::lock_guard lock(spanLock_);
    // Ranges that end at or before the read position are used up. Because the list is sorted, they
    // all lie before the first one that ends later.
    auto firstLive = std::find_if(filledSilence_.begin(), filledSilence_.end(),
                                  [f](const FrameRange& range) { return range.end > f; });
    filledSilence_.erase(filledSilence_.begin(), firstLive);
    if (!filledSilence_.empty()) {
      const FrameRange& next = filledSilence_.front();
      // With the read position at 480 and a range {960, 1440}, at most 480 live frames are
      // returned. A read at 960 is then labelled silence and also stops after 480. The position
      // may lie inside a range when an earlier read took only part of it.
      if (f < next.start) {
        bound = std::min<std::int64_t>(bound, std::int64_t(next.start - f));
      } else {
        silence = true;
        bound = std::min<std::int64_t>(bound, std::int64_t(next.end - f));
      }
    }
  }
  if (bound <= 0) return {};

  const std::uint64_t w = writeIndex_.load(std::memory_order_acquire);
  const std::int64_t available = std::int64_t((w - r) / std::uint64_t(bytesPerFrame_));
  if (available == 0) {
    into.setFrameLength(0);
    return {};
  }
  const std::int64_t n = std::min(bound, available);

  const std::uint64_t start = f & frameMask_;
  const std::uint64_t first = std::min<std::uint64_t>(std::uint64_t(capacityFrames_) - start, std::uint64_t(n));
  for (std::int64_t c = 0; c < channelCount_; ++c) {
    const float* source = plane(c);
    float* target = into.channel(std::uint32_t(c));
    std::memcpy(target, source + start, first * sizeof(float));
    std::memcpy(target + first, source, (std::uint64_t(n) - first) * sizeof(float));
  }
  into.setFrameLength(std::uint32_t(n));
  // Advancing the counter hands the slots back to the producer, so it must follow the last copy.
  readIndex_.store(r + std::uint64_t(n * bytesPerFrame_), std::memory_order_release);
  return {n, silence};
}

std::int64_t AudioRingBuffer::availableFrames() const {
  const std::uint64_t w = writeIndex_.load(std::memory_order_acquire);
  const std::uint64_t r = readIndex_.load(std::memory_order_relaxed);
  return std::int64_t((w - r) / std::uint64_t(bytesPerFrame_));
}

}  // namespace ostrel
