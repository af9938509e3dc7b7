#include "capture/mic_capture_session.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace ostrel {

using platform::fail;
using platform::Result;
using platform::media::AudioFormat;

namespace {

std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Pipelines whose drain did not finish in time: kept for the rest of the process, so that
// a drain thread or a late tap write never touches freed memory.
std::vector<std::shared_ptr<AudioPipeline>>& retainedPipelines() {
  static auto* kept = new std::vector<std::shared_ptr<AudioPipeline>>();
  return *kept;
}

}  // namespace

std::shared_ptr<MicCaptureSession> MicCaptureSession::make(std::shared_ptr<MicEngineController> controller,
                                                           Dependencies dependencies) {
  return std::shared_ptr<MicCaptureSession>(new MicCaptureSession(std::move(controller), std::move(dependencies)));
}

MicCaptureSession::MicCaptureSession(std::shared_ptr<MicEngineController> controller, Dependencies dependencies)
    : controller_(std::move(controller)), deps_(std::move(dependencies)) {
  if (!deps_.pause) {
    platform::Clock* clock = deps_.clock;
    deps_.pause = [clock](double seconds) { clock->sleepFor(platform::ClockKind::uptime, platform::seconds(seconds)); };
  }
  if (!deps_.deviceLogger) deps_.deviceLogger = AudioDeviceChangeLogger::make();
  stallMonitor_ = std::make_unique<MainThreadStallMonitor>(*deps_.clock, deps_.postToMain,
                                                           [] { return MicStageTracker::shared().current(); });
}

MicCaptureSession::~MicCaptureSession() {
  cancelWatchdog();
  removeSleepWake();
}

void MicCaptureSession::post(std::function<void(MicCaptureSession&)> fn) {
  std::weak_ptr<MicCaptureSession> weak = weak_from_this();
  deps_.postToMain([weak, fn = std::move(fn)] {
    if (auto self = weak.lock()) fn(*self);
  });
}

Result<void, MicCaptureError> MicCaptureSession::start(const std::filesystem::path& url,
                                                       std::shared_ptr<MuteGate> muteGate, MakeObservers makeObservers) {
  didNotifyCaptureUnavailable_ = false;
  isMicDegraded_ = false;
  isMicSuspended_ = false;
  degradedAt_.reset();
  suspendedAt_.reset();
  resumeFloorSeconds_ = 0;
  {
    std::lock_guard guard(tailMutex_);
    tailFilled_ = {};
  }
  // A failed attempt is tried once more on a fresh engine after a pause.
  auto result = attempt(url, muteGate, makeObservers);
  if (!result) {
    cleanUpAfterAttempt(url);
    deps_.pause(kRetryPause);
    result = attempt(url, muteGate, makeObservers);
  }
  if (!result) return fail(std::move(result).error());

  lockedFormat_ = *result;
  isRunning_ = true;
  deps_.deviceLogger->start();
  stallMonitor_->start();
  std::weak_ptr<MicCaptureSession> weak = weak_from_this();
  PostToMain postToMain = deps_.postToMain;
  MicEngineController::Context context;
  context.pipeline = pipeline_;
  context.anchor = hostTimeAnchor_;
  context.lockedFormat = *result;
  context.onTerminal = [weak, postToMain](const MicCaptureFailureContext& failure) {
    postToMain([weak, failure] {
      if (auto self = weak.lock()) self->receiveTerminal(failure);
    });
  };
  context.onEvent = [weak, postToMain](const MicEngineEvent& event) {
    postToMain([weak, event] {
      if (auto self = weak.lock()) self->receiveEvent(event);
    });
  };
  context.activatedHostTime = std::uint64_t(deps_.clock->now(platform::ClockKind::uptime).count());
  controller_->activate(std::move(context));
  startWatchdog();
  registerSleepWake();
  return {};
}

Result<AudioFormat, MicCaptureError> MicCaptureSession::attempt(const std::filesystem::path& url,
                                                                const std::shared_ptr<MuteGate>& muteGate,
                                                                const MakeObservers& makeObservers) {
  auto configured = controller_->configureInput();
  if (!configured) return configured;
  const AudioFormat format = *configured;
  auto writer = ALACFileWriter::create(url, format, false);
  if (!writer) return fail(MicCaptureError::fileCreateFailed(writer.error()));
  auto waveform = std::make_shared<WaveformConsumer>(format, 100, 3.0);
  std::vector<std::shared_ptr<AudioObserver>> observers{waveform};
  if (makeObservers) {
    for (auto& observer : makeObservers(format)) observers.push_back(std::move(observer));
  }
  auto pipeline = AudioPipeline::create(format, std::move(observers), *writer, muteGate);
  if (!pipeline) return fail(MicCaptureError::invalidInputFormat());
  pipeline->startDrainThread();
  pipeline_ = pipeline;
  writer_ = *writer;
  waveform_ = waveform;

  controller_->setTapTarget(pipeline, hostTimeAnchor_);
  auto tapped = controller_->removeInputTap();
  if (tapped) tapped = controller_->installTap(format);
  if (!tapped) {
    stopPipeline();
    pipeline->awaitCompletion(kFailedAttemptWait);
    return fail(MicCaptureError::platformFailure(tapped.error()));
  }
  auto started = controller_->startEngine();
  if (!started) {
    stopPipeline();
    pipeline->awaitCompletion(kFailedAttemptWait);
    return fail(MicCaptureError::engineStartFailed(started.error()));
  }
  return format;
}

