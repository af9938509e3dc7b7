#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/mic_capture_error.h"
#include "capture/mic_capture_failure_context.h"
#include "capture/mic_config_change_debouncer.h"
#include "capture/mic_engine_event.h"
#include "capture/mic_engine_op_tracker.h"
#include "capture/mic_rebuild_flap_guard.h"
#include "capture/mic_stage_tracker.h"
#include "capture/mic_supply_stall_policy.h"
#include "capture/mic_suspension.h"
#include "capture/mic_tap_block.h"
#include "platform/audio/input_engine.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/serial_executor.h"
#include "platform/core/error.h"
#include "platform/core/result.h"
#include "platform/log/logger.h"

namespace ostrel {

// Owns the microphone's audio engine (a record stream on the sound server) for one
// recording: confirms the tap delivers, watches configuration changes and the sample
// supply, retaps, restarts and rebuilds the engine, suspends the microphone with silence
// fill while it recovers (MicSuspension), and tears it all down at stop. After activation
// everything runs on its queue ("com.ostrel.recorder.mic.engine"); the tap blocks on the
// audio thread share only the gate, the frame counter, the ring and the anchor with it.
// Every delay is on the injected clock.
class MicEngineController : public std::enable_shared_from_this<MicEngineController> {
 public:
  struct Context {
    std::shared_ptr<AudioPipeline> pipeline;
    std::shared_ptr<FirstHostTimeAnchor> anchor;
    platform::media::AudioFormat lockedFormat;
    std::function<void(const MicCaptureFailureContext&)> onTerminal;
    std::function<void(const MicEngineEvent&)> onEvent;
    std::uint64_t activatedHostTime = 0;
  };

  // The queue's thread pausing: the restart's 0.35 s and the fill's 0.02 s. The default
  // sleeps on the clock.
  using Pause = std::function<void(double seconds)>;

  static std::shared_ptr<MicEngineController> make(platform::SerialExecutor& queue, platform::Clock& clock,
                                                   platform::audio::InputEngineFactory makeEngine, Pause pause = {});
  ~MicEngineController();

  // The owner's start path, before activation: the input's format, when it is usable.
  platform::Result<platform::media::AudioFormat, MicCaptureError> configureInput();
  platform::Result<void, platform::Error> startEngine();
  platform::Result<void, platform::Error> removeInputTap();
  // Where the tap blocks write; set before the first tap is installed, never while a tap
  // runs.
  void setTapTarget(std::shared_ptr<AudioPipeline> pipeline, std::shared_ptr<FirstHostTimeAnchor> anchor);
  // Opens a new epoch of the gate (waiting at most 0.05 s for old tap blocks) and installs
  // the direct tap in `format`, inside the exception bridge.
  platform::Result<void, platform::Error> installTap(const platform::media::AudioFormat& format);
  void teardownEngine();
  // Between start attempts: a fresh engine.
  void replaceEngine();
  // Sets the context and queues "activate" with the locked format.
  void activate(Context context);

  // Any thread.
  void stop();
  void stop(std::function<void(double incrementalSeconds, double residualSeconds)> tailFill);
  void abandon();
  void sleep();
  void wake();

  bool isActivated() const { return activated_; }
  const MicEngineOpTracker& ops() const { return ops_; }
  MicAcceptGate& gate() { return shared_->gate; }
  std::uint64_t tapFrames() const { return shared_->frames.load(); }
  const platform::audio::InputEngine* engine() const { return engine_.get(); }

  // Process-wide: controllers whose stop or abandon has been requested and whose
  // teardown has not run, with the uptime of the first request.
  static std::map<const MicEngineController*, double> pendingMicEngineTeardowns();

  // Read on the queue, for tests and diagnostics.
  bool isSuspended() const { return suspension_.has_value(); }
  const std::optional<MicSuspension>& suspension() const { return suspension_; }
  std::int64_t consecutiveCaptureExceptions() const { return consecutiveCaptureExceptions_; }
  bool didNotifyCaptureUnavailable() const { return didNotifyCaptureUnavailable_; }

  static constexpr std::uint32_t kTapBufferFrames = 4096;

 private:
  MicEngineController(platform::SerialExecutor& queue, platform::Clock& clock,
                      platform::audio::InputEngineFactory makeEngine, Pause pause);

  struct TapInForce {
    std::optional<platform::media::AudioFormat> format;
    std::optional<std::uint32_t> device;
  };
  enum class Verdict;

  double now() const { return clock_.uptimeSeconds(); }
  std::uint64_t hostNanos() const;
  platform::audio::InputEngine& engine();

  // Queueing.
  void runQueued(const std::string& operation, bool allowedWhileSuspended, const std::function<void()>& body);
  void queueAfter(double delay, const std::string& operation, bool allowedWhileSuspended, std::function<void()> body);

  // Instrumented platform calls.
  template <typename Call>
  auto loggedStage(const std::string& stage, Call&& call) -> decltype(call());
  template <typename Call>
  auto silentStage(const std::string& stage, Call&& call) -> decltype(call());
  platform::Result<void, platform::Error> bridgedStage(const std::string& stage, const std::function<void()>& call);

  platform::media::AudioFormat readInputFormat();
  bool readEngineRunning();
  std::optional<std::uint32_t> readDefaultInputDevice();
  MicCaptureFailureContext::Device describeDevice(std::uint32_t id);

