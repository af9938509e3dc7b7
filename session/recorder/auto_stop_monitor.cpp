/*
 * Runs a timed loop that steps one recording through a small ladder of stages, from watching to
 * notified to stopped or kept, and separately routes answers to the application's notifications.
 * Each tick starts a refresh of the notification permission and then evaluates; the posting and
 * permission tasks write their results into plain fields that a later evaluation reads. The answer
 * side meets the loop in one field, kept, which a "keep" answer sets and the next evaluation turns
 * into a stage. A change of the recording phase resets the ladder and its flags, so nothing
 * carries over to the next recording. Tasks hold the monitor through a QPointer and test it after
 * each wait.
 */
#include "session/recorder/auto_stop_monitor.h"

#include <QPointer>

#include <cstdio>

#include "meetings/controllers/meet_leave_stop_controller.h"
#include "meetings/controllers/meeting_detector.h"
#include "platform/clock/clock.h"
#include "platform/qt/awaitables.h"
#include "platform/settings/defaults_store.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/speaker_channel.h"

namespace ostrel {
namespace {

using platform::notify::AuthorizationStatus;
using platform::notify::NotificationCategory;

constexpr const char* kEnabledKey = "autoStopWhenAway";

constexpr const char* kAutoStopCategory = "OSTREL_AUTOSTOP";
constexpr const char* kCaptionCategory = "OSTREL_CAPTION_NOTREC";
constexpr const char* kMeetLeaveCategory = "OSTREL_MEETLEAVE";
constexpr const char* kMeetingStartCategory = "OSTREL_MEETINGSTART";
constexpr const char* kMeetingEndCategory = "OSTREL_MEETINGEND";
constexpr const char* kContinuationCategory = "OSTREL_CONTINUATION";
constexpr const char* kStoppedCategory = "OSTREL_STOPPED";
constexpr const char* kUpdateCategory = "OSTREL_UPDATE";

// These strings go out with the buttons and come back as the answer's action, so
// notificationCategories and handleNotificationResponse must use the same ones.
constexpr const char* kStop = "STOP";
constexpr const char* kKeep = "KEEP";
constexpr const char* kStart = "START";
constexpr const char* kIgnore = "IGNORE";
constexpr const char* kStartRecording = "START_RECORDING";
constexpr const char* kContinuationSolo = "CONTINUATION_SOLO";

// Six decimals, so 0.25 becomes "0.250000"; a text longer than the buffer is cut, not overrun.
std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

const char* flag(bool value) { return value ? "true" : "false"; }

// The type is checked before the value is taken, so a missing key, a number under the key or a
// userInfo that is no object all give nullopt.
std::optional<std::string> stringValue(const platform::json::Json& userInfo, const char* key) {
  if (!userInfo.is_object()) return std::nullopt;
  const auto found = userInfo.find(key);
  if (found == userInfo.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// The mute, speaker, clock, notification center and defaults are kept by reference or pointer and
// not owned, so they must outlive the monitor.
AutoStopMonitor::AutoStopMonitor(Recording recording, const MuteControl& mute, const SpeakerChannel& speaker,
                                 platform::Clock& clock, std::function<bool()> screenLocked,
                                 std::function<double()> idleSeconds,
                                 platform::notify::NotificationCenter& notifications, platform::DefaultsStore* defaults,
                                 QObject* parent)
    : QObject(parent),
      recording_(std::move(recording)),
      mute_(mute),
      speaker_(speaker),
      clock_(clock),
      screenLocked_(std::move(screenLocked)),
      idleSeconds_(std::move(idleSeconds)),
      notifications_(notifications),
      defaults_(defaults) {
  // The one receiver of the application's notification answers.
  connect(&notifications_, &platform::notify::NotificationCenter::responseReceived, this,
          &AutoStopMonitor::didReceive);
}

AutoStopMonitor::~AutoStopMonitor() {
  if (loopTask_) loopTask_->cancel();
}

// Three categories share the same stop and keep buttons. The action alone therefore does not say
// what to stop, and the routing has to look at the category first.
std::vector<NotificationCategory> AutoStopMonitor::notificationCategories() {
  const platform::notify::NotificationAction stop{kStop, "停止して保存", true};
  const platform::notify::NotificationAction keep{kKeep, "録音を続ける", false};
  return {
      {kAutoStopCategory, {stop, keep}},
      {kCaptionCategory, {{kStartRecording, "録音を開始", false}}},
      {kMeetLeaveCategory, {stop, keep}},
      {kMeetingStartCategory, {{kStart, "録音を開始", false}, {kIgnore, "無視", false}}},
      {kMeetingEndCategory, {stop, keep}},
      {kContinuationCategory, {{kContinuationSolo, "単独にする", false}}},
      {kStoppedCategory, {}},
      {kUpdateCategory, {}},
  };
}

void AutoStopMonitor::registerNotificationCategories(platform::notify::NotificationCenter& notifications) {
  notifications.setNotificationCategories(notificationCategories());
}

// Read again at every evaluation, so switching the setting takes effect at the next tick. Without
// a defaults store the feature counts as off.
bool AutoStopMonitor::autoStopEnabled() const { return defaults_ && defaults_->boolForKey(kEnabledKey); }

void AutoStopMonitor::start() {
  // A second start replaces the running loop. Two loops would each add kTickInterval per round and
  // reach the stop in half the time.
  if (loopTask_) loopTask_->cancel();
  QPointer<AutoStopMonitor> self(this);
  platform::Clock* clock = &clock_;
  loopTask_ = platform::spawn(this, [self, clock](platform::CancellationToken token) -> QCoro::Task<void> {
    while (!token.isCancelled()) {
      if (self) self->refreshAuthorization();
      if (self) self->evaluate();
      // The evaluation calls out through the recording's functions, so the monitor is tested again
      // before the clock, which is known only through it, is used.
      if (!self) co_return;
      auto pause = platform::sleep(*clock, platform::ClockKind::continuous, platform::seconds(kTickInterval), token);
      co_await pause;
    }
  });
}

// The status arrives in a task, so the evaluation of the same tick can still see the previous
// reading.
void AutoStopMonitor::refreshAuthorization() {
  QPointer<AutoStopMonitor> self(this);
  platform::notify::NotificationCenter* center = &notifications_;
  platform::spawn(this, [self, center](platform::CancellationToken) -> QCoro::Task<void> {
    auto reading = center->authorizationStatus();
    const AuthorizationStatus status = co_await reading;
    if (!self) co_return;
    // Provisional permission counts as authorized. The full status is kept beside the flag because
    // evaluate must tell a denial from a question not yet answered.
    self->notifyAuthorized = status == AuthorizationStatus::authorized || status == AuthorizationStatus::provisional;
    self->notifyAuthorizationStatus = status;
  });
}

void AutoStopMonitor::evaluate() {
  const bool recording = recording_.phase() == RecorderPhase::recording;
  // Both edges reset everything, the end of a recording as well as its start. On a start the
  // function goes on below, where the grace period normally ends the call.
  if (recording != wasRecording) {
    wasRecording = recording;
    ladder = AutoStopLadder{};
    kept = false;
    notifyDelivered = false;
    deniedNoticeShown = false;
    speakerNoticeShown = false;
    if (!recording) return;
    if (autoStopEnabled() && !didRequestAuthorization) {
      // Asked once per process, at the first recording that starts with the feature on.
      didRequestAuthorization = true;
      QPointer<AutoStopMonitor> self(this);
      platform::notify::NotificationCenter* center = &notifications_;
      platform::spawn(this, [self, center](platform::CancellationToken) -> QCoro::Task<void> {
        auto asking = center->requestAuthorization();
        const bool granted = co_await asking;
        if (self) self->notifyAuthorized = granted;
      });
    }
  } else if (!recording) {
    return;
  }
  if (!autoStopEnabled()) return;
  // Shown once per recording, since the flag is cleared at each phase change.
  if (!deniedNoticeShown && notifyAuthorizationStatus == AuthorizationStatus::denied) {
    deniedNoticeShown = true;
    recording_.setAutoStopNotice(std::string(kDeniedNotice));
  }

  const AudioActivitySnapshot activity = recording_.audioActivity();
  const double elapsed = recording_.elapsed();
  // Without an idle reader the user counts as active, so only a locked screen can make them away.
  const double idle = idleSeconds_ ? idleSeconds_() : 0;
  const bool locked = screenLocked_ && screenLocked_();
  // A lock outweighs recent input: idle 10 with the screen locked is away. Unlocked, idle 299 is
  // present and exactly 300 is away.
  const bool present = idle < kIdleThreshold && !locked;
  const MuteState& speakerMute = mute_.speakerMute();
  // A mute in the meeting counts only while the speaker channel follows it; a manual mute counts
  // by itself.
  const bool speakerMuted = speakerMute.manual || (speakerMute.meetMuted && speakerMute.followsMeet);
  // A stop without an answer needs a recorded other party, since silence on a muted or missing
  // channel proves nothing, and a question that was really delivered.
  const bool allowStop = !speakerMuted && speaker_.hasSpeaker() && notifyAuthorized && notifyDelivered;

  const platform::Date now = clock_.date();
  // A "keep" answer holds for the rest of this recording; only the reset at the next phase change
  // clears it.
  if (kept) {
    ladder.stage = AutoStopLadder::Stage::kept;
    return;
  }
  // The stop runs in its own task, so the phase can still be recording on later ticks. This return
  // keeps them from stopping twice.
  if (ladder.stage == AutoStopLadder::Stage::stopped || ladder.stage == AutoStopLadder::Stage::kept) return;
  if (elapsed < ladder.grace) return;
  // After a cancelled question the old quiet must not trigger a new one at once. Cancelled at
  // 12:00 with quiet since 11:50, the check waits for a stretch that begins after 12:00, or until
  // 12:10, when the 600 s window has passed. The first test also guards the dereferences after it.
  const bool quietOK = !ladder.requireQuietAfter ||
                       (activity.quietSince && activity.quietSince->secondsSince(*ladder.requireQuietAfter) > 0) ||
                       now.secondsSince(*ladder.requireQuietAfter) >= ladder.windowSeconds;

  if (ladder.stage == AutoStopLadder::Stage::watching) {
    if (present || !activity.isQuiet || !quietOK) return;
    ladder.stage = AutoStopLadder::Stage::notified;
    ladder.sinceNotify = 0;
    ladder.requireQuietAfter.reset();
    log_.notice("notify ratio=" + fixed(activity.activeRatio) + " threshold=" + fixed(activity.micThreshold) +
                " idle=" + fixed(idle) + " locked=" + flag(locked) + " asrInputLive=" + flag(activity.asrInputLive) +
                " hasSpeaker=" + flag(speaker_.hasSpeaker()) + " authorized=" + flag(notifyAuthorized) +
                " delivered=" + flag(notifyDelivered) + " allowStop=" + flag(allowStop));
    // Posting finishes later in a task, so the "delivered" value logged above describes the state
    // before this notification.
    postAwayNotification();
    // A notice already on display, such as the one about denied notifications, is not overwritten,
    // and the flag stays clear so that a later question in this recording can try again.
    if (!speaker_.hasSpeaker() && !speakerNoticeShown && !recording_.autoStopNotice()) {
      speakerNoticeShown = true;
      recording_.setAutoStopNotice(std::string(kNoSpeakerNotice));
    }
    return;
  }

  // Notified.
  if (present || !activity.isQuiet) {
    // Any sign of the user, by input or by sound, drops the whole count: 200 counted seconds are
    // lost and the next question starts from zero.
    ladder.stage = AutoStopLadder::Stage::watching;
    ladder.sinceNotify = 0;
    ladder.requireQuietAfter = now;
    log_.notice("cancelNotify ratio=" + fixed(activity.activeRatio));
    // Takes the outdated question off the screen; it is found by the fixed identifier it was
    // posted with.
    notifications_.removeDeliveredNotifications({kNotificationID});
    return;
  }
  // Pauses the count without resetting it. If the speaker is muted for a minute in between, the
  // stop comes about a minute later.
  if (!allowStop) return;
  // Counted by ticks, not by measured time.
  ladder.sinceNotify += kTickInterval;
  // At 5 s per tick the limit of 300 is reached on the 60th tick that gets this far. A long gap
  // between two ticks still adds only 5.
  if (ladder.sinceNotify < ladder.stopAfter) return;
  // Set before the task is spawned, so no later tick can pass the stage check above.
  ladder.stage = AutoStopLadder::Stage::stopped;
  log_.notice("stop reason=awayAutoStop");
  platform::spawn(this, [stop = recording_.stop](platform::CancellationToken) -> QCoro::Task<void> {
    auto stopping = stop(StopReason::awayAutoStop);
    co_await stopping;
  });
}

void AutoStopMonitor::postAwayNotification() {
  // The ladder is already at notified when this returns early, but with notifyDelivered false the
  // count never begins and the recording goes on.
  if (!notifyAuthorized) return;
  platform::notify::NotificationRequest request;
  request.identifier = kNotificationID;
  request.title = "録音を続けています";
  request.body = "無音・離席が続いています。停止しますか？";
  request.categoryIdentifier = kAutoStopCategory;
  request.sound = true;
  QPointer<AutoStopMonitor> self(this);
  platform::notify::NotificationCenter* center = &notifications_;
  platform::spawn(this, [self, center, request](platform::CancellationToken) -> QCoro::Task<void> {
    auto adding = center->add(request);
    const auto result = co_await adding;
    // A failed posting leaves or makes this false, which blocks the automatic stop: the user was
    // not asked.
    if (self) self->notifyDelivered = result.hasValue();
  });
}

void AutoStopMonitor::didReceive(const platform::notify::NotificationResponse& response) {
  // Only strings leave the response; the routing runs in a task of its own.
  std::string category = response.categoryIdentifier;
  // Copied because the response is only a reference and the task may outlive this call.
  std::string action = response.actionIdentifier;
  auto recordingID = stringValue(response.userInfo, "recordingID");
  auto mergeTargetID = stringValue(response.userInfo, "mergeTargetID");
  auto eventID = stringValue(response.userInfo, "recordSuggestionEventID");
  QPointer<AutoStopMonitor> self(this);
  platform::spawn(this, [self, category, action, recordingID, mergeTargetID,
                         eventID](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto routing = self->handleNotificationResponse(category, action, recordingID, mergeTargetID, eventID);
    co_await routing;
  });
}

// The arguments are taken by value so that they survive the suspensions. Each category branch
// returns by itself, so an action it does not know is ignored and never falls into the shared
// chain at the end.
QCoro::Task<void> AutoStopMonitor::handleNotificationResponse(std::string category, std::string action,
                                                              std::optional<std::string> recordingID,
                                                              std::optional<std::string> mergeTargetID,
                                                              std::optional<std::string> recordSuggestionEventID) {
  // The two categories without buttons, stopped and update, react to this action alone.
  const bool isDefault = action == platform::notify::kDefaultActionIdentifier;
  if (category == kStoppedCategory) {
    if (isDefault && onOpenStoppedRecording) onOpenStoppedRecording(recordingID, mergeTargetID);
    co_return;
  }
  if (category == kUpdateCategory) {
    // A missing busy check counts as not busy; a missing update handler makes the answer do
    // nothing.
    if (isDefault && checkForUpdates && !(updaterIsBusy && updaterIsBusy())) checkForUpdates();
    co_return;
  }
  if (category == kMeetLeaveCategory) {
    if (action == kStop) {
      // The controller is told before the stop is awaited, so its countdown is cancelled before
      // this coroutine can suspend. If the controller is gone, the recording is stopped all the
      // same.
      if (auto controller = meetLeave.lock()) {
        controller->markEagerPublish();
        controller->cancelCountdown(true);
      }
      auto stopping = recording_.stop(StopReason::notification);
      co_await stopping;
    } else if (action == kKeep) {
      if (auto controller = meetLeave.lock()) {
        controller->setKeptRecordingID(recording_.currentID());
        controller->cancelCountdown(true);
      }
    }
    co_return;
  }
  if (category == kMeetingStartCategory) {
    if (auto detector = meetingDetector.lock()) {
      if (action == kStart) detector->startRecordingFromProposal();
      else if (action == kIgnore) detector->ignoreProposedApp();
    }
    co_return;
  }
  if (category == kMeetingEndCategory) {
    auto detector = meetingDetector.lock();
    if (!detector) co_return;
    if (action == kStop) {
      // The notification can be answered long after it was posted; once the recording is over,
      // "stop" does nothing.
      if (recording_.phase() != RecorderPhase::recording) co_return;
      detector->cancelEndCountdown(true);
      std::weak_ptr<MeetingDetector> weak = detector;
      platform::spawn(this, [weak](platform::CancellationToken) -> QCoro::Task<void> {
        // The task carries a weak pointer and locks it only when it runs; the lock then keeps the
        // detector alive across the await.
        auto held = weak.lock();
        if (!held) co_return;
        auto stopping = held->stopRecordingFromNotification();
        co_await stopping;
      });
    } else if (action == kKeep) {
      detector->cancelEndCountdown(true);
    }
    co_return;
  }
  if (category == kContinuationCategory) {
    if (action == kContinuationSolo) recording_.recordSeparately();
    co_return;
  }
  // The away notification and the caption and calendar suggestions. An answer of a category
  // the application does not post is no instruction.
  if (category != kAutoStopCategory && category != kCaptionCategory) co_return;
  if (action == kStop) {
    auto stopping = recording_.stop(StopReason::notification);
    co_await stopping;
  } else if (action == kKeep) {
    // Only raises the flag; the next evaluation moves the ladder to kept, ahead of any further
    // counting.
    kept = true;
  } else if (action == kStartRecording) {
    // With an event ID the start is tied to that suggestion; without one it is an ordinary start
    // by the user.
    if (recordSuggestionEventID) {
      auto starting = recording_.startFromRecordSuggestion(*recordSuggestionEventID);
      co_await starting;
    } else {
      auto starting = recording_.startFromUser();
      co_await starting;
    }
  }
}

}  // namespace ostrel