void MicCaptureSession::cleanUpAfterAttempt(const std::filesystem::path& url) {
  controller_->teardownEngine();
  controller_->replaceEngine();
  std::error_code ignored;
  std::filesystem::remove(url, ignored);
  pipeline_.reset();
  writer_.reset();
  waveform_.reset();
  lockedFormat_.reset();
}

double MicCaptureSession::pipelinePosition() const {
  if (!pipeline_ || !lockedFormat_ || !(lockedFormat_->sampleRate > 0)) return 0;
  return double(pipeline_->publishedFramePosition()) / lockedFormat_->sampleRate;
}

double MicCaptureSession::audioClock(double p, std::optional<ClockAnchor> anchor, double floor, double uptimeNow) {
  if (!anchor) return std::max(floor, p);
  const double extrapolated = uptimeNow >= anchor->uptime ? anchor->audioSeconds + (uptimeNow - anchor->uptime)
                                                          : anchor->audioSeconds;
  return std::max({floor, p, extrapolated});
}

double MicCaptureSession::currentAudioSeconds() const {
  return audioClock(pipelinePosition(), degradedAt_ ? degradedAt_ : suspendedAt_, resumeFloorSeconds_,
                    deps_.clock->uptimeSeconds());
}

void MicCaptureSession::receiveTerminal(const MicCaptureFailureContext& context) {
  if (!isRunning_ || didNotifyCaptureUnavailable_ || isMicDegraded_) {
    log_.debug("capture unavailable ignored (" + std::string(label(context.reason)) + "): not running");
    return;
  }
  didNotifyCaptureUnavailable_ = true;
  cancelWatchdog();
  post([context](MicCaptureSession& self) {
    if (self.onCaptureUnavailable) self.onCaptureUnavailable(context);
  });
}

void MicCaptureSession::receiveEvent(const MicEngineEvent& event) {
  if (!isRunning_ || isMicDegraded_ || didNotifyCaptureUnavailable_) return;
  if (const auto* suspended = std::get_if<MicEngineEvent::Suspended>(&event.value)) {
    isMicSuspended_ = true;
    suspendedAt_ = ClockAnchor{suspended->context.stallOnsetSeconds.value_or(pipelinePosition()),
                               suspended->context.stallOnsetUptime.value_or(suspended->uptime)};
  } else if (const auto* sleeping = std::get_if<MicEngineEvent::SleepSuspended>(&event.value)) {
    isMicSuspended_ = true;
    suspendedAt_ = ClockAnchor{pipelinePosition(), sleeping->uptime};
  } else if (const auto* resumed = std::get_if<MicEngineEvent::Resumed>(&event.value)) {
    const double current = currentAudioSeconds();
    isMicSuspended_ = false;
    suspendedAt_.reset();
    resumeFloorSeconds_ = std::max({current, resumed->info.resumedAudioSeconds, resumeFloorSeconds_});
  }
  post([event](MicCaptureSession& self) {
    if (self.onMicEvent) self.onMicEvent(event);
  });
}

void MicCaptureSession::startWatchdog() {
  cancelWatchdog();
  watchdogTick(++watchdogGeneration_);
}

void MicCaptureSession::cancelWatchdog() {
  ++watchdogGeneration_;
  if (watchdogTimer_) deps_.clock->cancel(*watchdogTimer_);
  watchdogTimer_.reset();
}

void MicCaptureSession::watchdogTick(std::uint64_t generation) {
  // Sleeps a second on the continuous clock, then looks at the engine queue's operation.
  std::weak_ptr<MicCaptureSession> weak = weak_from_this();
  PostToMain postToMain = deps_.postToMain;
  watchdogTimer_ = deps_.clock->scheduleAfter(platform::ClockKind::continuous, platform::seconds(kWatchdogInterval),
                                              [weak, postToMain, generation] {
    postToMain([weak, generation] {
      auto self = weak.lock();
      if (!self || generation != self->watchdogGeneration_) return;
      self->watchdogTimer_.reset();
      if (const auto snapshot = self->controller_->ops().snapshot()) {
        const double elapsed = self->deps_.clock->uptimeSeconds() - snapshot->lastProgressAt;
        if (elapsed > kStuckSeconds) {
          self->degrade(*snapshot, elapsed);
          return;
        }
      }
      self->watchdogTick(generation);
    });
  });
}

