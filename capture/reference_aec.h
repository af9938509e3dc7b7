#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "capture/aec/aec3_processing.h"
#include "capture/audio_copy_box.h"
#include "capture/audio_observer.h"
#include "platform/concurrency/channel.h"
#include "platform/log/logger.h"
#include "platform/media/audio_format.h"
#include "platform/media/format_converter.h"

namespace ostrel {

// Start of system-audio capture minus start of microphone capture, in seconds; written
// by the recorder's tick, read by the echo reference path.
class HostTimeOffsetHint {
 public:
  double value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void setValue(double value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }

 private:
  mutable std::mutex mutex_;
  double value_ = 0;
};

// Cleans the microphone copy that feeds live transcription of what the loudspeakers play:
// the system audio arrives through `refContinuation` as far-end reference, and each
// microphone box passes through `processNearEnd`. The stored track is never touched.
class ReferenceAEC : public std::enable_shared_from_this<ReferenceAEC> {
 public:
  using ProcessorFactory = std::function<std::unique_ptr<AEC3Processing>(std::int32_t sampleRate)>;
  static constexpr size_t kReferenceQueueLimit = 32;

  // Nothing when the rate is not above 0 or no canceller can be made. Starts the
  // reference task.
  static std::shared_ptr<ReferenceAEC> create(const platform::media::AudioFormat& micFormat,
                                              std::function<double()> offsetHint,
                                              ProcessorFactory factory = {});
  ~ReferenceAEC();

  // The transcription task, one call at a time, in capture order.
  std::optional<AudioCopyBox> processNearEnd(const AudioCopyBox& box);
  // Once, after the last processNearEnd: the pending samples padded to one block.
  std::optional<AudioCopyBox> flushNearEnd();
  // After a gap in capture: drops the pending samples and stamps the next output at the
  // given position.
  void restartNearEnd(std::int64_t framePosition);

  // The far-end input; keeps only the newest boxes. Finishing it ends the reference task.
  platform::Channel<std::shared_ptr<AudioCopyBox>>& refContinuation() { return refStream_; }
  // True once the reference task has ended (after the stream was finished).
  bool awaitReferenceTask(double timeoutSeconds);

  // What processNearEnd delivers: the microphone's rate, one channel.
  const platform::media::AudioFormat& outputFormat() const { return outputFormat_; }
  double apmSampleRate() const { return apmSampleRate_; }
  std::int64_t framesPer10ms() const { return framesPer10ms_; }
  bool hasNearInConverter() const { return nearInConverter_ != nullptr; }
  bool hasNearOutConverter() const { return nearOutConverter_ != nullptr; }
  std::optional<std::string> refInSourceFormatHash() const;
  std::optional<std::int64_t> outputFramePosition() const { return outputFramePosition_; }

 private:
  ReferenceAEC() = default;

  void runReferenceTask();
  void feedReference(const AudioCopyBox& box);
  void applyStreamDelayOnce();
  // Processes one block and appends it, back at the microphone rate, to `output`.
  void processBlock(float* block, std::vector<float>& output);
  std::optional<AudioCopyBox> makeOutput(const std::vector<float>& samples);

  platform::log::Logger log_{"ReferenceAEC"};
  std::unique_ptr<AEC3Processing> apm_;
  double apmSampleRate_ = 48000;
  std::int64_t framesPer10ms_ = 480;
  platform::media::AudioFormat processingFormat_;
  platform::media::AudioFormat outputFormat_;
  double hwSampleRate_ = 0;
  std::function<double()> offsetHint_;
  std::unique_ptr<platform::media::FormatConverter> nearInConverter_;
  std::unique_ptr<platform::media::FormatConverter> nearOutConverter_;
  std::vector<float> nearInFIFO_;
  std::optional<std::int64_t> outputFramePosition_;
  bool didSetStreamDelay_ = false;
  platform::Channel<std::shared_ptr<AudioCopyBox>> refStream_{platform::BufferPolicy::newest(kReferenceQueueLimit)};
  std::unique_ptr<platform::media::FormatConverter> refInConverter_;
  mutable std::mutex hashLock_;
  std::optional<std::string> refInSourceFormatHash_;
  std::vector<float> refInFIFO_;
  std::binary_semaphore refTaskDone_{0};
};

// Hands every system-audio buffer, before the mute gate and including filled silence,
// to the echo reference path.
class AECReferenceObserver final : public AudioObserver {
 public:
  AECReferenceObserver(std::shared_ptr<ReferenceAEC> aec, double hwSampleRate)
      : aec_(std::move(aec)), hwSampleRate_(hwSampleRate) {}

  void consume(const platform::media::PcmBuffer& buffer, std::int64_t framePosition) override;
  bool acceptsSilence() const override { return true; }
  bool bypassesMuteGate() const override { return true; }

 private:
  std::shared_ptr<ReferenceAEC> aec_;
  double hwSampleRate_;
};

}  // namespace ostrel
