#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/first_host_time_anchor.h"
#include "capture/system_audio_capture.h"
#include "platform/audio/monitor_source.h"
#include "platform/log/logger.h"

namespace ostrel {

// System audio from the default sink's monitor at the monitor's own rate and channels.
// There is no tap or aggregate device to build: the monitor stream is both, named by a
// fresh "OstrelRecorder-<UUID>" at every prepare. Its delivery runs on the sound server's
// thread, the ring's only producer.
class NativeFormatMonitorSource final : public SystemAudioCapture {
 public:
  static constexpr const char* kUIDPrefix = "OstrelRecorder-";

  explicit NativeFormatMonitorSource(std::shared_ptr<platform::audio::MonitorSource> monitors =
                                         platform::audio::MonitorSource::system());
  ~NativeFormatMonitorSource() override;

  platform::Result<platform::media::AudioFormat, SystemAudioError> prepare() override;
  platform::Result<void, SystemAudioError> startProducing(std::shared_ptr<AudioRingBuffer> ring,
                                                          std::shared_ptr<WakeupSemaphore> wakeup) override;
  void stop() override;
  std::optional<std::uint64_t> firstHostTime() const override { return anchor_->firstHostTime(); }

  // The stream name of the last prepare, "OstrelRecorder-" + an upper-case UUID.
  std::string aggregateUID() const;
  std::int64_t bytesPerFrame() const;
  bool isCapturing() const;

  // Runs on the sound server's thread when the current stream dies by itself (its sink
  // went away, the server restarted); at most once per prepared stream, never after stop().
  void setOnStreamStopped(std::function<void()> callback);

  // Streams end with the process that made them, so an earlier run leaves nothing behind.
  static void destroyStaleAggregateDevices(const std::string& uidPrefix) {}

 private:
  platform::log::Logger log_{"CoreAudioTapSource"};
  std::shared_ptr<platform::audio::MonitorSource> monitors_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::audio::MonitorStream> stream_;
  bool ioProc_ = false;
  bool isCapturing_ = false;
  std::int64_t bytesPerFrame_ = 0;
  std::string aggregateUID_;
  std::shared_ptr<FirstHostTimeAnchor> anchor_ = std::make_shared<FirstHostTimeAnchor>();
  std::function<void()> onStreamStopped_;
  // Which stream is current: a new number at every prepare, 0 once stopped.
  std::uint64_t generation_ = 0;
  std::uint64_t lastGeneration_ = 0;
};

}  // namespace ostrel
