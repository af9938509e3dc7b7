#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/audio_format.h"
#include "platform/media/pcm_buffer.h"

namespace ostrel {

class BufferPool;

// A pool-owned PCM buffer on loan. Releasing it after its pool is gone does nothing.
class PooledAudioBuffer : public std::enable_shared_from_this<PooledAudioBuffer> {
 public:
  PooledAudioBuffer(platform::media::PcmBuffer buffer, std::weak_ptr<BufferPool> pool);

  platform::media::PcmBuffer& buffer() { return buffer_; }
  const platform::media::PcmBuffer& buffer() const { return buffer_; }
  // Hands the buffer back to its pool.
  void release();

 private:
  platform::media::PcmBuffer buffer_;
  std::weak_ptr<BufferPool> pool_;
};

// Fixed set of buffers lent out last-released-first. `acquire` waits without limit: the
// drain thread is the one that blocks when the writer falls behind, never the producer.
class BufferPool : public std::enable_shared_from_this<BufferPool> {
 public:
  // Nothing for a count below 1 or buffers that cannot be made.
  static std::shared_ptr<BufferPool> create(std::int64_t count, const platform::media::AudioFormat& format,
                                            std::uint32_t frameCapacity);

  std::shared_ptr<PooledAudioBuffer> acquire();
  void release(std::shared_ptr<PooledAudioBuffer> buffer);

  std::int64_t outstanding() const;
  // How far the writer fell behind at worst.
  std::int64_t maxOutstanding() const;

 private:
  BufferPool() = default;

  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::vector<std::shared_ptr<PooledAudioBuffer>> available_;
  std::int64_t outstanding_ = 0;
  std::int64_t maxOutstanding_ = 0;
};

}  // namespace ostrel
