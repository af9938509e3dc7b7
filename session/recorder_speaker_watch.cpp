/*
 * Keeps the speaker channel alive while a recording runs. Faults come in from the stream
 * callbacks, the once-a-second supply watch, the hang watcher and the wake observer. The handlers
 * check that the recording is still current and that no bounce is running, then apply their limits
 * and call bounceSpeaker. If that fails, markSpeakerLost switches the channel off in the
 * recorder's state; when a limit is used up, degradeSpeakerToMicOnly also stops and finishes the
 * session. The microphone recording goes on in either case.
 */
#include <QPointer>

#include "capture/fixed_format_monitor_source.h"
#include "capture/mic_capture_session.h"
#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/hang_watcher.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "session/recorder_view_model.h"
#include "transcription/live/transcription_service.h"
#include "transcription/transcription_observer.h"

// The speaker channel's supervision: restarting a source that stalled, stopped or hung
// inside the running session within cooldowns and limits, dropping the channel when that
// is not possible, and the detectors that report those faults.
namespace ostrel {
namespace {

// Uses the same "TapBounce" tag as the code that starts the channel, so both sets of messages can
// be read together.
const platform::log::Logger& recorderSpeakerWatchLog() {
  static const platform::log::Logger log("TapBounce");
  return log;
}

constexpr double kSCKitCooldownSeconds = 10;
constexpr int kSCKitRecoveryLimit = 9;  // degrade once more than this many fault bounces ran
// Applies to hangs only; a stopped tap stream shares the bounce count but has no cooldown.
constexpr double kHangCooldownSeconds = 30;
constexpr int kHangBounceLimit = 4;  // bounce only while at most this many hang bounces ran
constexpr double kReleaseDrainSeconds = 2.0;
constexpr double kSupplyWatchPeriodSeconds = 1;
constexpr double kWakeRecoveryDelaySeconds = 2;

constexpr const char* kCaptureStoppedNotice = "相手の声の取得が止まったため、録音されていません。";
constexpr const char* kFormatNotice = "相手の声のフォーマットが非対応のため録音されません。";

}  // namespace

// Switches the channel off in the recorder's state: status, notice, mute state, watchers and
// transcription. It neither stops the session nor clears speakerSession_; degradeSpeakerToMicOnly
// does that itself.
void RecorderViewModel::markSpeakerLost(const std::string& recordingID,
                                        std::shared_ptr<SystemAudioCaptureSession> session,
                                        SpeakerCaptureStatus::Loss loss, const std::string& notice) {
  // A report of a session that is not (or no longer) the adopted one changes nothing.
  if (!session || session != speakerSession_ || phase_ != RecorderPhase::recording || currentID_ != recordingID) return;
  // The first loss of the recording is the one reported.
  if (!speakerCaptureStatus.loss) {
    speakerCaptureStatus.loss = loss;
    speakerCaptureStatus.lostAtSeconds = audioActivity.currentAudioSeconds;
  }
  setSystemAudioNotice(notice);
  setHasSpeaker(false);
  if (mute_.speakerMute().manual || mute_.speakerMute().meetMuted || mute_.speakerMute().followsMeet) {
    mute_.clearMuteState(MuteSpan::Channel::speaker);
  }
  stopHangWatcher();
  stopSCKitWatch();
  // The dropped-input count has to be read before the release below lets the transcription go.
  if (speakerTranscription_ && speakerTranscription_->configuration().observer) {
    setReleasedSpeakerASRDropped(speakerTranscription_->configuration().observer->droppedInputCount());
  }
  releaseSpeakerTranscription();
}

// Common path for SCKit stalls, stopped streams and wakes. Only fault bounces raise
// sckitRecoveryCount_, so waking often never uses up the limit, but the cooldown holds for wakes
// as well.
QCoro::Task<void> RecorderViewModel::recoverSCKit(std::string recordingID, std::string reason,
                                                  SCKitRecoveryTrigger trigger) {
  if (phase_ != RecorderPhase::recording || currentID_ != recordingID || !speakerSession_) co_return;
  const auto session = speakerSession_;
  if (isBouncingSpeaker_) co_return;
  const platform::Date now = clock().date();
  // The limit comes before the cooldown: once ten fault bounces ran, a fault degrades at once.
  if (sckitRecoveryCount_ > kSCKitRecoveryLimit) {
    // A wake is only a precaution and no proof of a fault, so it must not cost a channel that may
    // still be working.
    if (trigger == SCKitRecoveryTrigger::wake) {
      recorderSpeakerWatchLog().info(reason + " recovery limit reached but trigger is exempt (wake); skipping degrade");
      co_return;
    }
    recorderSpeakerWatchLog().error(reason + " → SCKit recovery limit reached; degrading to mic-only");
    auto degrading = degradeSpeakerToMicOnly(recordingID, session, SpeakerCaptureStatus::Loss::recoveryLimit,
                                             kCaptureStoppedNotice);
    co_await degrading;
    co_return;
  }
  // If the last bounce ended at 12:00:05, a fault at 12:00:12 is suppressed (7 s) and one at
  // 12:00:15 bounces. A suppressed fault is not queued; a stall that persists is found again by
  // the supply watch.
  if (!sckitLastRecoveryAt_ || now.secondsSince(*sckitLastRecoveryAt_) >= kSCKitCooldownSeconds) {
    const auto cause =
        trigger == SCKitRecoveryTrigger::wake ? SpeakerBounceCause::sckitWake : SpeakerBounceCause::sckitFault;
    auto bouncing = bounceSpeaker(recordingID, session, reason, cause);
    co_await bouncing;
    co_return;
  }
  recorderSpeakerWatchLog().info(reason + " detected but suppressed by cooldown");
}

QCoro::Task<void> RecorderViewModel::handleCoreAudioHang(std::string recordingID) {
  if (phase_ != RecorderPhase::recording || currentID_ != recordingID || !speakerSession_) co_return;
  const auto session = speakerSession_;
  if (isBouncingSpeaker_) co_return;
  const platform::Date now = clock().date();
  // Counts 0 to 4 pass, which allows five bounces. bounceCount_ also includes tap stream losses,
  // so three hangs and two losses use it up.
  if (bounceCount_ <= kHangBounceLimit &&
      (!lastBounceAt_ || now.secondsSince(*lastBounceAt_) >= kHangCooldownSeconds)) {
    auto bouncing = bounceSpeaker(recordingID, session, "coreaudiod hang detected", SpeakerBounceCause::coreAudioHang);
    co_await bouncing;
    co_return;
  }
  // No degrade on this path: after five bounces further hangs are only logged.
  recorderSpeakerWatchLog().info("coreaudiod hang detected but suppressed by cooldown/limit");
}

// Unlike a hang, a stopped stream is bounced without a cooldown, and once five bounces have run it
// degrades the channel.
QCoro::Task<void> RecorderViewModel::handleTapStreamStopped(std::string recordingID) {
  if (phase_ != RecorderPhase::recording || currentID_ != recordingID || !speakerSession_) co_return;
  const auto session = speakerSession_;
  if (isBouncingSpeaker_) co_return;
  if (bounceCount_ > kHangBounceLimit) {
    recorderSpeakerWatchLog().error("tap stream stopped → recovery limit reached; degrading to mic-only");
    auto degrading = degradeSpeakerToMicOnly(recordingID, session, SpeakerCaptureStatus::Loss::recoveryLimit,
                                             kCaptureStoppedNotice);
    co_await degrading;
    co_return;
  }
  auto bouncing = bounceSpeaker(recordingID, session, "tap stream stopped", SpeakerBounceCause::tapStreamLoss);
  co_await bouncing;
}

// Restarts the source inside the same session and returns true only if it resumed and the
// recording and session are still the same. Callers check isBouncingSpeaker_ first, so bounces do
// not overlap.
QCoro::Task<bool> RecorderViewModel::bounceSpeaker(std::string recordingID,
                                                   std::shared_ptr<SystemAudioCaptureSession> session,
                                                   std::string reason, SpeakerBounceCause cause) {
  QPointer<RecorderViewModel> self(this);
  // Set before the first wait, so that faults reported while the source restarts are ignored
  // instead of starting a second bounce.
  setIsBouncingSpeaker(true);
  int count = 0;
  switch (cause) {
    case SpeakerBounceCause::sckitFault:
      ++speakerCaptureStatus.faultRecoveries;
      // Raised before the attempt, so failed bounces count as well. The tenth fault bounce makes
      // this 10, which is above the limit of 9, and the next fault degrades.
      editSckitRecoveryCount([](int& value) { ++value; });
      count = sckitRecoveryCount_;
      break;
    case SpeakerBounceCause::sckitWake:
      ++speakerCaptureStatus.wakeRecoveries;
      // Only read, for the log line; the fault count does not grow on a wake.
      count = sckitRecoveryCount_;
      break;
    case SpeakerBounceCause::coreAudioHang:
    case SpeakerBounceCause::tapStreamLoss:
      editBounceCount([](int& value) { ++value; });
      ++speakerCaptureStatus.faultRecoveries;
      count = bounceCount_;
      break;
  }
  recorderSpeakerWatchLog().notice(reason + " → bouncing system audio source (count=" + std::to_string(count) + ")");
  bool resumed = false;
  // The session has a separate restart for each kind of fault; both SCKit causes use the
  // supply-stall one.
  if (cause == SpeakerBounceCause::coreAudioHang) {
    auto bouncing = session->bounceAfterHang();
    resumed = co_await bouncing;
  } else if (cause == SpeakerBounceCause::tapStreamLoss) {
    auto bouncing = session->bounceAfterStreamLoss();
    resumed = co_await bouncing;
  } else {
    auto bouncing = session->bounceAfterSupplyStall();
    resumed = co_await bouncing;
  }
  if (!self) co_return false;
  // The cooldowns run from the end of the last bounce, whatever its outcome.
  if (cause == SpeakerBounceCause::coreAudioHang || cause == SpeakerBounceCause::tapStreamLoss) {
    setLastBounceAt(clock().date());
  } else {
    setSckitLastRecoveryAt(clock().date());
  }
  // Cleared before the check below, because returning early with the flag still set would block
  // every later recovery.
  setIsBouncingSpeaker(false);
  // The recording may have ended, or the session been replaced, during the restart. The result
  // then no longer matters to the recorder.
  if (phase_ != RecorderPhase::recording || currentID_ != recordingID || speakerSession_ != session) co_return false;
  if (resumed) {
    recorderSpeakerWatchLog().notice("system audio source bounce succeeded");
    co_return true;
  }
  recorderSpeakerWatchLog().error("system audio source bounce failed → falling back to mic-only");
  // The bounce stopped the source; the session stays until the recording's stop finishes it.
  markSpeakerLost(recordingID, session, SpeakerCaptureStatus::Loss::bounceFailed,
                  cause == SpeakerBounceCause::coreAudioHang ? kFormatNotice : kCaptureStoppedNotice);
  co_return false;
}

// Gives up the channel for the rest of the recording. The state is switched off first, then the
// session is stopped, drained and finished.
QCoro::Task<void> RecorderViewModel::degradeSpeakerToMicOnly(std::string recordingID,
                                                             std::shared_ptr<SystemAudioCaptureSession> session,
                                                             SpeakerCaptureStatus::Loss loss, std::string notice) {
  QPointer<RecorderViewModel> self(this);
  markSpeakerLost(recordingID, session, loss, notice);
  session->requestStop();
  auto draining = awaitPipelineDrained(session->pipeline(), kReleaseDrainSeconds);
  // Waits at most two seconds; finishPipeline is told whether the drain completed.
  const bool drained = co_await draining;
  // Read before the finish drops the source.
  const double offset = session->offsetFromMicSeconds();
  const auto result = session->finishPipeline(drained);
  // The session is finished even if the recorder has gone; only the bookkeeping below needs the
  // recorder.
  if (!self) co_return;
  // A retained pipeline must not lose its session, so the session moves to the leaked list.
  // Otherwise the dropped frames and the offset are saved, since the session is let go below.
  if (result.retained) {
    editLeakedSpeakerSessions([&](auto& sessions) { sessions.push_back(session); });
  } else if (speakerSession_ == session) {
    setDegradedSpeakerRingDropped(result.droppedFrames);
    setDegradedSpeakerOffset(offset);
  }
  // Compared again because another session may have been adopted during the drain.
  if (speakerSession_ == session) setSpeakerSession(nullptr);
}

// Replaces any earlier watcher, so at most one reports to this recorder.
void RecorderViewModel::startHangWatcher(const std::string& recordingID) {
  stopHangWatcher();
  auto watcher = makeHangWatcher ? makeHangWatcher() : nullptr;
  // Used when no factory is set or the factory returns null, so there is always a watcher to start
  // and stop.
  if (!watcher) watcher = std::make_shared<QuietHangWatcher>();
  QPointer<RecorderViewModel> self(this);
  watcher->start([self, recordingID] {
    if (!self) return;
    platform::spawn(self.data(), [self, recordingID](platform::CancellationToken) -> QCoro::Task<void> {
      if (!self) co_return;
      auto handling = self->handleCoreAudioHang(recordingID);
      co_await handling;
    });
  });
  setHangWatcher(std::move(watcher));
}

void RecorderViewModel::stopHangWatcher() {
  if (hangWatcher_) hangWatcher_->stop();
  setHangWatcher(nullptr);
}

void RecorderViewModel::startSCKitSupplyWatch(const std::string& recordingID,
                                              std::shared_ptr<SystemAudioCaptureSession> session) {
  // An earlier loop is told to stop before its handle is overwritten.
  if (sckitSupplyWatchTask_) sckitSupplyWatchTask_->cancel();
  QPointer<RecorderViewModel> self(this);
  setSckitSupplyWatchTask(platform::spawn(
      this, [self, recordingID, session](platform::CancellationToken token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto watching = self->runSCKitSupplyWatch(recordingID, session, token);
        co_await watching;
      }));
}

// Checks once a second whether buffers still arrive. The loop ends when it is cancelled, or when
// the recorder, the recording or the adopted session is no longer the one it was started for.
QCoro::Task<void> RecorderViewModel::runSCKitSupplyWatch(std::string recordingID,
                                                         std::shared_ptr<SystemAudioCaptureSession> session,
                                                         platform::CancellationToken token) {
  QPointer<RecorderViewModel> self(this);
  platform::Clock* clockRef = &clock();
  while (true) {
    // Comes first in every round, because the recorder may have been destroyed during the sleep
    // and the next check reads its members.
    if (token.isCancelled() || !self) co_return;
    if (phase_ != RecorderPhase::recording || currentID_ != recordingID || speakerSession_ != session) co_return;
    // Looked up anew each round, so the raw pointer is never used across a sleep. A source of
    // another type gives null and is not judged.
    auto* source = dynamic_cast<FixedFormatMonitorSource*>(session->source().get());
    // While a bounce runs, or on another backend, the watch ticks without judging.
    if (!isBouncingSpeaker_ && session->activeBackend() == SystemAudioBackend::sckit && source) {
      const double now = clockRef->uptimeSeconds();
      const auto state = source->supplyMonitor().state();
      bool stalled = false;
      // Once a buffer has arrived, the time since the last one counts. Before that, the time since
      // arming is held against the first-buffer grace. With neither time set, nothing is stalled.
      if (state.lastArrivalAt) stalled = now - *state.lastArrivalAt >= StreamSupplyMonitor::kStallThreshold;
      else if (state.armedAt) stalled = now - *state.armedAt >= StreamSupplyMonitor::kFirstBufferGrace;
      if (stalled) {
        // Awaited inside the loop, so no further check runs during the recovery. If the recovery
        // drops the channel, stopSCKitWatch cancels this very task and the loop ends at its next
        // check.
        auto recovering = recoverSCKit(recordingID, "SCKit supply stalled", SCKitRecoveryTrigger::supplyStall);
        co_await recovering;
        if (!self) co_return;
      }
    }
    // A sleep cut short by cancellation ends the loop at its next check.
    auto pause = platform::sleep(*clockRef, platform::ClockKind::continuous,
                                 platform::seconds(kSupplyWatchPeriodSeconds), token);
    co_await pause;
  }
}

void RecorderViewModel::installSCKitSleepWakeObservers(const std::string& recordingID) {
  if (!workspaceSleepWake) return;
  // Earlier registrations are removed before their tokens are overwritten; otherwise they could no
  // longer be removed and would keep reporting for an old recording.
  if (sckitWillSleepObserver_) workspaceSleepWake->remove(*sckitWillSleepObserver_);
  if (sckitDidWakeObserver_) workspaceSleepWake->remove(*sckitDidWakeObserver_);
  QPointer<RecorderViewModel> self(this);
  setSckitWillSleepObserver(workspaceSleepWake->observe(
      [self, recordingID] {
        if (self) self->handleSystemSleepDuringSCKit(recordingID);
      },
      nullptr));
  setSckitDidWakeObserver(workspaceSleepWake->observe(nullptr, [self, recordingID] {
    if (self) self->handleSystemWakeDuringSCKit(recordingID);
  }));
}

// Only logged; recovery starts on the wake.
void RecorderViewModel::handleSystemSleepDuringSCKit(const std::string& recordingID) {
  recorderSpeakerWatchLog().notice("system sleep detected during SCKit recording (id=" + recordingID + ")");
}

void RecorderViewModel::handleSystemWakeDuringSCKit(const std::string& recordingID) {
  QPointer<RecorderViewModel> self(this);
  platform::Clock* clockRef = &clock();
  // Not tied to the observers: a wake already waiting reports even after they were removed.
  platform::spawn(this, [self, recordingID, clockRef](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    recorderSpeakerWatchLog().notice("system wake detected during SCKit recording (id=" + recordingID +
                          "); scheduling preventive recovery");
    // This sleep takes no token, so stopSCKitWatch does not shorten it.
    auto pause = platform::sleep(*clockRef, platform::ClockKind::continuous,
                                 platform::seconds(kWakeRecoveryDelaySeconds));
    co_await pause;
    if (!self) co_return;
    // recoverSCKit checks the recording and session again, so a wake that outlived its recording
    // does nothing.
    auto recovering = self->recoverSCKit(recordingID, "wake", SCKitRecoveryTrigger::wake);
    co_await recovering;
  });
}

QCoro::Task<void> RecorderViewModel::handleSCKitStreamStopped(std::string recordingID) {
  auto recovering =
      recoverSCKit(recordingID, "SCKit stream stopped (didStopWithError)", SCKitRecoveryTrigger::streamStopped);
  co_await recovering;
}

// Can be called whatever the backend: parts that were never set up are skipped, and a second call
// finds nothing left to remove.
void RecorderViewModel::stopSCKitWatch() {
  // The cancel only signals the loop, which may still be waiting and ends at its next check.
  if (sckitSupplyWatchTask_) sckitSupplyWatchTask_->cancel();
  setSckitSupplyWatchTask(std::nullopt);
  // Observer tokens have no equality: only a token that is there is dropped.
  if (sckitWillSleepObserver_) {
    if (workspaceSleepWake) workspaceSleepWake->remove(*sckitWillSleepObserver_);
    setSckitWillSleepObserver(std::nullopt);
  }
  if (sckitDidWakeObserver_) {
    if (workspaceSleepWake) workspaceSleepWake->remove(*sckitDidWakeObserver_);
    setSckitDidWakeObserver(std::nullopt);
  }
}

}  // namespace ostrel
