#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <vector>

#include "capture/audio_observer.h"
#include "capture/audio_ring_buffer.h"
#include "capture/buffer_pool.h"
#include "capture/mute_gate.h"
#include "platform/log/logger.h"
#include "platform/media/audio_format.h"

namespace ostrel {

// One captured track: a real-time producer writes the ring and signals `wakeup`; a drain
// thread moves the frames in pooled buffers through the mute gate to the observers and
// the consumer, which sees every frame in order at contiguous positions from 0.
class AudioPipeline : public std::enable_shared_from_this<AudioPipeline> {
 public:
  static constexpr double kRingSeconds = 2.0;
  static constexpr std::int64_t kPoolBuffers = 8;
  static constexpr std::uint32_t kPoolFrames = 8192;

  // Nothing when the ring or the pool cannot be made for the format.
  static std::shared_ptr<AudioPipeline> create(const platform::media::AudioFormat& format,
                                               std::vector<std::shared_ptr<AudioObserver>> observers,
                                               std::shared_ptr<PooledBufferConsumer> consumer,
                                               std::shared_ptr<MuteGate> muteGate = nullptr);
  ~AudioPipeline();
  AudioPipeline(const AudioPipeline&) = delete;
  AudioPipeline& operator=(const AudioPipeline&) = delete;

  // Once, before the source starts producing.
  void startDrainThread();

  // Producer side: write the ring, then signal, whether or not the write succeeded.
  AudioRingBuffer& ringBuffer() { return *ringBuffer_; }
  void signalWakeup() { wakeup_.release(); }
  // For producers on other threads: each keeps the whole pipeline alive while held, so a
  // late callback never writes into a released ring.
  std::shared_ptr<AudioRingBuffer> sharedRing() { return {shared_from_this(), ringBuffer_.get()}; }
  std::shared_ptr<std::counting_semaphore<>> sharedWakeup() { return {shared_from_this(), &wakeup_}; }

  // Any thread. Every frame written before the stop reaches the consumer.
  void stop();
  // Blocks until the drain thread finished and the consumer closed its output, or the
  // time-out passed. After false the drain thread or the consumer may still be using the
  // pipeline, its observers and its consumer.
  bool awaitCompletion(double timeoutSeconds);

  // The track's audio clock: frames taken from the ring.
  std::int64_t publishedFramePosition() const {
    return publishedFramePosition_.load(std::memory_order_acquire);
  }
  const BufferPool& pool() const { return *pool_; }
  const platform::media::AudioFormat& format() const { return format_; }

 private:
  AudioPipeline(const platform::media::AudioFormat& format, std::unique_ptr<AudioRingBuffer> ring,
                std::shared_ptr<BufferPool> pool, std::vector<std::shared_ptr<AudioObserver>> observers,
                std::shared_ptr<PooledBufferConsumer> consumer, std::shared_ptr<MuteGate> muteGate);

  void drainLoop();
  // Moves what the ring holds until it is empty or a read comes back empty.
  void drainAvailable();
  void handOver(std::shared_ptr<PooledAudioBuffer> buffer, bool isFilledSilence);
  void processThroughGate(std::shared_ptr<PooledAudioBuffer> buffer, bool isFilledSilence);
  void emit(std::shared_ptr<PooledAudioBuffer> buffer, bool audible);
  void flushGate();

  platform::media::AudioFormat format_;
  std::unique_ptr<AudioRingBuffer> ringBuffer_;
  std::counting_semaphore<> wakeup_{0};
  std::vector<std::shared_ptr<AudioObserver>> observers_;
  std::shared_ptr<PooledBufferConsumer> consumer_;
  std::shared_ptr<BufferPool> pool_;
  std::shared_ptr<MuteGate> muteGate_;
  std::binary_semaphore done_{0};
  std::atomic<bool> shouldStop_{false};
  std::atomic<std::int64_t> publishedFramePosition_{0};
  std::atomic<bool> started_{false};
  std::int64_t framePosition_ = 0;
  platform::log::Logger log_{"AudioPipeline"};
};

}  // namespace ostrel
