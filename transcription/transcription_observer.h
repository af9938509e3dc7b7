#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "capture/audio_copy_box.h"
#include "capture/audio_observer.h"
#include "platform/concurrency/channel.h"
#include "platform/media/audio_format.h"

namespace ostrel {

// Feeds a live transcription from a capture pipeline: copies each buffer while enabled into
// a queue that keeps the newest boxes, counting the ones it had to drop. The drain thread
// never waits on the consumer.
class TranscriptionObserver final : public AudioObserver {
 public:
  using Box = std::shared_ptr<const AudioCopyBox>;

  TranscriptionObserver(const platform::media::AudioFormat& format, std::size_t bufferLimit);

  void consume(const platform::media::PcmBuffer& buffer, std::int64_t framePosition) override;
  bool acceptsSilence() const override { return false; }
  bool bypassesMuteGate() const override { return false; }

  void setEnabled(bool enabled) { enabledFlag_.store(enabled, std::memory_order_release); }
  bool isEnabled() const { return enabledFlag_.load(std::memory_order_acquire); }
  std::uint64_t droppedInputCount() const { return droppedInputCount_.load(std::memory_order_relaxed); }
  double hwSampleRate() const { return hwSampleRate_; }

  // The consumer end; the live service reads it and finishes it.
  platform::Channel<Box>& stream() { return *stream_; }
  void finish() { stream_->finish(); }

 private:
  std::atomic<bool> enabledFlag_{false};
  std::atomic<std::uint64_t> droppedInputCount_{0};
  std::unique_ptr<platform::Channel<Box>> stream_;
  double hwSampleRate_ = 0;
};

}  // namespace ostrel
