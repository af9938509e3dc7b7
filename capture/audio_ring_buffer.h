#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/audio_format.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

// Ring of float frames between one real-time producer and one consumer. It keeps one
// plane per channel, as the pipeline's buffers do: a planar producer and every read copy
// each channel whole, and only an interleaved producer's frames are split into channels,
// once, on the way in. Indices are byte counts since construction and never wrap. Live
// writes touch only the atomic indices; stretches the producer filled with silence are
// kept in a list under a mutex that fillSilence and every read take, so a read never
// mixes them with live audio. The producer therefore waits on that mutex only while it
// fills silence.
class AudioRingBuffer {
 public:
  struct ReadResult {
    std::int64_t frames = 0;
    bool isFilledSilence = false;
  };

  // Nothing unless the channel count is at least 1 and the capacity is a positive power
  // of two and a whole multiple of the frame size.
  static std::unique_ptr<AudioRingBuffer> create(std::int64_t channelCount, std::int64_t capacityBytes);
  static std::unique_ptr<AudioRingBuffer> create(const platform::media::AudioFormat& format, double seconds);
  // The smallest power of two of bytes that holds `seconds` and at least 1024 frames.
  static std::int64_t capacityFor(std::int64_t channelCount, double sampleRate, double seconds);

  ~AudioRingBuffer();
  AudioRingBuffer(const AudioRingBuffer&) = delete;
  AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

  // Producer side. A write that does not fit whole is refused and its frames counted as
  // dropped; silence that does not fit is refused without counting.
  bool write(const platform::media::PcmBuffer& buffer);
  bool write(const float* interleaved, std::int64_t frameCount);
  bool fillSilence(std::int64_t frameCount);

  // Consumer side: fills the buffer (same channel count) up to its capacity.
  ReadResult read(platform::media::PcmBuffer& into);
  std::int64_t availableFrames() const;

  std::uint64_t droppedFrames() const { return droppedFrames_.load(std::memory_order_relaxed); }
  // Frames written since construction, filled silence included.
  std::uint64_t writtenFrames() const {
    return writeIndex_.load(std::memory_order_acquire) / std::uint64_t(bytesPerFrame_);
  }
  std::int64_t channelCount() const { return channelCount_; }
  std::int64_t bytesPerFrame() const { return bytesPerFrame_; }
  std::int64_t capacityBytes() const { return capacityBytes_; }

 private:
  struct FrameRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };

  AudioRingBuffer(std::int64_t channelCount, std::int64_t capacityBytes);
  bool hasRoom(std::uint64_t writeIndex, std::uint64_t bytes) const;
  float* plane(std::int64_t channel) { return storage_.get() + channel * capacityFrames_; }
  const float* plane(std::int64_t channel) const { return storage_.get() + channel * capacityFrames_; }
  // Copies `frames` samples (zeros for null) into one plane from frame `at`, wrapping.
  void copyIntoPlane(std::int64_t channel, std::uint64_t at, const float* samples, std::uint64_t frames);

  std::int64_t channelCount_;
  std::int64_t bytesPerFrame_;
  std::int64_t capacityBytes_;
  std::int64_t capacityFrames_;
  std::uint64_t frameMask_;
  std::unique_ptr<float[]> storage_;
  std::atomic<std::uint64_t> writeIndex_{0};
  std::atomic<std::uint64_t> readIndex_{0};
  std::atomic<std::uint64_t> droppedFrames_{0};
  std::mutex spanLock_;
  std::vector<FrameRange> filledSilence_;
};

}  // namespace ostrel
