/*
 * Drives a MeetingDetector second by second on a manual clock, with fakes for the recorder, the
 * notification centre and the running apps. A test assigns `snapshot` to say who holds the
 * microphone, starts a detector and calls pass(), whose seconds carry it to its next readings,
 * five seconds apart. The outcome is read from the fakes: notifications added, starts and stops
 * requested, the countdown shown and the lines logged. Button presses go back in through
 * handleNotificationResponse(). Tests that need a fresh detector build a local one and leave the
 * fixture's own unstarted.
 */
#include "meetings/controllers/meeting_detector.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "meetings/tests/fake_meeting_recorder.h"
#include "platform/clock/manual_clock.h"
#include "platform/log/log_sinks.h"
#include "platform/notify/notification_center.h"
#include "platform/system/testing/fake_running_apps.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using platform::notify::AuthorizationStatus;
using platform::notify::NotificationResponse;
using testing::FakeMeetingRecorder;
using D = MeetingDetector;
const std::string kZoom = "us.zoom.xos";
const std::string kChrome = "com.google.Chrome";

// A centre whose permission prompt the user answers.
class PromptingNotificationCenter : public platform::notify::FakeNotificationCenter {
 public:
  // The new status is set before the coroutine returns, so a caller that looks at the status
  // again, rather than at the result, sees the same answer. Leaving `answer` at notDetermined
  // plays a prompt closed without a choice.
  QCoro::Task<bool> requestAuthorization() override {
    ++requests;
    setStatus(answer);
    co_return answer == AuthorizationStatus::authorized;
  }
  AuthorizationStatus answer = AuthorizationStatus::authorized;
  int requests = 0;
};

class MeetingDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::pumpPostedEvents(clock);
    defaults.setBool(D::kDetectMeetingAppsKey, true);
    defaults.setBool(D::kDetectBrowsersKey, true);
    apps->apps[kZoom] = {100, "zoom"};
    apps->apps[kChrome] = {200, "chrome"};
    detector.meetLeaveStop = &meetLeave;
  }

  // Whole seconds; the recording position moves with them.
  void pass(int seconds) {
    // Small steps let each timer fire at its own second and let posted work finish before the next
    // one. The audio position moves before the clock, so a tick at that second already sees the
    // new position; the checks of boundaryAudioSeconds against the recorder depend on it.
    for (int i = 0; i < seconds; ++i) {
      recorder.activity.currentAudioSeconds += 1;
      clock.advanceSeconds(1);
      platform::testing::runUntilIdle();
    }
  }
  const platform::notify::NotificationRequest* proposal() const { return notifications.find(D::kStartNotificationID); }
  const platform::notify::NotificationRequest* endNotice() const { return notifications.find(D::kEndNotificationID); }
  // Counts the requests ever added, including those since removed, whereas proposal() and
  // endNotice() see what is still there. After a withdrawal proposal() is null while this count
  // stays.
  int added(const char* id) const {
    return int(std::count_if(notifications.added().begin(), notifications.added().end(),
                             [&](const auto& r) { return r.identifier == id; }));
  }
  // Insists that the detector claims the response, which it does for its own categories even when
  // there is nothing left to act on. The queue is run dry afterwards, so callers can check the
  // recorder at once.
  void respond(const char* category, const char* action) {
    EXPECT_TRUE(detector.handleNotificationResponse(NotificationResponse{"", action, category, {}}));
    platform::testing::runUntilIdle();
  }
  // Recording "rec-1" with Zoom on the microphone, then Zoom lets go: the end countdown
  // starts at the fourth empty reading, 15 s after the first.
  void countdownAfterZoomLeaves() {
    // With start() at 0 s, Zoom is seen by 5 s and the empty readings fall at 10, 15, 20 and 25 s.
    // The helper returns in the very second the countdown begins, so callers can count their own
    // seconds down from 60.
    recorder.startRecording("rec-1");
    snapshot = {{kZoom}};
    detector.start();
    pass(5);
    snapshot = {};
    pass(20);
    ASSERT_TRUE(detector.isEndCountdownRunning());
  }
  std::vector<std::string> logged(platform::log::Level level) const {
    std::vector<std::string> out;
    for (const auto& record : sink->records()) {
      if (record.level == level && record.category == "MeetingDetect") out.push_back(record.message);
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse. The detector is handed members
  // declared above it, and a pointer to meetLeave, so it stands last: it goes first, while they
  // still exist.
  platform::ManualClock clock;
  FakeMeetingRecorder recorder;
  PromptingNotificationCenter notifications;
  platform::DefaultsStore defaults;
  std::shared_ptr<platform::system::testing::FakeRunningApps> apps =
      std::make_shared<platform::system::testing::FakeRunningApps>();
  MicUsageSnapshot snapshot;
  int probes = 0;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scopedSink{sink};
  MeetLeaveStopController meetLeave{recorder, notifications, clock};
  // The probe reads `snapshot` at the time of each call, so assigning it changes the next reading;
  // `probes` shows whether a reading was taken at all.
  MeetingDetector detector{recorder,
                           [this] {
                             ++probes;
                             return snapshot;
                           },
                           notifications, defaults, apps, clock};
};

TEST_F(MeetingDetectorTest, AMeetingAppTakingTheMicrophoneWhileIdleIsProposedOnce) {
  detector.start();
  // Both apps are on the microphone, and the meeting app wins over the browser. The reading five
  // seconds later makes the proposal; twelve more readings in the next 60 s add none.
  snapshot = {{kChrome, kZoom}};
  pass(5);
  ASSERT_NE(proposal(), nullptr);
  EXPECT_EQ(proposal()->title, "Zoom がマイクを使用中です");
  EXPECT_EQ(proposal()->body, "この会議を録音しますか？");
  EXPECT_EQ(proposal()->categoryIdentifier, D::kStartCategory);
  EXPECT_EQ(detector.proposedBundleID(), kZoom);
  pass(60);
  EXPECT_EQ(added(D::kStartNotificationID), 1);

  // START asks for a start exactly like the menu's, once.
  respond(D::kStartCategory, D::kStartAction);
  // A second press is still claimed but adds no start.
  respond(D::kStartCategory, D::kStartAction);
  ASSERT_EQ(recorder.starts.size(), 1u);
  const auto& request = recorder.starts[0];
  EXPECT_FALSE(request.event);
  EXPECT_EQ(request.systemAudioStart, SystemAudioStartMode::immediate);
  EXPECT_EQ(request.origin, MeetingRecorder::StartOrigin::user);
  EXPECT_FALSE(request.resumingPending);
  EXPECT_TRUE(request.linkCurrentEvent);
}

TEST_F(MeetingDetectorTest, NoProposalWithinSixHundredSecondsOfTheLastStop) {
  // 599 has to come first: added() keeps counting over both rounds, so it must read 0 after the
  // first and 1 after the second.
  for (const double sinceStop : {599.0, 600.0}) {
    SCOPED_TRACE(sinceStop);
    recorder.startRecording("rec-1");
    detector.start();
    recorder.stopRecording();
    pass(5);  // the tick that sees the stop
    // For 599 the wall clock goes back one second, so the reading made 595 + 5 s later is, by wall
    // time, 599 s after the tick that noticed the stop. For 600 it stays put and the reading lands
    // on the limit, where a proposal is allowed.
    clock.setWall(platform::Date::fromUnixSeconds(clock.date().unixSeconds() + sinceStop - 600));
    pass(595);
    snapshot = {{kZoom}};
    pass(5);
    EXPECT_EQ(proposal() != nullptr, sinceStop >= 600);
    // None later in the same period of use either.
    pass(60);
    EXPECT_EQ(added(D::kStartNotificationID), sinceStop >= 600 ? 1 : 0);

    // Four empty readings end this period of use and the notification is cleared, so the next
    // round begins with a new user and a null proposal().
    snapshot = {};
    pass(20);
    notifications.removeDeliveredNotifications({D::kStartNotificationID});
  }
}

TEST_F(MeetingDetectorTest, IgnoreHoldsForTheSameProcessOnly) {
  detector.start();
  snapshot = {{kZoom}};
  pass(5);
  ASSERT_EQ(added(D::kStartNotificationID), 1);
  respond(D::kStartCategory, D::kIgnoreAction);

  // Released for 15 s: the proposal is withdrawn and an old copy's START does nothing.
  snapshot = {};
  pass(20);
  EXPECT_EQ(std::count(notifications.removedPending().begin(), notifications.removedPending().end(),
                       D::kStartNotificationID),
            1);
  EXPECT_EQ(proposal(), nullptr);
  EXPECT_FALSE(detector.proposedBundleID());
  respond(D::kStartCategory, D::kStartAction);
  EXPECT_TRUE(recorder.starts.empty());

  // The same Zoom process takes the microphone again: still ignored.
  snapshot = {{kZoom}};
  pass(5);
  EXPECT_EQ(added(D::kStartNotificationID), 1);

  // Zoom restarted: the entry expires and a new proposal follows.
  snapshot = {};
  pass(20);
  // The ignore was made for pid 100, from SetUp(). A different pid under the same bundle ID is
  // what a restart looks like to the detector.
  apps->apps[kZoom].pid = 4242;
  snapshot = {{kZoom}};
  pass(5);
  EXPECT_EQ(added(D::kStartNotificationID), 2);
  EXPECT_TRUE(sink->contains("ignore expired bundleID=" + kZoom));
}

TEST_F(MeetingDetectorTest, BothSettingsOffTakesNoSnapshotAndEndsARunningCountdown) {
  countdownAfterZoomLeaves();
  pass(3);
  ASSERT_EQ(recorder.countdown, 57);
  // Taken while the countdown runs. The five seconds after the switches go off contain a tick, and
  // that tick must end the countdown without a reading, so the count may not move even by one.
  const int probesBefore = probes;
  const size_t addedBefore = notifications.added().size();
  defaults.setBool(D::kDetectMeetingAppsKey, false);
  defaults.setBool(D::kDetectBrowsersKey, false);
  pass(5);
  EXPECT_FALSE(detector.isEndCountdownRunning());
  EXPECT_EQ(recorder.countdown, std::nullopt);
  EXPECT_EQ(endNotice(), nullptr);
  snapshot = {{kZoom}};
  pass(120);
  EXPECT_EQ(probes, probesBefore);
  EXPECT_EQ(notifications.added().size(), addedBefore);
  EXPECT_TRUE(recorder.stops.empty());
}

TEST_F(MeetingDetectorTest, DeniedNotificationsPauseDetectionWithOneNotice) {
  notifications.setStatus(AuthorizationStatus::denied);
  snapshot = {{kZoom}};
  detector.start();
  // Ticks fall at 0, 5, 10 and 15 s. All four are skipped before the probe, the first logged at
  // notice level and the other three at debug, and the recorder's notice is written once.
  pass(15);
  EXPECT_EQ(recorder.detectionNotice, D::kNotificationsOffNotice);
  EXPECT_EQ(recorder.detectionNoticeWrites, 1);
  EXPECT_EQ(probes, 0);
  const std::string line = "tick skipped reason=notificationsDenied";
  const auto notices = logged(platform::log::Level::notice);
  const auto debugs = logged(platform::log::Level::debug);
  EXPECT_EQ(std::count(notices.begin(), notices.end(), line), 1);
  EXPECT_EQ(std::count(debugs.begin(), debugs.end(), line), 3);

  notifications.setStatus(AuthorizationStatus::authorized);
  pass(5);
  EXPECT_EQ(recorder.detectionNotice, std::nullopt);
  EXPECT_NE(proposal(), nullptr);  // the same tick goes on to detect
}

TEST_F(MeetingDetectorTest, AnUndeterminedPermissionIsAskedForOnceAndTheSameTickDetects) {
  for (const auto answer : {AuthorizationStatus::authorized, AuthorizationStatus::notDetermined}) {
    SCOPED_TRACE(int(answer));
    PromptingNotificationCenter center;
    center.setStatus(AuthorizationStatus::notDetermined);
    center.answer = answer;
    // Declared after `center`, so it is destroyed first. Each answer gets a new detector and a new
    // centre, so that one round's request cannot hide the other's.
    MeetingDetector fresh(recorder, [this] { return snapshot; }, center, defaults, apps, clock);
    snapshot = {{kZoom}};
    fresh.start();
    // No clock time passes here: the first tick runs from start(), waits for the prompt and goes
    // on to the reading if permission was given.
    platform::testing::runUntilIdle();
    EXPECT_EQ(center.find(D::kStartNotificationID) != nullptr, answer == AuthorizationStatus::authorized);
    pass(30);
    // Six further ticks do not ask again, even when the answer left the status undetermined.
    EXPECT_EQ(center.requests, 1);
  }
}

TEST_F(MeetingDetectorTest, TheEndCountdownShowsFiftyNineToOneAndStopsAtTheSixtiethStep) {
  countdownAfterZoomLeaves();
  ASSERT_NE(endNotice(), nullptr);
  EXPECT_EQ(endNotice()->title, "会議が終了したようです");
  EXPECT_EQ(endNotice()->body, "60秒後に録音を停止します。");
  EXPECT_EQ(endNotice()->categoryIdentifier, D::kEndCategory);
  // The boundary is the audio position at the moment the countdown began, which is the second at
  // which the helper returned.
  EXPECT_EQ(detector.ladder().boundaryAudioSeconds, recorder.activity.currentAudioSeconds);
  pass(59);
  EXPECT_TRUE(recorder.stops.empty());
  pass(1);
  ASSERT_EQ(recorder.stops.size(), 1u);
  EXPECT_EQ(recorder.stops[0], std::make_pair(StopReason::meetLeave, std::optional(MeetLeaveSource::micReleased)));
  // 60 is never shown as a number: the first step gives 59, the 59th gives 1, and the 60th clears
  // the display and stops the recording. That makes 60 entries in all.
  std::vector<std::optional<int>> shown;
  for (int s = 59; s >= 1; --s) shown.push_back(s);
  shown.push_back(std::nullopt);
  EXPECT_EQ(recorder.countdownHistory, shown);
  EXPECT_EQ(endNotice(), nullptr);
  pass(120);
  EXPECT_EQ(recorder.stops.size(), 1u);
}

TEST_F(MeetingDetectorTest, TheEndCountdownEndsWithoutAStop) {
  enum class Cause { speech, loudAudio, manualStop, newRecording, keep };
  for (const Cause cause : {Cause::speech, Cause::loudAudio, Cause::manualStop, Cause::newRecording, Cause::keep}) {
    SCOPED_TRACE(int(cause));
    // Assignment renews the contents of the same object, so whoever was given `recorder` by
    // reference keeps a valid one.
    recorder = FakeMeetingRecorder{};
    MeetingDetector fresh(recorder, [this] { return snapshot; }, notifications, defaults, apps, clock);
    snapshot = {{kZoom}};
    recorder.startRecording("rec-1");
    fresh.start();
    pass(5);
    snapshot = {};
    pass(20);
    ASSERT_TRUE(fresh.isEndCountdownRunning());
    pass(2);
    ASSERT_EQ(recorder.countdown, 58);
    // With 58 left, each cause must be noticed at the next one-second step, not at the next
    // five-second reading.
    switch (cause) {
      case Cause::speech: recorder.activity.lastMicSpeechEndSeconds = recorder.activity.currentAudioSeconds; break;
      case Cause::loudAudio: recorder.activity.lastLoudAudioSeconds = recorder.activity.currentAudioSeconds; break;
      case Cause::manualStop: recorder.stopRecording(); break;
      case Cause::newRecording: recorder.startRecording("rec-2"); break;
      case Cause::keep:
        // Goes to `fresh` directly because respond() speaks to the fixture's detector, which has
        // no countdown here.
        EXPECT_TRUE(fresh.handleNotificationResponse({"", D::kKeepAction, D::kEndCategory, {}}));
        break;
    }
    pass(1);
    EXPECT_FALSE(fresh.isEndCountdownRunning());
    EXPECT_EQ(recorder.countdown, std::nullopt);
    EXPECT_EQ(notifications.find(D::kEndNotificationID), nullptr);
    // Longer than the time that was left, with the microphone still empty: neither the old
    // countdown nor a new one may stop anything. The fake's stopRecording() leaves `stops` alone,
    // so the check holds for the manual stop too.
    pass(90);
    EXPECT_TRUE(recorder.stops.empty());
  }
}

TEST_F(MeetingDetectorTest, AMutedFarEndGetsTheNoticeThatTheRecordingGoesOn) {
  countdownAfterZoomLeaves();
  // Set after the countdown began, so a decision taken at its start would miss it. By the end of
  // the 60 s the notice stands with another text under the same identifier, and no stop has been
  // made.
  recorder.speakerMuted = true;
  pass(60);
  EXPECT_TRUE(recorder.stops.empty());
  ASSERT_NE(endNotice(), nullptr);
  EXPECT_EQ(endNotice()->body, "録音は続いています。必要なら停止してください。");
  EXPECT_EQ(recorder.countdown, std::nullopt);
  EXPECT_FALSE(detector.isEndCountdownRunning());

  // STOP on that notice stops the recording; once stopped, nothing.
  respond(D::kEndCategory, D::kStopAction);
  ASSERT_EQ(recorder.stops.size(), 1u);
  EXPECT_EQ(recorder.stops[0], std::make_pair(StopReason::notification, std::optional(MeetLeaveSource::micReleased)));
  respond(D::kEndCategory, D::kStopAction);
  respond(D::kEndCategory, platform::notify::kDefaultActionIdentifier);
  EXPECT_EQ(recorder.stops.size(), 1u);
  // This category is not one of the detector's own, so it returns false and leaves the response to
  // another handler.
  EXPECT_FALSE(detector.handleNotificationResponse({"", D::kStopAction, "OSTREL_MEETLEAVE", {}}));
}

TEST_F(MeetingDetectorTest, AMeetLeaveCountdownTakesPrecedence) {
  const std::string code = "abc-defg-hij";
  recorder.activity.speakerEverAudible = true;  // so that the Meet leave ends in a stop
  recorder.activity.speakerThreshold = 0.01f;
  // Counting when the release comes: no end countdown.
  recorder.startRecording("rec-1", code);
  snapshot = {{kZoom}};
  detector.start();
  pass(5);
  meetLeave.handleLeave(code, MeetLeaveSource::postCallScreen);
  ASSERT_TRUE(meetLeave.isCounting());
  snapshot = {};
  pass(20);
  EXPECT_FALSE(detector.isEndCountdownRunning());
  EXPECT_EQ(endNotice(), nullptr);
  // Ends the Meet countdown so that it cannot stand in the way of the second part, where Zoom
  // takes and releases the microphone afresh.
  meetLeave.cancelCountdown(true);

  // Started during the end countdown: the end countdown is dropped at its next step.
  snapshot = {{kZoom}};
  pass(5);
  snapshot = {};
  pass(20);
  ASSERT_TRUE(detector.isEndCountdownRunning());
  pass(2);
  meetLeave.handleLeave(code, MeetLeaveSource::postCallScreen);
  pass(1);
  EXPECT_FALSE(detector.isEndCountdownRunning());
  // Long enough for the Meet countdown to finish; the source on the single stop shows which of the
  // two countdowns made it.
  pass(30);
  ASSERT_EQ(recorder.stops.size(), 1u);
  EXPECT_EQ(recorder.stops[0].second, MeetLeaveSource::postCallScreen);
}

TEST_F(MeetingDetectorTest, TakingAndReleasingAgainRestartsTheCountdownAtTheNewPosition) {
  countdownAfterZoomLeaves();
  // Counting from start(), the first countdown begins at 25 s, Zoom is seen again at 40 s, and the
  // empty readings at 45, 50, 55 and 60 s start a new one. It is full again at 60.0 and its
  // boundary is the position at that last reading, not the one from 25 s.
  pass(10);
  snapshot = {{kZoom}};
  pass(5);
  snapshot = {};
  pass(5);
  EXPECT_FALSE(proposal());
  pass(15);
  ASSERT_TRUE(detector.isEndCountdownRunning());
  EXPECT_EQ(detector.ladder().remainingValue, 60.0);
  EXPECT_EQ(detector.ladder().boundaryAudioSeconds, recorder.activity.currentAudioSeconds);
}

}  // namespace
}  // namespace ostrel
