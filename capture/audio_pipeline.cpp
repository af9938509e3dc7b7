/*
 * Moves captured frames from the ring to the observers and the consumer on one drain thread. Each
 * round waits for a signal or a time-out, empties the ring and then passes on what the mute gate
 * has released. Without a gate, handOver() delivers directly; with one, processThroughGate() and
 * flushGate() both deliver through emit(). framePosition_ belongs to the drain thread alone, and
 * other threads read the published atomic copy. After a stop the thread drains once more, asks the
 * consumer to finish and ends; done_ is released when the consumer reports back.
 */
#include "capture/audio_pipeline.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/concurrency/thread_name.h"

namespace ostrel {

using platform::media::AudioFormat;

namespace {

// The longest wait for a signal, so the ring is still looked at when none comes.
constexpr std::chrono::milliseconds kWakeInterval{100};
constexpr const char* kDrainLabel = "com.ostrel.recorder.drain";

}  // namespace

std::shared_ptr<AudioPipeline> AudioPipeline::create(const AudioFormat& format,
                                                     std::vector<std::shared_ptr<AudioObserver>> observers,
                                                     std::shared_ptr<PooledBufferConsumer> consumer,
                                                     std::shared_ptr<MuteGate> muteGate) {
  if (!consumer) return nullptr;
  auto ring = AudioRingBuffer::create(format, kRingSeconds);
  if (!ring) return nullptr;
  auto pool = BufferPool::create(kPoolBuffers, format, kPoolFrames);
  if (!pool) return nullptr;
  // Frames reach the gate one pooled buffer at a time, hence the same frame limit.
  if (muteGate) muteGate->configure(format, kPoolFrames);
  return std::shared_ptr<AudioPipeline>(new AudioPipeline(format, std::move(ring), std::move(pool),
                                                          std::move(observers), std::move(consumer),
                                                          std::move(muteGate)));
}

AudioPipeline::AudioPipeline(const AudioFormat& format, std::unique_ptr<AudioRingBuffer> ring,
                             std::shared_ptr<BufferPool> pool, std::vector<std::shared_ptr<AudioObserver>> observers,
                             std::shared_ptr<PooledBufferConsumer> consumer, std::shared_ptr<MuteGate> muteGate)
    : format_(format),
      ringBuffer_(std::move(ring)),
      observers_(std::move(observers)),
      consumer_(std::move(consumer)),
      pool_(std::move(pool)),
      muteGate_(std::move(muteGate)) {}

AudioPipeline::~AudioPipeline() = default;

void AudioPipeline::startDrainThread() {
  if (started_.exchange(true)) return;
  std::weak_ptr<AudioPipeline> weak = weak_from_this();
  // Detached: an owner whose wait timed out keeps the pipeline; the thread holds it
  // for as long as it runs, so nothing it touches is freed under it.
  std::thread([weak] {
    platform::setThreadName(kDrainLabel);
    // If the pipeline is already gone the thread just ends; otherwise this strong reference lasts
    // until drainLoop() returns.
    if (auto self = weak.lock()) self->drainLoop();
  }).detach();
}

void AudioPipeline::stop() {
  // Set before the signal, so the drain thread woken by it sees the stop.
  shouldStop_.store(true, std::memory_order_seq_cst);
  wakeup_.release();
}

bool AudioPipeline::awaitCompletion(double timeoutSeconds) {
  const auto timeout = std::chrono::duration<double>(timeoutSeconds < 0 ? 0 : timeoutSeconds);
  // Success uses up the single release of done_, so a later call would wait out its time and
  // return false.
  return done_.try_acquire_for(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
}

void AudioPipeline::drainLoop() {
  while (true) {
    (void)wakeup_.try_acquire_for(kWakeInterval);
    drainAvailable();
    if (muteGate_) flushGate();
    if (shouldStop_.load(std::memory_order_acquire)) {
      // Takes frames written between the drain above and the moment the stop was seen.
      drainAvailable();
      if (muteGate_) {
        flushGate();
        // Makes the gate let go of what it still holds, so that the next flush delivers the
        // track's last frames.
        muteGate_->releaseAll();
        flushGate();
      }
      break;
    }
  }

  // The thread ends here; the consumer closes its output on its own time and the
  // pipeline is done when it has.
  consumer_->finish([self = shared_from_this()](platform::Result<void, std::string> finished) {
    if (!finished) self->log_.error("consumer.finish() failed: " + finished.error());
    if (const auto dropped = self->ringBuffer_->droppedFrames(); dropped != 0) {
      self->log_.error("ring dropped " + std::to_string(dropped) +
                       " frames; writerBacklogDepthMax=" + std::to_string(self->pool_->maxOutstanding()));
    }
    self->done_.release();
  });
}

void AudioPipeline::drainAvailable() {
  while (ringBuffer_->availableFrames() >= 1) {
    // Acquired before the read, so frames stay in the ring while the consumer holds the pool's
    // buffers.
    auto pooled = pool_->acquire();
    const auto read = ringBuffer_->read(pooled->buffer());
    // Leaving here keeps the loop from spinning when frames are reported but none can be read.
    if (read.frames == 0) {
      pooled->release();
      return;
    }
    handOver(std::move(pooled), read.isFilledSilence);
  }
}

void AudioPipeline::handOver(std::shared_ptr<PooledAudioBuffer> pooled, bool isFilledSilence) {
  if (muteGate_) {
    processThroughGate(std::move(pooled), isFilledSilence);
    return;
  }
  const std::int64_t position = framePosition_;
  // Read before append(), which takes the buffer away.
  const std::int64_t frames = pooled->buffer().frameLength();
  for (const auto& observer : observers_) {
    if (!isFilledSilence || observer->acceptsSilence()) observer->consume(pooled->buffer(), position);
  }
  consumer_->append(std::move(pooled), position);
  framePosition_ += frames;
  publishedFramePosition_.store(framePosition_, std::memory_order_release);
}

void AudioPipeline::processThroughGate(std::shared_ptr<PooledAudioBuffer> pooled, bool isFilledSilence) {
  auto& buffer = pooled->buffer();
  const auto result = muteGate_->process(buffer, buffer.frameLength());
  // Must come before the zeroing below, since these observers are to get the samples unmuted, at
  // the gate's input position.
  for (const auto& observer : observers_) {
    if (!observer->bypassesMuteGate()) continue;
    if (!isFilledSilence || observer->acceptsSilence()) observer->consume(buffer, result.position);
  }

  // Held frames come out later through drain(), so this buffer can go back at once. The flush
  // delivers what the gate has released by now.
  if (result.disposition == MuteGate::Disposition::held) {
    pooled->release();
    flushGate();
  } else {
    const bool silenced = result.disposition == MuteGate::Disposition::silenced;
    if (silenced) {
      for (std::uint32_t c = 0; c < buffer.channelCount(); ++c) {
        // Muted frames are zeroed, not dropped, so the consumer's positions stay contiguous.
        std::memset(buffer.channel(c), 0, size_t(buffer.frameLength()) * sizeof(float));
      }
    }
    emit(std::move(pooled), !isFilledSilence && !silenced);
  }
  // Counts what went into the gate, not what came out: with 8192 frames in and 3000 held, this is
  // 8192 while framePosition_ is 5192.
  publishedFramePosition_.store(muteGate_->inputPosition(), std::memory_order_release);
}

void AudioPipeline::emit(std::shared_ptr<PooledAudioBuffer> pooled, bool audible) {
  const std::int64_t position = framePosition_;
  const std::int64_t frames = pooled->buffer().frameLength();
  for (const auto& observer : observers_) {
    // Already served in processThroughGate(); without this they would get the frames twice.
    if (observer->bypassesMuteGate()) continue;
    if (audible || observer->acceptsSilence()) observer->consume(pooled->buffer(), position);
  }
  consumer_->append(std::move(pooled), position);
  framePosition_ += frames;
}

void AudioPipeline::flushGate() {
  while (muteGate_->releasableFrameCount() >= 1) {
    auto pooled = pool_->acquire();
    const auto drained = muteGate_->drain(pooled->buffer());
    if (drained.frames == 0) {
      pooled->release();
      return;
    }
    emit(std::move(pooled), !drained.allSilenced);
  }
}

}  // namespace ostrel
