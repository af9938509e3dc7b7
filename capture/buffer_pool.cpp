/*
 * Lends a fixed set of PCM buffers out and takes them back across threads. All are made up front;
 * acquiring takes one from a mutex-guarded list, sleeping while it is empty, and releasing puts it
 * back and wakes one waiter. The pool owns its idle buffers and they point back only weakly, so no
 * ownership cycle keeps either alive.
 */
#include "capture/buffer_pool.h"

#include <algorithm>

namespace ostrel {

using platform::media::AudioFormat;
using platform::media::PcmBuffer;

PooledAudioBuffer::PooledAudioBuffer(PcmBuffer buffer, std::weak_ptr<BufferPool> pool)
    : buffer_(std::move(buffer)), pool_(std::move(pool)) {}

void PooledAudioBuffer::release() {
  auto pool = pool_.lock();
  if (!pool) return;
  pool->release(shared_from_this());
}

std::shared_ptr<BufferPool> BufferPool::create(std::int64_t count, const AudioFormat& format,
                                               std::uint32_t frameCapacity) {
  if (count < 1) return nullptr;
  std::shared_ptr<BufferPool> pool(new BufferPool());
  // Room for the full set, so returning each loan once never reallocates the list.
  pool->available_.reserve(size_t(count));
  for (std::int64_t i = 0; i < count; ++i) {
    auto buffer = PcmBuffer::make(format, frameCapacity);
    if (!buffer) return nullptr;
    pool->available_.push_back(std::make_shared<PooledAudioBuffer>(std::move(*buffer), pool));
  }
  return pool;
}

std::shared_ptr<PooledAudioBuffer> BufferPool::acquire() {
  std::shared_ptr<PooledAudioBuffer> buffer;
  {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return !available_.empty(); });
    buffer = std::move(available_.back());
    available_.pop_back();
    ++outstanding_;
    maxOutstanding_ = std::max(maxOutstanding_, outstanding_);
  }
  // A reused buffer still carries its last length. The lock is not needed: the buffer has already
  // left the list.
  buffer->buffer().setFrameLength(0);
  return buffer;
}

void BufferPool::release(std::shared_ptr<PooledAudioBuffer> buffer) {
  if (!buffer) return;
  {
    std::lock_guard lock(mutex_);
    available_.push_back(std::move(buffer));
    --outstanding_;
  }
  condition_.notify_one();
}

std::int64_t BufferPool::outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

std::int64_t BufferPool::maxOutstanding() const {
  std::lock_guard lock(mutex_);
  return maxOutstanding_;
}

}  // namespace ostrel