void MicCaptureSession::degrade(const MicEngineOpTracker::Snapshot& snapshot, double elapsed) {
  if (!isRunning_ || isMicDegraded_ || didNotifyCaptureUnavailable_) return;
  isMicDegraded_ = true;
  degradedAt_ = ClockAnchor{pipelinePosition(), deps_.clock->uptimeSeconds()};
  log_.error("mic engine queue stuck for " + oneDecimal(elapsed) + "s op=" + snapshot.operation +
             " stage=" + snapshot.stage + "; mic degraded");
  controller_->abandon();
  cancelWatchdog();
  removeSleepWake();
  post([](MicCaptureSession& self) {
    if (self.onMicDegraded) self.onMicDegraded();
  });
}

void MicCaptureSession::registerSleepWake() {
  removeSleepWake();
  if (!deps_.sleepWake) return;
  std::weak_ptr<MicCaptureSession> weak = weak_from_this();
  std::shared_ptr<MicEngineController> controller = controller_;
  PostToMain postToMain = deps_.postToMain;
  const auto notify = [weak, postToMain](bool willSleep) {
    postToMain([weak, willSleep] {
      auto self = weak.lock();
      if (self && self->onSystemSleepWake) self->onSystemSleepWake(willSleep);
    });
  };
  sleepWakeToken_ = deps_.sleepWake->observe(
      [controller, notify] {
        controller->sleep();
        notify(true);
      },
      [controller, notify] {
        controller->wake();
        notify(false);
      });
}

void MicCaptureSession::removeSleepWake() {
  if (sleepWakeToken_ && deps_.sleepWake) deps_.sleepWake->remove(*sleepWakeToken_);
  sleepWakeToken_.reset();
}

void MicCaptureSession::stopPipeline() {
  if (pipeline_) pipeline_->stop();
}

void MicCaptureSession::stop() {
  if (!isRunning_) return;
  isRunning_ = false;
  cancelWatchdog();
  removeSleepWake();
  deps_.deviceLogger->stop();
  if (!isMicSuspended_ || isMicDegraded_) {
    controller_->stop();
    stopPipeline();
  } else {
    std::weak_ptr<MicCaptureSession> weak = weak_from_this();
    std::shared_ptr<AudioPipeline> pipeline = pipeline_;
    controller_->stop([weak, pipeline](double incremental, double residual) {
      if (auto self = weak.lock()) {
        std::lock_guard guard(self->tailMutex_);
        self->tailFilled_ = {incremental, residual};
      }
      if (pipeline) pipeline->stop();
    });
    // The stop never depends on the engine queue alone.
    PostToMain postToMain = deps_.postToMain;
    deps_.clock->scheduleAfter(platform::ClockKind::uptime, platform::seconds(kStopFallback), [postToMain, pipeline] {
      postToMain([pipeline] {
        if (pipeline) pipeline->stop();
      });
    });
  }
  stallMonitor_->stop();
}

MicStopFill MicCaptureSession::tailFilled() const {
  std::lock_guard guard(tailMutex_);
  return tailFilled_;
}

std::optional<WriterError> MicCaptureSession::writerError() const {
  return writer_ ? writer_->firstError() : std::nullopt;
}

PipelineFinishResult MicCaptureSession::finishPipeline(bool finished) {
  if (!pipeline_ || !writer_) return {};
  if (!finished) {
    log_.error("pipeline finish timed out; retaining pipeline to avoid UAF");
    retainedPipelines().push_back(pipeline_);
    return {std::nullopt, pipeline_->ringBuffer().droppedFrames(), true, 0};
  }
  PipelineFinishResult result;
  result.durationSeconds = writer_->duration();
  result.frames = writer_->framesWritten();
  result.writerError = writer_->firstError();
  result.droppedFrames = pipeline_->ringBuffer().droppedFrames();
  char text[160];
  std::snprintf(text, sizeof text, "recording stopped: duration=%fs dropped=%lu backlogMax=%ld", result.durationSeconds,
                static_cast<unsigned long>(result.droppedFrames), static_cast<long>(pipeline_->pool().maxOutstanding()));
  log_.info(text);
  pipeline_.reset();
  writer_.reset();
  waveform_.reset();
  lockedFormat_.reset();
  return result;
}

}  // namespace ostrel
