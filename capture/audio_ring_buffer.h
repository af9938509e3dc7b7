#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/audio_format.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

// Ring of interleaved float frames between one real-time producer and one consumer.
// Indices are byte counts since construction and never wrap. Live writes touch only the
// atomic indices; stretches the producer filled with silence are kept in a list under a
// mutex that fillSilence and every read take, so a read never mixes them with live audio.
// The producer therefore waits on that mutex only while it fills silence.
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
  void copyIn(std::uint64_t writeIndex, const unsigned char* bytes, std::uint64_t count);

  std::int64_t channelCount_;
  std::int64_t bytesPerFrame_;
  std::int64_t capacityBytes_;
  std::uint64_t mask_;
  std::unique_ptr<unsigned char[]> storage_;
  std::atomic<std::uint64_t> writeIndex_{0};
  std::atomic<std::uint64_t> readIndex_{0};
  std::atomic<std::uint64_t> droppedFrames_{0};
  std::mutex spanLock_;
  std::vector<FrameRange> filledSilence_;
};

}  // namespace ostrel
