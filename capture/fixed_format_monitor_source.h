#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/first_host_time_anchor.h"
#include "capture/once_flag.h"
#include "capture/sample_queue.h"
#include "capture/stream_supply_monitor.h"
#include "capture/system_audio_capture.h"
#include "platform/audio/monitor_source.h"
#include "platform/clock/clock.h"
#include "platform/log/logger.h"

namespace ostrel {

// System audio as a screen-capture stream would give it: the default sink's monitor at a
// requested rate and channel count. The first buffer of each stream is checked against the
// format contract; planar stereo is interleaved here. Buffers are handled one at a time on
// the sample queue "com.ostrel.recorder.sckit.audio", the ring's only producer.
class FixedFormatMonitorSource final : public SystemAudioCapture {
 public:
  using Callback = std::function<void()>;

  FixedFormatMonitorSource(std::uint32_t channelCount, double sampleRate, platform::Clock& clock,
                           std::shared_ptr<platform::audio::MonitorSource> monitors = platform::audio::MonitorSource::system());
  ~FixedFormatMonitorSource() override;

  platform::Result<platform::media::AudioFormat, SystemAudioError> prepare() override;
  platform::Result<void, SystemAudioError> startProducing(std::shared_ptr<AudioRingBuffer> ring,
                                                          std::shared_ptr<WakeupSemaphore> wakeup) override;
  void stop() override;
  std::optional<std::uint64_t> firstHostTime() const override { return anchor_->firstHostTime(); }

  // Both are set before the source is prepared. The first runs on the sample queue, the
  // second on the sound server's thread; receivers hop to their own threads.
  void setOnFormatMismatch(Callback callback);
  void setOnStreamStopped(Callback callback);

  const StreamSupplyMonitor& supplyMonitor() const { return supplyMonitor_; }
  bool hasStream() const;
  double sampleRate() const { return sampleRate_; }
  std::uint32_t channelCount() const { return channelCount_; }
  // Buffers lost because the sample queue was full.
  std::uint64_t droppedBuffers() const { return sampleQueue_->droppedBuffers(); }
  // Waits for every buffer handed over so far.
  void syncSampleQueue();

 private:
  // Per stream, touched only on the sample queue.
  struct StreamState {
    // Set by startProducing: the stream runs from prepare on, but writes only from here.
    bool producing = false;
    bool validated = false;
    bool failed = false;
    std::int64_t bytesPerFrame = 0;
    std::uint32_t planarChannelCount = 0;
    std::int64_t planarPerChannelBytesPerFrame = 0;
    bool hasPlanarBufferList = false;
    std::vector<float> scratch;
    std::int64_t scratchFrameCapacity = 0;
    bool loggedPlanarConversion = false;
  };

  void handle(const SampleQueue::Item& item);
  void checkFirstBuffer(const platform::audio::MonitorBuffer& buffer);
  void appendInterleaved(const platform::audio::MonitorBuffer& buffer);
  void appendPlanar(const platform::audio::MonitorBuffer& buffer);
  void ensureScratch(std::int64_t frameCount);
  void streamStopped(std::uint64_t generation, const std::string& reason);
  double hostSeconds() const;

  platform::log::Logger log_{"SCKitAudioSource"};
  double sampleRate_;
  std::uint32_t channelCount_;
  platform::Clock& clock_;
  std::shared_ptr<platform::audio::MonitorSource> monitors_;

  mutable std::mutex mutex_;  // the stream and the callbacks
  std::shared_ptr<platform::audio::MonitorStream> stream_;
  Callback onFormatMismatch_;
  Callback onStreamStopped_;
  std::shared_ptr<OnceFlag> onStreamStoppedFlag_ = std::make_shared<OnceFlag>();

  // Which stream is current: a new number at every prepare, 0 once stopped.
  std::atomic<std::uint64_t> currentGeneration_{0};
  std::uint64_t lastGeneration_ = 0;
  std::atomic<std::uint64_t> reportedDrops_{0};

  std::shared_ptr<FirstHostTimeAnchor> anchor_ = std::make_shared<FirstHostTimeAnchor>();
  StreamSupplyMonitor supplyMonitor_;
  StreamState state_;
  // Set on the sample queue by startProducing and kept after a stop.
  std::shared_ptr<AudioRingBuffer> ring_;
  std::shared_ptr<WakeupSemaphore> wakeup_;
  // Last member: its thread stops before anything it uses goes away.
  std::unique_ptr<SampleQueue> sampleQueue_;
};

}  // namespace ostrel
