#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/alac_file_writer.h"
#include "capture/audio_device_change_logger.h"
#include "capture/audio_observer.h"
#include "capture/audio_pipeline.h"
#include "capture/first_host_time_anchor.h"
#include "capture/main_thread_stall_monitor.h"
#include "capture/mic_capture_error.h"
#include "capture/mic_engine_controller.h"
#include "capture/mute_gate.h"
#include "capture/waveform_consumer.h"
#include "platform/clock/clock.h"

namespace ostrel {

// System sleep and wake notices, as the session observes them.
class MicSleepWakeSource {
 public:
  virtual ~MicSleepWakeSource() = default;
  virtual std::uint64_t observe(std::function<void()> willSleep, std::function<void()> didWake) = 0;
  virtual void remove(std::uint64_t token) = 0;
};

// Silence the controller filled during the suspension before the stop, and at the stop.
struct MicStopFill {
  double incrementalSeconds = 0;
  double residualSeconds = 0;
  bool operator==(const MicStopFill&) const = default;
};

struct PipelineFinishResult {
  std::optional<WriterError> writerError;
  std::uint64_t droppedFrames = 0;
  bool timedOut = false;
  double durationSeconds = 0;
  std::int64_t frames = 0;
};

// Records the microphone into mic.m4a for one recording and supervises the capture until
// the track is closed. A main-thread object: reports from the engine queue and from sleep
// and wake reach it as new main-thread tasks that hold it weakly. Qt-free; the main
// thread is reached through an injected poster.
class MicCaptureSession : public std::enable_shared_from_this<MicCaptureSession> {
 public:
  using PostToMain = std::function<void(std::function<void()>)>;
  using MakeObservers = std::function<std::vector<std::shared_ptr<AudioObserver>>(const platform::media::AudioFormat&)>;

  struct Dependencies {
    platform::Clock* clock = nullptr;  // timers must not fire on the main thread
    PostToMain postToMain;
    std::shared_ptr<AudioDeviceChangeLogger> deviceLogger;
    std::shared_ptr<MicSleepWakeSource> sleepWake;  // optional
    // The start ladder's pause on the main thread; the default sleeps on the clock.
    std::function<void(double)> pause;
  };

  static std::shared_ptr<MicCaptureSession> make(std::shared_ptr<MicEngineController> controller,
                                                 Dependencies dependencies);
  ~MicCaptureSession();

  // Main thread.
  platform::Result<void, MicCaptureError> start(const std::filesystem::path& url, std::shared_ptr<MuteGate> muteGate,
                                                MakeObservers makeObservers);
  void stop();
  PipelineFinishResult finishPipeline(bool finished);
  double currentAudioSeconds() const;
  // The first error the track's writer met so far.
  std::optional<WriterError> writerError() const;

  // The main-thread halves of the controller's reports (posted by its callbacks).
  void receiveTerminal(const MicCaptureFailureContext& context);
  void receiveEvent(const MicEngineEvent& event);

  std::function<void(const MicCaptureFailureContext&)> onCaptureUnavailable;
  std::function<void()> onMicDegraded;
  std::function<void(const MicEngineEvent&)> onMicEvent;
  std::function<void(bool willSleep)> onSystemSleepWake;

  MicStopFill tailFilled() const;
  std::shared_ptr<FirstHostTimeAnchor> hostTimeAnchor() const { return hostTimeAnchor_; }
  bool isRunning() const { return isRunning_; }
  bool isMicDegraded() const { return isMicDegraded_; }
  bool isMicSuspended() const { return isMicSuspended_; }
  const std::shared_ptr<AudioPipeline>& pipeline() const { return pipeline_; }
  // The level and waveform the recorder's meters show; none before the pipeline runs.
  const std::shared_ptr<WaveformConsumer>& waveform() const { return waveform_; }

  struct ClockAnchor {
    double audioSeconds = 0;
    double uptime = 0;
  };
  // The monotonic audio clock: the pipeline position, extrapolated on uptime from the
  // degrade or suspension anchor, never below the floor.
  static double audioClock(double pipelineSeconds, std::optional<ClockAnchor> anchor, double floor, double uptimeNow);

  static constexpr double kRetryPause = 0.35;
  static constexpr double kFailedAttemptWait = 2.0;
  static constexpr double kWatchdogInterval = 1.0;
  static constexpr double kStuckSeconds = 8.0;
  static constexpr double kStopFallback = 3.0;

 private:
  MicCaptureSession(std::shared_ptr<MicEngineController> controller, Dependencies dependencies);

  platform::Result<platform::media::AudioFormat, MicCaptureError> attempt(const std::filesystem::path& url,
                                                                          const std::shared_ptr<MuteGate>& muteGate,
                                                                          const MakeObservers& makeObservers);
  void cleanUpAfterAttempt(const std::filesystem::path& url);
  double pipelinePosition() const;
  void startWatchdog();
  void cancelWatchdog();
  void watchdogTick(std::uint64_t generation);
  void degrade(const MicEngineOpTracker::Snapshot& snapshot, double elapsed);
  void registerSleepWake();
  void removeSleepWake();
  void stopPipeline();
  void post(std::function<void(MicCaptureSession&)> fn);

  std::shared_ptr<MicEngineController> controller_;
  Dependencies deps_;
  platform::log::Logger log_{"MicCaptureSession"};
  std::shared_ptr<AudioPipeline> pipeline_;
  std::shared_ptr<ALACFileWriter> writer_;
  std::shared_ptr<WaveformConsumer> waveform_;
  bool isRunning_ = false;
  std::optional<platform::media::AudioFormat> lockedFormat_;
  std::unique_ptr<MainThreadStallMonitor> stallMonitor_;
  std::uint64_t watchdogGeneration_ = 0;
  std::optional<platform::TimerId> watchdogTimer_;
  bool didNotifyCaptureUnavailable_ = false;
  bool isMicDegraded_ = false;
  std::optional<ClockAnchor> degradedAt_;
  bool isMicSuspended_ = false;
  std::optional<ClockAnchor> suspendedAt_;
  double resumeFloorSeconds_ = 0;
  mutable std::mutex tailMutex_;
  MicStopFill tailFilled_;
  std::optional<std::uint64_t> sleepWakeToken_;
  std::shared_ptr<FirstHostTimeAnchor> hostTimeAnchor_ = std::make_shared<FirstHostTimeAnchor>();
};

}  // namespace ostrel
