/*
 * Turns leave and join reports for Meet calls into a countdown that can stop the running
 * recording. handleLeave filters a report and hands it to the ladder; a started countdown launches
 * a loop that calls tick() once per interval. tick() feeds fresh audio signals to the ladder and
 * carries out the action it returns. A join for the counted code, a change of the active code and
 * a change of recording all end in cancelCountdown. The displayed seconds live in the recorder,
 * where MeetingDetector also writes its own countdown.
 */
#include "meetings/controllers/meet_leave_stop_controller.h"

#include <QPointer>

#include <cmath>
#include <cstdio>

#include "platform/qt/awaitables.h"

namespace ostrel {

using Action = MeetLeaveLadder::TickAction;
using Outcome = MeetLeaveLadder::ReceiveOutcome;

MeetLeaveStopController::MeetLeaveStopController(MeetingRecorder& recorder,
                                                 platform::notify::NotificationCenter& notifications,
                                                 platform::Clock& clock, QObject* parent)
    : QObject(parent), recorder_(recorder), notifications_(notifications), clock_(clock) {}

// Built anew for every tick from the activity snapshot and the recorder's present position,
// speaker level and mute state, so the ladder can weigh what was heard since the leave.
MeetLeaveSignals MeetLeaveStopController::gatherSignals() const {
  const AudioActivitySnapshot activity = recorder_.audioActivity();
  MeetLeaveSignals out;
  out.audioSeconds = recorder_.audioPosition();
  out.lastMicSpeechEnd = activity.lastMicSpeechEndSeconds;
  out.lastSpeakerSpeechEnd = activity.lastSpeakerSpeechEndSeconds;
  out.lastLoudAudio = activity.lastLoudAudioSeconds;
  out.speakerLevel = recorder_.speakerLevel();
  out.speakerThreshold = activity.speakerThreshold;
  out.speakerEverAudible = activity.speakerEverAudible;
  out.speakerMuted = recorder_.isSpeakerMuted();
  return out;
}

void MeetLeaveStopController::clearAutoStopNotice() {
  if (recorder_.autoStopNotice()) recorder_.setAutoStopNotice(std::nullopt);
}

// A report counts only for the recording in progress, only when it names that recording's Meet
// code, and not when the user chose to keep that recording.
void MeetLeaveStopController::handleLeave(const std::string& code, MeetLeaveSource source) {
  if (recorder_.phase() != RecorderPhase::recording) return;
  if (recorder_.currentMeetCode() != code) return;
  if (recorder_.currentID() == keptRecordingID_) return;
  const platform::Date now = clock_.date();
  // While suppression lasts, a leave for the suppressed code shows the notice and never reaches
  // the ladder. Armed until 12:05, a leave at 12:03 is swallowed here; one at exactly 12:05 fails
  // this test, clears the suppression below and is then handled normally. A leave for another code
  // passes through.
  if (suppressedCode_ == code && suppressionUntil_ && now < *suppressionUntil_) {
    if (recorder_.autoStopNotice() != kSuppressionNotice) recorder_.setAutoStopNotice(std::string(kSuppressionNotice));
    log_.notice(std::string("leave suppressed source=") + rawValue(source));
    return;
  }
  if (suppressionUntil_ && now >= *suppressionUntil_) {
    suppressedCode_.reset();
    suppressionUntil_.reset();
    clearAutoStopNotice();
  }
  switch (ladder_.receive(code, source, recorder_.audioPosition())) {
    case Outcome::started:
      // Must be set before the loop runs, because tick() cancels the countdown when this differs
      // from the recorder's current ID.
      countdownRecordingID_ = recorder_.currentID();
      log_.notice(std::string("leave received source=") + rawValue(source));
      startLoop();
      break;
    // The loop already running carries on with the upgraded source; restarting it would delay the
    // next tick.
    case Outcome::upgraded:
      log_.notice(std::string("leave upgraded source=") + rawValue(source));
      break;
    case Outcome::ignored:
      break;
  }
}

// The two steps are independent: a rejoin lifts the suppression for its code even when nothing is
// counting, and it ends a countdown only if that countdown is for the same code.
void MeetLeaveStopController::handleJoin(const std::string& code) {
  if (suppressedCode_ == code) {
    suppressedCode_.reset();
    suppressionUntil_.reset();
    clearAutoStopNotice();
    log_.notice("leave suppression cleared by join");
  }
  if (ladder_.isCounting() && ladder_.countingCode == code) cancelCountdown(true);
}

void MeetLeaveStopController::handleActiveMeetCodeChange(const std::optional<std::string>& code) {
  if (!ladder_.isCounting()) return;
  // A repeated report of the counted code changes nothing. An empty code counts as a change and
  // cancels, just as a different code does.
  if (code && ladder_.countingCode && *code == *ladder_.countingCode) return;
  log_.notice("leave countdown cancelled: active meet code changed");
  cancelCountdown(true);
}

// Code and deadline form one pair, set together here and cleared together elsewhere. There is a
// single slot, so arming for a second code replaces the first.
void MeetLeaveStopController::armLeaveSuppression(const std::string& code, platform::Date until) {
  suppressedCode_ = code;
  suppressionUntil_ = until;
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%f", until.secondsSince(clock_.date()));
  log_.notice(std::string("leave suppression armed seconds=") + seconds);
}

// Prefers the recording the countdown was started for and falls back to the current one, so it
// also works when no countdown runs.
void MeetLeaveStopController::markEagerPublish() {
  const auto id = countdownRecordingID_ ? countdownRecordingID_ : recorder_.currentID();
  if (id) recorder_.insertEagerPublishID(*id);
}

// Can be called when nothing counts. Suppression and the kept recording survive it, unlike in
// reset(); pass false to leave a posted notice standing.
void MeetLeaveStopController::cancelCountdown(bool removeNotification) {
  ladder_.clear();
  if (loopTask_) loopTask_->cancel();
  loopTask_.reset();
  countdownRecordingID_.reset();
  if (removeNotification) notifications_.removeDeliveredNotifications({kNotificationID});
  if (recorder_.meetLeaveCountdown()) recorder_.setMeetLeaveCountdown(std::nullopt);
}

// Goes further than cancelCountdown: the user's choice to keep a recording and any suppression are
// forgotten as well.
void MeetLeaveStopController::reset() {
  ladder_.clear();
  if (loopTask_) loopTask_->cancel();
  loopTask_.reset();
  countdownRecordingID_.reset();
  keptRecordingID_.reset();
  suppressedCode_.reset();
  suppressionUntil_.reset();
  notifications_.removeDeliveredNotifications({kNotificationID});
  if (recorder_.meetLeaveCountdown()) recorder_.setMeetLeaveCountdown(std::nullopt);
}

// Replaces any earlier loop, so two never tick the same ladder. It sleeps before ticking, so the
// first action comes one interval after the leave.
void MeetLeaveStopController::startLoop() {
  if (loopTask_) loopTask_->cancel();
  QPointer<MeetLeaveStopController> self(this);
  loopTask_ = platform::spawn(this, [self](platform::CancellationToken token) -> QCoro::Task<void> {
    while (self && !token.isCancelled()) {
      auto pause = platform::sleep(self->clock_, platform::ClockKind::uptime, platform::seconds(self->tickInterval_), token);
      const bool slept = co_await pause;
      // The controller may have been destroyed, or the countdown cancelled, during the sleep; both
      // are checked before self is used.
      if (!slept || !self || token.isCancelled()) co_return;
      auto ticking = self->tick();
      co_await ticking;
    }
  });
}

QCoro::Task<void> MeetLeaveStopController::tick() {
  // The recording may have ended or been replaced since the leave. Without this check the
  // countdown could stop a different recording.
  if (recorder_.phase() != RecorderPhase::recording || recorder_.currentID() != countdownRecordingID_) {
    cancelCountdown(true);
    co_return;
  }
  const MeetLeaveSignals now = gatherSignals();
  // Copied before the ladder advances, because the stop case still needs it after cancelCountdown
  // has cleared the ladder.
  const MeetLeaveSource source = ladder_.source;
  // The step of 1.0 matches tickInterval_; change one and the other has to follow, or the
  // countdown drifts from real time.
  switch (ladder_.tick(now, 1.0)) {
    case Action::none:
      if (recorder_.meetLeaveCountdown() != ladder_.displayedCountdownSeconds()) {
        recorder_.setMeetLeaveCountdown(ladder_.displayedCountdownSeconds());
      }
      break;
    case Action::announceCountdown:
      if (recorder_.meetLeaveCountdown() != ladder_.displayedCountdownSeconds()) {
        recorder_.setMeetLeaveCountdown(ladder_.displayedCountdownSeconds());
      }
      log_.notice(std::string("countdown started source=") + rawValue(source));
      postLeaveNotification(true);
      break;
    case Action::stop: {
      // Has to precede cancelCountdown, which empties countdownRecordingID_.
      markEagerPublish();
      log_.notice(std::string("stop reason=meetLeave source=") + rawValue(source));
      // This cancels the very loop that is awaiting this tick. The stop below must still complete,
      // so cancelling may only flag the token; the loop then ends at its next check.
      cancelCountdown(true);
      auto stopping = recorder_.stop(StopReason::meetLeave, source);
      co_await stopping;
      break;
    }
    case Action::notifyOnly:
      log_.notice(std::string("notification-only source=") + rawValue(source) +
                  " speakerEverAudible=" + (now.speakerEverAudible ? "1" : "0"));
      postLeaveNotification(false);
      // Passes false because the notice just requested uses the same identifier and should stay
      // visible after the countdown ends.
      cancelCountdown(false);
      break;
    case Action::autoCancel:
      log_.notice("autoCancel reason=activity-after-leave");
      cancelCountdown(true);
      break;
  }
}

// The text is composed at once from the ladder's length, while authorization and posting run in a
// task of their own, so tick() does not wait for the user's answer. If permission is refused,
// nothing is posted and the countdown continues.
void MeetLeaveStopController::postLeaveNotification(bool withCountdown) {
  platform::notify::NotificationRequest request;
  request.identifier = kNotificationID;
  request.title = "会議を退出しました";
  request.body = withCountdown ? std::to_string(int(ladder_.countdownSeconds)) + "秒後に録音を停止します。"
                               : "録音は続いています。必要なら停止してください。";
  request.categoryIdentifier = "OSTREL_MEETLEAVE";
  QPointer<MeetLeaveStopController> self(this);
  platform::spawn(this, [self, request](platform::CancellationToken) -> QCoro::Task<void> {
    auto asking = self->notifications_.requestAuthorization();
    const bool granted = co_await asking;
    if (!granted || !self) co_return;
    auto adding = self->notifications_.add(request);
    co_await adding;
  });
}

}  // namespace ostrel
