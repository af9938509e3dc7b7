/*
 * Polls microphone use and turns its changes into a proposal to record or a countdown to a stop.
 * tick() first checks the settings and the notification permission, then passes a snapshot to the
 * tracker, whose events lead to proposeStart or handleAllReleased. The latter arms the ladder and
 * starts a second loop, where endTick() advances the countdown each second. Answers to the
 * notifications come back through handleNotificationResponse. proposedBundleID_ links a proposal
 * to its answer, and endCountdownRecordingID_ ties a countdown to one recording.
 */
#include "meetings/controllers/meeting_detector.h"

#include <cmath>

#include "platform/qt/awaitables.h"

namespace ostrel {

using platform::notify::AuthorizationStatus;

namespace {

std::string sortedList(const MicUsageSnapshot& snapshot) {
  // A set iterates in order already.
  std::string out = "[";
  bool first = true;
  for (const auto& id : snapshot.activeBundleIDs) {
    if (!first) out += ", ";
    first = false;
    out += "\"" + id + "\"";
  }
  return out + "]";
}

// Provisional permission is enough; denied and undetermined are not.
bool allowsNotifications(AuthorizationStatus status) {
  return status == AuthorizationStatus::authorized || status == AuthorizationStatus::provisional;
}

}  // namespace

MeetingDetector::MeetingDetector(MeetingRecorder& recorder, Probe probe,
                                 platform::notify::NotificationCenter& notifications, platform::DefaultsStore& defaults,
                                 std::shared_ptr<platform::system::RunningApps> runningApps, platform::Clock& clock,
                                 QObject* parent)
    : QObject(parent),
      recorder_(recorder),
      probe_(std::move(probe)),
      notifications_(notifications),
      defaults_(defaults),
      runningApps_(std::move(runningApps)),
      clock_(clock) {
  tracker_.releaseDebounce = 15;
}

// handleNotificationResponse compares these same category and action identifiers, so an action
// added here does nothing until it is handled there.
std::vector<platform::notify::NotificationCategory> MeetingDetector::notificationCategories() {
  return {
      {kStartCategory, {{kStartAction, "録音を開始", false}, {kIgnoreAction, "無視", false}}},
      {kEndCategory, {{kStopAction, "停止して保存", true}, {kKeepAction, "録音を続ける", false}}},
  };
}

// The pause begins after a tick has finished, so ticks of one loop never overlap, even while one
// waits for the user's answer to the permission prompt.
void MeetingDetector::start() {
  if (loopTask_) loopTask_->cancel();
  QPointer<MeetingDetector> self(this);
  loopTask_ = platform::spawn(this, [self](platform::CancellationToken token) -> QCoro::Task<void> {
    while (!token.isCancelled()) {
      if (!self) co_return;
      auto ticking = self->tick();
      co_await ticking;
      if (!self) co_return;
      auto pause = platform::sleep(self->clock_, platform::ClockKind::uptime, platform::seconds(kTickInterval), token);
      co_await pause;
    }
  });
}

// The flag records that the notice was set by this class, so a tick clears it once and otherwise
// leaves the recorder's notice alone.
void MeetingDetector::clearDeniedNotice() {
  if (!deniedNoticeShown_) return;
  deniedNoticeShown_ = false;
  recorder_.setMeetingDetectionNotice(std::nullopt);
}

QCoro::Task<void> MeetingDetector::tick() {
  QPointer<MeetingDetector> self(this);
  // Runs ahead of the early returns, so starts and stops of a recording are noticed even while
  // detection is disabled or not permitted.
  recordingStateChanged();
  const bool detectApps = defaults_.boolForKey(kDetectMeetingAppsKey);
  const bool detectBrowsers = defaults_.boolForKey(kDetectBrowsersKey);
  if (!detectApps && !detectBrowsers) {
    log_.debug("tick skipped reason=disabled");
    // With both settings off, the tracker and the last snapshot are dropped so that a later
    // enabling begins afresh, and a countdown already running is called off.
    tracker_.resetToIdle();
    previousSnapshot_.reset();
    cancelEndCountdown(true);
    clearDeniedNotice();
    co_return;
  }

  auto reading = notifications_.authorizationStatus();
  AuthorizationStatus status = co_await reading;
  // Each wait gives the event loop a chance to destroy the detector, hence the repeated check
  // before members are touched again.
  if (!self) co_return;
  notifyAuthorized_ = allowsNotifications(status);

  // The notice and the higher log level are used once per spell of denial; later ticks log at
  // debug level until clearDeniedNotice resets the flag.
  if (status == AuthorizationStatus::denied) {
    if (deniedNoticeShown_) {
      log_.debug("tick skipped reason=notificationsDenied");
    } else {
      deniedNoticeShown_ = true;
      log_.notice("tick skipped reason=notificationsDenied");
      recorder_.setMeetingDetectionNotice(std::string(kNotificationsOffNotice));
    }
    tracker_.resetToIdle();
    cancelEndCountdown(true);
    co_return;
  }

  clearDeniedNotice();
  // The prompt is requested at most once per detector. If the user agrees, this same tick goes on
  // to read the microphone; if the user refuses, it ends at the check below and the next tick
  // shows the notice.
  if (status == AuthorizationStatus::notDetermined && !authorizationRequested_) {
    authorizationRequested_ = true;
    auto asking = notifications_.requestAuthorization();
    co_await asking;  // the answer is read back from the settings below
    if (!self) co_return;
    auto rereading = notifications_.authorizationStatus();
    status = co_await rereading;
    if (!self) co_return;
    notifyAuthorized_ = allowsNotifications(status);
  }

  if (!notifyAuthorized_) {
    log_.debug("tick skipped reason=notificationsNotAuthorized");
    co_return;
  }

  const MicUsageSnapshot snapshot = probe_ ? probe_() : MicUsageSnapshot{};
  log_.debug("snapshot bundleIDs=" + sortedList(snapshot));
  // The stored snapshot serves logging alone: changes are logged at notice level, while the
  // tracker receives every snapshot, changed or not.
  if (!previousSnapshot_ || *previousSnapshot_ != snapshot) {
    log_.notice("snapshot changed bundleIDs=" + sortedList(snapshot));
    previousSnapshot_ = snapshot;
  }
  std::set<MicUserKind> kinds;
  if (detectApps) kinds.insert(MicUserKind::meetingApp);
  if (detectBrowsers) kinds.insert(MicUserKind::browser);
  for (const auto& event : tracker_.observe(snapshot, kinds, clock_.date())) {
    if (const auto* started = std::get_if<MicUsageTracker::Started>(&event)) {
      proposeStart(started->kind, started->bundleID);
    } else {
      // Anything other than Started is taken as a full release, so a new event type in the tracker
      // would need its own branch here.
      handleAllReleased();
    }
  }
}

// Acts on transitions only, with every phase except recording counted as not recording.
// lastStopAt_ is therefore the moment the stop was noticed, which starts the quiet period used by
// proposeStart.
void MeetingDetector::recordingStateChanged() {
  const bool recording = recorder_.phase() == RecorderPhase::recording;
  if (recording == wasRecording_) return;
  wasRecording_ = recording;
  if (recording) {
    notifications_.removeDeliveredNotifications({kStartNotificationID});
  } else {
    lastStopAt_ = clock_.date();
    cancelEndCountdown(true);
  }
}

// Tries the built-in name for a known microphone user, then the name of the running application,
// and finally falls back to the bundle ID, so a title is never left without a subject.
std::string MeetingDetector::proposalAppName(const std::string& bundleID) const {
  if (micUserKind(bundleID)) return micUserDisplayName(bundleID);
  if (runningApps_) {
    if (auto name = runningApps_->displayName(bundleID)) return *name;
  }
  return bundleID;
}

void MeetingDetector::proposeStart(MicUserKind kind, const std::string& bundleID) {
  // An ignore holds for one process, not for the application. Ignored as pid 812 and restarted as
  // pid 930, it loses its entry here and may be proposed again; the entry also goes when no
  // process is found.
  if (auto ignored = ignoredProcesses_.find(bundleID); ignored != ignoredProcesses_.end()) {
    const auto pid = runningApps_ ? runningApps_->firstPid(bundleID) : std::nullopt;
    if (!pid || *pid != ignored->second) {
      ignoredProcesses_.erase(ignored);
      log_.notice("ignore expired bundleID=" + bundleID);
    }
  }
  if (recorder_.phase() == RecorderPhase::recording || ignoredProcesses_.count(bundleID)) return;
  // After a stop noticed at 10:00:00, a start at 10:09:59 is still dropped, while one at 10:10:00
  // is proposed, since the period is 600 s and the comparison is strict.
  if (lastStopAt_ && clock_.date().secondsSince(*lastStopAt_) < kProposalQuietPeriod) return;
  proposedBundleID_ = bundleID;
  log_.notice(std::string("propose start kind=") + rawValue(kind) + " bundleID=" + bundleID);
  postStartProposal(bundleID);
}

// Callers do not wait for delivery; the request is moved into the task, so it does not depend on
// the caller's variables.
void MeetingDetector::post(platform::notify::NotificationRequest request) {
  QPointer<MeetingDetector> self(this);
  platform::spawn(this, [self, request = std::move(request)](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto adding = self->notifications_.add(request);
    co_await adding;
  });
}

void MeetingDetector::postStartProposal(const std::string& bundleID) {
  // proposeStart is public and can be called outside a tick, so the permission last read is
  // checked here too.
  if (!notifyAuthorized_) return;
  platform::notify::NotificationRequest request;
  request.identifier = kStartNotificationID;
  request.title = proposalAppName(bundleID) + " がマイクを使用中です";
  request.body = "この会議を録音しますか？";
  request.categoryIdentifier = kStartCategory;
  post(std::move(request));
}

void MeetingDetector::postEndCountdownNotice(bool countingDown) {
  platform::notify::NotificationRequest request;
  request.identifier = kEndNotificationID;
  request.title = "会議が終了したようです";
  // The 60 is fixed text, not read from the ladder, so both have to be changed together.
  request.body = countingDown ? "60秒後に録音を停止します。" : "録音は続いています。必要なら停止してください。";
  request.categoryIdentifier = kEndCategory;
  post(std::move(request));
}

// A controller that was never set or has been destroyed reads as not counting.
bool MeetingDetector::meetLeaveCounting() const { return meetLeaveStop && meetLeaveStop->isCounting(); }

void MeetingDetector::handleAllReleased() {
  // With nothing recording, the release withdraws the proposal, both delivered and pending.
  // Clearing proposedBundleID_ also makes a late tap on its start action do nothing.
  if (recorder_.phase() != RecorderPhase::recording) {
    notifications_.removeDeliveredNotifications({kStartNotificationID});
    notifications_.removePendingNotificationRequests({kStartNotificationID});
    proposedBundleID_.reset();
    log_.notice("start proposal withdrawn reason=allReleased");
    return;
  }
  // The Meet-leave countdown takes precedence, since both would write the same countdown value in
  // the recorder and each could stop the recording.
  if (meetLeaveCounting()) {
    log_.notice("end countdown skipped reason=meetLeaveCounting");
    return;
  }
  if (!notifyAuthorized_) {
    log_.notice("end countdown skipped reason=notificationsNotAuthorized");
    return;
  }
  ladder_.arm(recorder_.audioPosition());
  // Needed before the loop starts: endTick() cancels the countdown if this ID is not the current
  // recording's.
  endCountdownRecordingID_ = recorder_.currentID();
  log_.notice("end countdown started");
  postEndCountdownNotice(true);
  startEndLoop();
}

// Sleeps before its first step, unlike the detection loop, so the first second is counted only
// after it has passed.
void MeetingDetector::startEndLoop() {
  if (endLoopTask_) endLoopTask_->cancel();
  QPointer<MeetingDetector> self(this);
  endLoopTask_ = platform::spawn(this, [self](platform::CancellationToken token) -> QCoro::Task<void> {
    while (!token.isCancelled()) {
      if (!self) co_return;
      auto pause = platform::sleep(self->clock_, platform::ClockKind::uptime, platform::seconds(1), token);
      co_await pause;
      if (token.isCancelled() || !self) co_return;
      auto stepping = self->endTick();
      co_await stepping;
    }
  });
}

QCoro::Task<void> MeetingDetector::endTick() {
  if (recorder_.phase() != RecorderPhase::recording || recorder_.currentID() != endCountdownRecordingID_) {
    cancelEndCountdown(true);
    co_return;
  }
  if (meetLeaveCounting()) {
    log_.notice("end countdown cancelled reason=meetLeaveCounting");
    // Passes false because the recorder's countdown value now belongs to the Meet-leave countdown
    // and must not be wiped.
    cancelEndCountdown(false);
    co_return;
  }
  const AudioActivitySnapshot activity = recorder_.audioActivity();
  MicReleaseSignals signals;
  signals.lastMicSpeechEnd = activity.lastMicSpeechEndSeconds;
  signals.lastSpeakerSpeechEnd = activity.lastSpeakerSpeechEndSeconds;
  signals.lastLoudAudio = activity.lastLoudAudioSeconds;
  signals.speakerMuted = recorder_.isSpeakerMuted();
  // The step of 1.0 corresponds to the one-second sleep in startEndLoop.
  switch (ladder_.advance(1.0, signals)) {
    case MicReleaseStopLadder::cancelled:
      log_.notice("end countdown autoCancel");
      cancelEndCountdown(true);
      break;
    case MicReleaseStopLadder::notifyOnly:
      log_.notice("end countdown notification-only reason=speakerMuted");
      // Cancelling comes first because it removes the delivered notification with the identifier
      // that the new notice reuses; the other order could take the new one away.
      cancelEndCountdown(true);
      postEndCountdownNotice(false);
      break;
    case MicReleaseStopLadder::stopRecording: {
      log_.notice("stop reason=meetLeave source=mic-released");
      // Ends the loop that is awaiting this step, then still waits for the stop, so cancellation
      // must not tear down the running coroutine.
      cancelEndCountdown(true);
      auto stopping = recorder_.stop(StopReason::meetLeave, MeetLeaveSource::micReleased);
      co_await stopping;
      break;
    }
    default: {
      std::optional<int> shown;
      // Rounds up, so 59.2 shows as 60 and 0.4 as 1, and zero appears only when no time is left.
      // The recorder is written only when the whole number changes.
      if (ladder_.remainingValue) shown = int(std::ceil(*ladder_.remainingValue));
      if (recorder_.meetLeaveCountdown() != shown) recorder_.setMeetLeaveCountdown(shown);
      break;
    }
  }
}

void MeetingDetector::cancelEndCountdown(bool clearMeetLeave) {
  ladder_.remainingValue.reset();
  ladder_.boundaryAudioSeconds.reset();
  if (endLoopTask_) endLoopTask_->cancel();
  endLoopTask_.reset();
  // Read before the ID is reset. It keeps a call made with no end countdown running from erasing
  // the seconds of a Meet-leave countdown.
  const bool wasCounting = endCountdownRecordingID_.has_value();
  endCountdownRecordingID_.reset();
  notifications_.removeDeliveredNotifications({kEndNotificationID});
  if (clearMeetLeave && wasCounting) recorder_.setMeetLeaveCountdown(std::nullopt);
}

void MeetingDetector::startRecordingFromProposal() {
  if (!proposedBundleID_) return;
  // The proposal is used up before the asynchronous start, so a second response cannot start
  // another recording from it.
  proposedBundleID_.reset();
  QPointer<MeetingDetector> self(this);
  platform::spawn(this, [self](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    MeetingRecorder::StartRequest request;  // a start from the menu: no event, system audio at once, linking on
    auto starting = self->recorder_.start(request);
    co_await starting;
  });
}

void MeetingDetector::ignoreProposedApp() {
  if (!proposedBundleID_) return;
  const auto pid = runningApps_ ? runningApps_->firstPid(*proposedBundleID_) : std::nullopt;
  // Without a known process, -1 is stored, which the pid comparison in proposeStart treats as
  // expired.
  ignoredProcesses_[*proposedBundleID_] = pid.value_or(-1);
}

// Shares its source with the automatic stop, but the reason tells a stop chosen by the user from
// one made by the countdown.
QCoro::Task<void> MeetingDetector::stopRecordingFromNotification() {
  auto stopping = recorder_.stop(StopReason::notification, MeetLeaveSource::micReleased);
  co_await stopping;
}

// A response in either category is claimed with true even if its action is unknown, so the caller
// does not offer it elsewhere.
bool MeetingDetector::handleNotificationResponse(const platform::notify::NotificationResponse& response) {
  const std::string& category = response.categoryIdentifier;
  const std::string& action = response.actionIdentifier;
  if (category == kStartCategory) {
    if (action == kStartAction) startRecordingFromProposal();
    else if (action == kIgnoreAction) ignoreProposedApp();
    return true;
  }
  if (category != kEndCategory) return false;
  if (action == kStopAction) {
    // The recording may have ended before the user answered; the response then counts as handled
    // with nothing to stop.
    if (recorder_.phase() != RecorderPhase::recording) return true;
    cancelEndCountdown(true);
    QPointer<MeetingDetector> self(this);
    platform::spawn(this, [self](platform::CancellationToken) -> QCoro::Task<void> {
      if (!self) co_return;
      auto stopping = self->stopRecordingFromNotification();
      co_await stopping;
    });
  } else if (action == kKeepAction) {
    // Keeping ends just this countdown; a later full release can arm a new one for the same
    // recording.
    cancelEndCountdown(true);
  }
  return true;
}

}  // namespace ostrel