  // Tap tracking.
  void notePendingTap(const platform::media::AudioFormat& format);
  void confirmTapDelivering();
  TapInForce currentTap() const;
  std::optional<platform::media::AudioFormat> tapFormatForRecords() const;
  void logDiagnostics(const std::string& reason);
  void clearTapState();
  void observeConfigurationChanges();
  void stopObservingConfigurationChanges();

  // Activation and stop.
  void doActivate(const platform::media::AudioFormat& tapFormat);
  void requestTeardown();
  void teardownAfterStop();

  // Retap, restart and rebuild.
  bool retap(const platform::media::AudioFormat& format);
  bool restartEngine(const std::string& reason);
  bool bounceToFreshEngine();
  void recordStartFailure(const std::string& label, const platform::Error& error);
  void armInsuranceRetap();
  void armWhenUntapped();
  void insuranceRetap();
  std::optional<std::string> tapFormatNotSettled();
  void scheduleSettleRetry(std::int64_t attempt);
  void settleRetry(std::int64_t generation, std::int64_t attempt);

  // Configuration changes, supply watch, capture failure.
  void noteConfigurationChange();
  void debouncedConfigurationChange();
  void handleConfigurationChange();
  MicConfigChangeDebouncer& debouncer();
  void startSupplyWatch();
  void supplyWatchStart(std::int64_t generation);
  void supplyWatchTick(std::int64_t generation);
  MicStallOnset stallSnapshot() const;
  void captureUnavailable(MicCaptureFailureContext::Reason reason);
  MicCaptureFailureContext makeFailureContext(MicCaptureFailureContext::Reason reason) const;

  // Suspension.
  void suspend(std::optional<MicCaptureFailureContext> failure, bool isSleep);
  struct FillResult {
    std::int64_t frames = 0;
    bool gaveUp = false;
    bool stopped = false;
    bool ringFull = false;
  };
  // The suspension's fill: silence up to now (the sleep's start while asleep, `until` when
  // earlier), counted as the suspension's.
  FillResult fillSilence(bool allowWaiting, const std::string& stage, std::optional<double> tailStartedAt = {},
                         std::optional<std::uint64_t> until = {});
  FillResult fillToNow(bool allowWaiting, const std::string& stage, std::optional<double> tailStartedAt = {},
                       std::optional<std::uint64_t> until = {});
  void fillRetapGap();
  void suspendedFillTick(std::int64_t generation);
  void scheduleRecoveryAttempt(std::optional<double> delay, std::optional<std::int64_t> sleepGeneration);
  void recoveryAttempt(std::int64_t generation);
  void observeAttempt(std::int64_t generation, std::int64_t token);
  void attemptFailed(std::int64_t generation);
  void releaseEngine();
  void resume();
  void doSleep();
  void doWake();
  std::pair<double, double> stopTailFill();
  void sendEvent(MicEngineEvent event);

  platform::SerialExecutor& queue_;
  platform::Clock& clock_;
  platform::audio::InputEngineFactory makeEngine_;
  Pause pause_;
  MicStageTracker& stageTracker_ = MicStageTracker::shared();
  platform::log::Logger log_{"MicCaptureSession"};

  std::shared_ptr<MicTapShared> shared_ = std::make_shared<MicTapShared>();
  MicEngineOpTracker ops_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> abandoned_{false};
  bool activated_ = false;
  std::unique_ptr<platform::audio::InputEngine> engine_;
  std::optional<Context> context_;
  std::optional<platform::media::AudioFormat> installedTapFormat_;
  std::optional<std::uint32_t> installedTapDeviceID_;
  std::optional<platform::media::AudioFormat> pendingTapFormat_;
  std::optional<std::uint32_t> pendingTapDeviceID_;
  std::optional<MicCaptureFailureContext::Device> attemptedTapDevice_;
  std::optional<MicCaptureFailureContext::Device> deliveringTapDevice_;
  std::optional<MicCaptureFailureContext::Device> lastSeenDefaultInput_;
  std::optional<std::string> lastEngineStartErrorDomain_;
  std::optional<std::int64_t> lastEngineStartErrorCode_;
  std::uint64_t pendingTapFrameBaseline_ = 0;
  std::optional<double> pendingTapInstalledAtWall_;
  bool insuranceRetapArmed_ = false;
  std::int64_t settleRetryGeneration_ = 0;
  bool settleRetryPending_ = false;
  bool settleRetryExhausted_ = false;
  std::optional<platform::audio::InputEngine::ObserverId> configChangeObserver_;
  bool isHandlingConfigChange_ = false;
  bool didNotifyCaptureUnavailable_ = false;
  std::int64_t consecutiveCaptureExceptions_ = 0;
  static constexpr std::int64_t kMaxConsecutiveCaptureExceptions = 3;
  double lastConfigChangeAt_ = 0;
  MicRebuildFlapGuard flapGuard_;
  MicConfigChangeLog configChangeLog_;
  std::shared_ptr<MicConfigChangeDebouncer> debouncer_;
  std::int64_t supplyWatchGeneration_ = 0;
  std::optional<MicSupplyStallPolicy> supplyPolicy_;
  std::optional<MicStallOnsetTracker> stallOnsetTracker_;
  std::optional<platform::media::AudioFormat> lastReadInputFormat_;
  std::optional<bool> lastReadEngineRunning_;
  std::optional<std::uint64_t> lastBounceTapBaseline_;
  std::optional<MicSuspension> suspension_;
  std::int64_t suspensionGeneration_ = 0;
};

// "48000.0Hz/1ch", "nil" for none.
std::string describeFormat(const std::optional<platform::media::AudioFormat>& format);
std::string_view label(MicCaptureFailureContext::Reason reason);

}  // namespace ostrel
