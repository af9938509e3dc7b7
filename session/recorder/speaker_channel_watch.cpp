/*
 * Turns reports of a failing system-audio source into a restart, a drop to the microphone alone,
 * or a log line. The supply watch, a stopped screen-capture stream and a system wake go through
 * recoverMonitorSource; a sound-service hang and a lost tap stream have their own handlers.
 * Restarts meet in bounceSpeaker, and the roads to mic-only meet in markSpeakerLost, which also
 * takes the watchers down. Two budgets live in state_: one for screen capture, one shared by hangs
 * and tap losses. Coroutines that touch members after a suspension test a QPointer first, since
 * the channel may be destroyed meanwhile.
 */
#include <QPointer>

#include "capture/fixed_format_monitor_source.h"
#include "capture/mic_capture_session.h"
#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/hang_watcher.h"
#include "platform/log/logger.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/pipeline_drain.h"
#include "session/recorder/speaker_channel.h"
#include "transcription/live/transcription_service.h"
#include "transcription/transcription_observer.h"

// The speaker channel's supervision: restarting a source that stalled, stopped or hung
// inside the running session within cooldowns and limits, dropping the channel when that
// is not possible, and the detectors that report those faults.
namespace ostrel {
namespace {

// A function-local static, built at the first call, so logging does not depend on the order in
// which globals are initialized.
const platform::log::Logger& speakerWatchLog() {
  static const platform::log::Logger log("TapBounce");
  return log;
}

// Compared with >=, so a report exactly 10 s after the last screen-capture bounce ended is let
// through.
constexpr double kMonitorCooldownSeconds = 10;
// The count is compared before it is raised: counts 0 to 9 each allow a bounce, which makes ten,
// and a fault that finds 10 degrades.
constexpr int kMonitorRecoveryLimit = 9;  // degrade once more than this many fault bounces ran
constexpr double kHangCooldownSeconds = 30;
// Same scheme: counts 0 to 4 allow five bounces. Hangs and tap losses draw on this one budget.
constexpr int kHangBounceLimit = 4;  // bounce only while at most this many hang bounces ran
constexpr double kReleaseDrainSeconds = 2.0;
constexpr double kSupplyWatchPeriodSeconds = 1;
constexpr double kWakeRecoveryDelaySeconds = 2;

// Tells the user that capture of the other party's voice has stopped, so it is not being recorded.
constexpr const char* kCaptureStoppedNotice = "相手の声の取得が止まったため、録音されていません。";
// Tells the user that the other party's audio format is not supported; shown when the bounce after
// a sound-service hang fails.
constexpr const char* kFormatNotice = "相手の声のフォーマットが非対応のため録音されません。";

}  // namespace

// Changes only the channel's state and leaves the source alone, because a failed bounce and a
// degrade treat the session differently afterwards. The session must still be in
// state_.speakerSession when this is called, or the first check turns the call into a no-op.
void SpeakerChannel::markSpeakerLost(const std::string& recordingID, std::shared_ptr<SystemAudioCaptureSession> session,
                                     SpeakerCaptureStatus::Loss loss, const std::string& notice) {
  // A report of a session that is not (or no longer) the adopted one changes nothing.
  if (!session || session != state_.speakerSession || !recording_.isCurrent(recordingID)) return;
  // The first loss of the recording is the one reported.
  if (!state_.speakerCaptureStatus.loss) {
    state_.speakerCaptureStatus.loss = loss;
    // The position is stored together with the loss, so both describe the same event even when a
    // second loss is reported later.
    state_.speakerCaptureStatus.lostAtSeconds = recording_.audioSeconds();
  }
  // Outside the check above: a later loss replaces the notice on screen while the status keeps the
  // first one.
  recording_.showNotice(notice);
  setHasSpeaker(false);
  // A mute of a channel that no longer exists must not linger, whether it was set by hand or came
  // from the meeting.
  if (mute_.speakerMute().manual || mute_.speakerMute().meetMuted || mute_.speakerMute().followsMeet) {
    mute_.clearMuteState(MuteSpan::Channel::speaker);
  }
  // This can run inside the supply watch's own call chain, when a stall it found ends in a loss.
  // Cancelling only marks the token there; the loop leaves at its next check.
  stopHangWatcher();
  stopMonitorWatch();
  // The count has to be read while state_ still holds the service, so this stands before the
  // release.
  if (state_.speakerTranscription && state_.speakerTranscription->configuration().observer) {
    state_.releasedSpeakerASRDropped = state_.speakerTranscription->configuration().observer->droppedInputCount();
  }
  releaseSpeakerTranscription();
}

// Shared entry for the three screen-capture triggers. Wakes and faults use the same cooldown stamp
// but not the same count: a wake bounce leaves monitorRecoveryCount alone, yet a fault within 10 s
// after it is suppressed.
QCoro::Task<void> SpeakerChannel::recoverMonitorSource(std::string recordingID, std::string reason,
                                               MonitorRecoveryTrigger trigger) {
  if (!recording_.isCurrent(recordingID) || !state_.speakerSession) co_return;
  const auto session = state_.speakerSession;
  // A report during a running bounce is dropped, not queued; a fault that persists has to be
  // reported again.
  if (state_.isBouncingSpeaker) co_return;
  const platform::Date now = clock_.date();
  // The limit comes before the cooldown: once ten fault bounces ran, a fault degrades at once.
  if (state_.monitorRecoveryCount > kMonitorRecoveryLimit) {
    // Once the fault limit is reached a wake no longer bounces either; it just leaves the channel
    // as it is.
    if (trigger == MonitorRecoveryTrigger::wake) {
      speakerWatchLog().info(reason + " recovery limit reached but trigger is exempt (wake); skipping degrade");
      co_return;
    }
    speakerWatchLog().error(reason + " → SCKit recovery limit reached; degrading to mic-only");
    auto degrading =
        degradeSpeakerToMicOnly(recordingID, session, SpeakerCaptureStatus::Loss::recoveryLimit, kCaptureStoppedNotice);
    co_await degrading;
    co_return;
  }
  // With a bounce that ended at 100 s, a fault at 109 s is only logged and one at 110 s bounces
  // again. No stamp means no bounce yet, so the first report passes at once.
  if (!state_.monitorLastRecoveryAt || now.secondsSince(*state_.monitorLastRecoveryAt) >= kMonitorCooldownSeconds) {
    const auto cause =
        trigger == MonitorRecoveryTrigger::wake ? SpeakerBounceCause::monitorWake : SpeakerBounceCause::monitorFault;
    auto bouncing = bounceSpeaker(recordingID, session, reason, cause);
    co_await bouncing;
    co_return;
  }
  speakerWatchLog().info(reason + " detected but suppressed by cooldown");
}

// Needs both a free slot in the budget and 30 s since the last bounce. Tap losses count too: after
// three of them, only two hang bounces remain.
QCoro::Task<void> SpeakerChannel::handleSoundServiceHang(std::string recordingID) {
  if (!recording_.isCurrent(recordingID) || !state_.speakerSession) co_return;
  const auto session = state_.speakerSession;
  if (state_.isBouncingSpeaker) co_return;
  const platform::Date now = clock_.date();
  if (state_.bounceCount <= kHangBounceLimit && (!state_.lastBounceAt || now.secondsSince(*state_.lastBounceAt) >= kHangCooldownSeconds)) {
    auto bouncing = bounceSpeaker(recordingID, session, "coreaudiod hang detected", SpeakerBounceCause::soundServerStall);
    co_await bouncing;
    co_return;
  }
  // No degrade on this path: after five bounces further hangs are only logged.
  speakerWatchLog().info("coreaudiod hang detected but suppressed by cooldown/limit");
}

// Has no cooldown, since a dead stream delivers nothing until it is replaced. The budget is the
// one hangs use: after three hang bounces and two tap bounces, the next tap loss degrades.
QCoro::Task<void> SpeakerChannel::handleTapStreamStopped(std::string recordingID) {
  if (!recording_.isCurrent(recordingID) || !state_.speakerSession) co_return;
  const auto session = state_.speakerSession;
  if (state_.isBouncingSpeaker) co_return;
  if (state_.bounceCount > kHangBounceLimit) {
    speakerWatchLog().error("tap stream stopped → recovery limit reached; degrading to mic-only");
    auto degrading =
        degradeSpeakerToMicOnly(recordingID, session, SpeakerCaptureStatus::Loss::recoveryLimit, kCaptureStoppedNotice);
    co_await degrading;
    co_return;
  }
  auto bouncing = bounceSpeaker(recordingID, session, "tap stream stopped", SpeakerBounceCause::tapStreamLoss);
  co_await bouncing;
}

// Counts the attempt, restarts the source inside the same session, then stamps the time. Callers
// check the limits and isBouncingSpeaker beforehand; nothing here refuses a bounce.
QCoro::Task<bool> SpeakerChannel::bounceSpeaker(std::string recordingID,
                                                std::shared_ptr<SystemAudioCaptureSession> session, std::string reason,
                                                SpeakerBounceCause cause) {
  QPointer<SpeakerChannel> self(this);
  // Set before the first suspension, so reports arriving while the source restarts are turned away
  // by the handlers and the supply watch.
  state_.isBouncingSpeaker = true;
  int count = 0;
  switch (cause) {
    case SpeakerBounceCause::monitorFault:
      // faultRecoveries is the figure in the capture status; monitorRecoveryCount is the one the
      // limit is tested against.
      ++state_.speakerCaptureStatus.faultRecoveries;
      ++state_.monitorRecoveryCount;
      count = state_.monitorRecoveryCount;
      break;
    case SpeakerBounceCause::monitorWake:
      ++state_.speakerCaptureStatus.wakeRecoveries;
      // Only read for the log line: a wake after three fault bounces logs count=3 and uses up
      // nothing.
      count = state_.monitorRecoveryCount;
      break;
    case SpeakerBounceCause::soundServerStall:
    case SpeakerBounceCause::tapStreamLoss:
      ++state_.bounceCount;
      ++state_.speakerCaptureStatus.faultRecoveries;
      count = state_.bounceCount;
      break;
  }
  speakerWatchLog().notice(reason + " → bouncing system audio source (count=" + std::to_string(count) + ")");
  bool resumed = false;
  if (cause == SpeakerBounceCause::soundServerStall) {
    auto bouncing = session->bounceAfterHang();
    resumed = co_await bouncing;
  } else if (cause == SpeakerBounceCause::tapStreamLoss) {
    auto bouncing = session->bounceAfterStreamLoss();
    resumed = co_await bouncing;
  } else {
    auto bouncing = session->bounceAfterSupplyStall();
    resumed = co_await bouncing;
  }
  // The channel may have been destroyed during the restart; the members below must not be touched
  // then.
  if (!self) co_return false;
  // The cooldowns run from the end of the last bounce, whatever its outcome.
  if (cause == SpeakerBounceCause::soundServerStall || cause == SpeakerBounceCause::tapStreamLoss) {
    state_.lastBounceAt = clock_.date();
  } else {
    state_.monitorLastRecoveryAt = clock_.date();
  }
  // Cleared before the early return below, otherwise a bounce that outlived its recording would
  // leave the handlers blocked.
  state_.isBouncingSpeaker = false;
  // The recording may have ended or dropped this session while the bounce ran; its outcome then no
  // longer concerns the channel, so no loss is marked.
  if (!recording_.isCurrent(recordingID) || state_.speakerSession != session) co_return false;
  if (resumed) {
    speakerWatchLog().notice("system audio source bounce succeeded");
    co_return true;
  }
  speakerWatchLog().error("system audio source bounce failed → falling back to mic-only");
  // The bounce stopped the source; the session stays until the recording's stop finishes it.
  markSpeakerLost(recordingID, session, SpeakerCaptureStatus::Loss::bounceFailed,
                  cause == SpeakerBounceCause::soundServerStall ? kFormatNotice : kCaptureStoppedNotice);
  co_return false;
}

// Marks the loss first, while state_ still holds the session, because markSpeakerLost ignores a
// session that is not the current one. The by-value shared_ptr keeps the session alive through the
// drain, so the pipeline is finished even if the channel is destroyed meanwhile.
QCoro::Task<void> SpeakerChannel::degradeSpeakerToMicOnly(std::string recordingID,
                                                          std::shared_ptr<SystemAudioCaptureSession> session,
                                                          SpeakerCaptureStatus::Loss loss, std::string notice) {
  QPointer<SpeakerChannel> self(this);
  markSpeakerLost(recordingID, session, loss, notice);
  session->requestStop();
  auto draining = awaitPipelineDrained(session->pipeline(), kReleaseDrainSeconds);
  // False when the pipeline did not drain within 2 s; finishPipeline is told so and reports
  // whether the session has to be retained.
  const bool drained = co_await draining;
  // Read before the finish drops the source.
  const double offset = session->offsetFromMicSeconds();
  const auto result = session->finishPipeline(drained);
  if (!self) co_return;
  // A retained session is parked so that its last reference does not go away, and it leaves no
  // dropped count or offset. A finished one leaves both for the stop, but only if it is still the
  // current session.
  if (result.retained) {
    state_.leakedSpeakerSessions.push_back(session);
  } else if (state_.speakerSession == session) {
    state_.degradedSpeakerRingDropped = result.droppedFrames;
    state_.degradedSpeakerOffset = offset;
  }
  if (state_.speakerSession == session) state_.speakerSession = nullptr;
}

// Stops the previous watcher first, so one hang is not reported by two. The callback carries the
// recording's ID, and a late report for an ended recording is rejected by handleSoundServiceHang.
void SpeakerChannel::startHangWatcher(const std::string& recordingID) {
  stopHangWatcher();
  auto watcher = makeHangWatcher ? makeHangWatcher() : nullptr;
  if (!watcher) watcher = std::make_shared<QuietHangWatcher>();
  QPointer<SpeakerChannel> self(this);
  watcher->start([self, recordingID] {
    if (!self) return;
    // The handling runs as a task of its own, since the watcher's callback cannot await the
    // bounce.
    platform::spawn(self.data(), [self, recordingID](platform::CancellationToken) -> QCoro::Task<void> {
      if (!self) co_return;
      auto handling = self->handleSoundServiceHang(recordingID);
      co_await handling;
    });
  });
  state_.hangWatcher = std::move(watcher);
}

void SpeakerChannel::stopHangWatcher() {
  if (state_.hangWatcher) state_.hangWatcher->stop();
  state_.hangWatcher = nullptr;
}

// Replaces a running watch. The task holds the session by shared_ptr until its loop ends, which
// happens at the latest at the first check after the session is no longer current.
void SpeakerChannel::startMonitorSupplyWatch(const std::string& recordingID,
                                           std::shared_ptr<SystemAudioCaptureSession> session) {
  if (state_.monitorSupplyWatchTask) state_.monitorSupplyWatchTask->cancel();
  QPointer<SpeakerChannel> self(this);
  state_.monitorSupplyWatchTask =
      platform::spawn(this, [self, recordingID, session](platform::CancellationToken token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto watching = self->runMonitorSupplyWatch(recordingID, session, token);
        co_await watching;
      });
}

QCoro::Task<void> SpeakerChannel::runMonitorSupplyWatch(std::string recordingID,
                                                      std::shared_ptr<SystemAudioCaptureSession> session,
                                                      platform::CancellationToken token) {
  QPointer<SpeakerChannel> self(this);
  platform::Clock* clockRef = &clock_;
  while (true) {
    // The order matters: members are read on the next line only once the channel is known to
    // exist.
    if (token.isCancelled() || !self) co_return;
    if (!recording_.isCurrent(recordingID) || state_.speakerSession != session) co_return;
    // Looked up again on each tick, because the raw pointer must not be carried across a
    // suspension in which the source could be replaced.
    auto* source = dynamic_cast<FixedFormatMonitorSource*>(session->source().get());
    // While a bounce runs, or on another backend, the watch ticks without judging.
    if (!state_.isBouncingSpeaker && session->activeBackend() == SystemAudioBackend::fixedFormat && source) {
      const double now = clockRef->uptimeSeconds();
      const auto state = source->supplyMonitor().state();
      bool stalled = false;
      // Once a buffer has arrived, silence is measured from the last one; before that, a separate
      // grace period runs from arming. A monitor with neither time is never judged stalled.
      if (state.lastArrivalAt)
        stalled = now - *state.lastArrivalAt >= StreamSupplyMonitor::kStallThreshold;
      else if (state.armedAt)
        stalled = now - *state.armedAt >= StreamSupplyMonitor::kFirstBufferGrace;
      if (stalled) {
        // Awaited in place, so the loop does not tick during its own recovery. While a stall
        // lasts, each tick reports it again, and the cooldown decides which report bounces.
        auto recovering = recoverMonitorSource(recordingID, "SCKit supply stalled", MonitorRecoveryTrigger::supplyStall);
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

// Tokens from an earlier call are removed first; otherwise one wake would schedule two recoveries.
// Sleep and wake are registered separately, each with the other callback null, so each has its own
// token.
void SpeakerChannel::installMonitorSleepWakeObservers(const std::string& recordingID) {
  const auto sleepWake = recording_.sleepWake ? recording_.sleepWake() : nullptr;
  if (!sleepWake) return;
  if (state_.monitorWillSleepObserver) sleepWake->remove(*state_.monitorWillSleepObserver);
  if (state_.monitorDidWakeObserver) sleepWake->remove(*state_.monitorDidWakeObserver);
  QPointer<SpeakerChannel> self(this);
  state_.monitorWillSleepObserver = sleepWake->observe(
      [self, recordingID] {
        if (self) self->handleSystemSleepDuringMonitorCapture(recordingID);
      },
      nullptr);
  state_.monitorDidWakeObserver = sleepWake->observe(nullptr, [self, recordingID] {
    if (self) self->handleSystemWakeDuringMonitorCapture(recordingID);
  });
}

// Sleep is only logged; the recovery is started from the wake.
void SpeakerChannel::handleSystemSleepDuringMonitorCapture(const std::string& recordingID) {
  speakerWatchLog().notice("system sleep detected during SCKit recording (id=" + recordingID + ")");
}

// Waits 2 s after the wake, then asks for a bounce without checking whether the supply stalled. If
// the recording ended during the wait, recoverMonitorSource finds its ID no longer current and
// does nothing.
void SpeakerChannel::handleSystemWakeDuringMonitorCapture(const std::string& recordingID) {
  QPointer<SpeakerChannel> self(this);
  platform::Clock* clockRef = &clock_;
  // Not tied to the observers: a wake already waiting reports even after they were removed.
  platform::spawn(this, [self, recordingID, clockRef](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    speakerWatchLog().notice("system wake detected during SCKit recording (id=" + recordingID +
                             "); scheduling preventive recovery");
    auto pause =
        platform::sleep(*clockRef, platform::ClockKind::continuous, platform::seconds(kWakeRecoveryDelaySeconds));
    co_await pause;
    if (!self) co_return;
    auto recovering = self->recoverMonitorSource(recordingID, "wake", MonitorRecoveryTrigger::wake);
    co_await recovering;
  });
}

// Counts as a fault, so it uses the same cooldown and limit as a supply stall.
QCoro::Task<void> SpeakerChannel::handleMonitorStreamStopped(std::string recordingID) {
  auto recovering =
      recoverMonitorSource(recordingID, "SCKit stream stopped (didStopWithError)", MonitorRecoveryTrigger::streamStopped);
  co_await recovering;
}

// Tokens are forgotten even when no sleep and wake source is available, so a repeated call finds
// nothing left to cancel or remove.
void SpeakerChannel::stopMonitorWatch() {
  if (state_.monitorSupplyWatchTask) state_.monitorSupplyWatchTask->cancel();
  state_.monitorSupplyWatchTask.reset();
  // Only a token that is there is removed.
  const auto sleepWake = recording_.sleepWake ? recording_.sleepWake() : nullptr;
  if (state_.monitorWillSleepObserver) {
    if (sleepWake) sleepWake->remove(*state_.monitorWillSleepObserver);
    state_.monitorWillSleepObserver.reset();
  }
  if (state_.monitorDidWakeObserver) {
    if (sleepWake) sleepWake->remove(*state_.monitorDidWakeObserver);
    state_.monitorDidWakeObserver.reset();
  }
}

}  // namespace ostrel
