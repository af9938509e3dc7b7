/*
 * Runs the auto-stop monitor against a recorder that captures nothing, with a fake clock,
 * notification centre, lock state and idle time. `AutoStopTest` sets the conditions, moves the
 * clock one evaluation at a time and reads the ladder stage, the posted notifications and the
 * logged stop requests. `NotificationRoutingTest` sends answers through the centre's signal and
 * checks where the monitor takes them: the recorder, the update check, the continuation or the
 * Meet controller. Logs and posts pile up during a test, so the counts are running totals.
 */
#include "session/recorder/auto_stop_monitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>

#include "library/model/storage_locations.h"
#include "meetings/meet_leave_stop_controller.h"
#include "meetings/tests/fake_meeting_recorder.h"
#include "platform/log/log_sinks.h"
#include "platform/log/logger.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/testing/fake_capture_authorization.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "session/shared/continuation_detector.h"
#include "session/tests/recorder_test_support.h"

namespace ostrel {
namespace {

using platform::notify::FakeNotificationCenter;
using platform::notify::NotificationResponse;
using LadderStage = AutoStopLadder::Stage;

// Collects the log for as long as it lives. The member initialisers run before the constructor
// body, so `previous` holds the sink that was set before and the destructor can put it back.
struct AutoStopCaptureLog {
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  std::shared_ptr<platform::log::LogSink> previous = platform::log::currentSink();
  AutoStopCaptureLog() { platform::log::setSink(sink); }
  ~AutoStopCaptureLog() { platform::log::setSink(previous); }
  int count(const std::string& text) const {
    int n = 0;
    // A message counts once, however often the text occurs in it.
    for (const auto& message : sink->messages()) n += message.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

// The run of the test's recorder, as the composition root hands it to the monitor, with the
// audio activity the test sets in place of the tick's.
AutoStopMonitor::Recording runOf(RecorderViewModel& recorder, const AudioActivitySnapshot& activity) {
  // The callbacks hold references to the recorder and the activity, so both must outlive the
  // monitor. In return, a test can change `activity` later and the monitor sees it at its next
  // read.
  AutoStopMonitor::Recording run;
  run.phase = [&recorder] { return recorder.phase(); };
  run.elapsed = [&recorder] { return recorder.elapsed(); };
  run.currentID = [&recorder] { return recorder.currentID(); };
  run.audioActivity = [&activity] { return activity; };
  run.autoStopNotice = [&recorder] { return recorder.notices().autoStopNotice(); };
  run.setAutoStopNotice = [&recorder](std::optional<std::string> notice) { recorder.notices().setAutoStopNotice(std::move(notice)); };
  run.stop = [&recorder](StopReason reason) { return recorder.stop(reason, std::nullopt); };
  run.startFromUser = [&recorder] {
    return recorder.start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
  };
  run.startFromRecordSuggestion = [&recorder](std::string eventKey) {
    return recorder.startFromRecordSuggestion(std::move(eventKey));
  };
  run.recordSeparately = [&recorder] { recorder.recordSeparatelyFromNotification(); };
  return run;
}

// A recorder in the recording phase without capture: a stop request is only logged by it,
// which is what the tests look for.
class AutoStopTest : public testing::RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    // Delivers Qt's posted events when the clock runs its pump, since no event loop is running by
    // itself in the test.
    clock.setPump([] { QCoreApplication::sendPostedEvents(); });
    defaults.registerDefaults({{"autoStopWhenAway", true}});
    // A start that the routing asks for ends at the microphone question.
    auto authorization = std::make_shared<platform::permissions::FakeCaptureAuthorization>();
    authorization->setStatus(platform::permissions::CaptureAuthorizationStatus::denied);
    recorder->run().captureAuthorization = authorization;
    recorder->hooks.notifications = &center;
    // The lock state and the idle time are read through the fixture's fields, so a test changes
    // them by plain assignment between evaluations.
    monitor = std::make_unique<AutoStopMonitor>(runOf(*recorder, activity), recorder->mute(), recorder->speaker(), clock,
                                                [this] { return locked; }, [this] { return idle; }, center,
                                                &defaults);
    AutoStopMonitor::registerNotificationCategories(center);
  }

  void TearDown() override {
    // The monitor goes first because its callbacks point into the recorder. The work already
    // posted is then drained before the base fixture takes down what it may use.
    monitor.reset();
    platform::testing::runUntilIdle(std::chrono::milliseconds(200));
    RecorderTest::TearDown();
  }

  // Puts the recorder into the recording phase by setting its state directly, not through a start.
  // Elapsed 600 s and a quiet window leave only the user's absence open, so a test needs just
  // `locked` or `idle` to set off the notice.
  void beginRecording(bool withSpeaker = true) {
    recorder->setCurrentID(id);
    recorder->setCurrentTitle(std::string("定例"));
    recorder->run().begin(clock.date(), RecordingTitleSource::default_);
    recorder->setPhase(RecorderPhase::recording);
    recorder->speaker().setHasSpeaker(withSpeaker);
    recorder->setElapsed(600);
    activity.isQuiet = true;
  }

  // Only clears the phase and the id; no stop runs, so no stop request is logged.
  void endRecording() {
    recorder->setPhase(RecorderPhase::idle);
    recorder->setCurrentID(std::nullopt);
  }

  // Evaluations 5 s apart, each with the main-thread work it releases.
  void evaluations(int n) {
    // The posted work is drained after each step, so that one evaluation's effects are in place
    // before the next. A failed assertion here leaves this helper only, not the calling test.
    for (int i = 0; i < n; ++i) {
      clock.advanceSeconds(AutoStopMonitor::kTickInterval);
      ASSERT_TRUE(platform::testing::runUntilIdle());
    }
  }

  // Counts what was ever posted; withdrawing a notification does not lower the number.
  int awayNotifications() const {
    int n = 0;
    for (const auto& request : center.added()) n += request.identifier == "ostrel.autostop" ? 1 : 0;
    return n;
  }

  // Relies on the recorder's log line for a stop it cannot carry out. The phase stays at recording
  // after it, so one test can ask for several stops.
  int stopRequests(const std::string& reason) const {
    return log.count("stop ignored (not recording) reason=" + reason);
  }

  AutoStopCaptureLog log;
  FakeNotificationCenter center;
  AudioActivitySnapshot activity;
  std::unique_ptr<AutoStopMonitor> monitor;
  bool locked = false;
  double idle = 0;
  const std::string id = folderID(3);
};

TEST_F(AutoStopTest, AwayMeansIdleForThreeHundredSecondsOrLockedAndNothingHappensBeforeSixHundred) {
  struct Case {
    const char* name;
    double idle;
    bool locked;
    double elapsed;
    bool notified;
  };
  // The cases sit on both sides of the limits: 300 s of idle time counts as away and 299 s does
  // not, a locked screen counts whatever the idle time, and at 599 s of recording even a long
  // absence does nothing.
  const Case cases[] = {
      {"locked, input 299 s ago", 299, true, 600, true},
      {"idle 300 s, unlocked", 300, false, 600, true},
      {"idle 299 s, unlocked: present", 299, false, 600, false},
      {"away but 599 s into the recording", 3000, true, 599, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a new monitor and so a ladder at its start. The first call undoes the set-up
    // made by the test framework, and the framework's own tear-down matches the last one made
    // here.
    TearDown();
    SetUp();
    idle = c.idle;
    locked = c.locked;
    // The notification centre belongs to the fixture and survives the reset above, so the posts of
    // earlier cases have to be taken off.
    const int before = awayNotifications();
    beginRecording();
    // The elapsed time stays as set, because nothing is being captured. The three evaluations move
    // the clock by 15 s without carrying the 599 s case over the limit.
    recorder->setElapsed(c.elapsed);
    monitor->start();
    evaluations(3);
    EXPECT_EQ(monitor->ladder.stage == LadderStage::notified, c.notified);
    EXPECT_EQ(awayNotifications() - before, c.notified ? 1 : 0);
    endRecording();
  }
}

TEST_F(AutoStopTest, TheNotificationOffersStopAndKeepAndSixtyAllowedEvaluationsLaterTheRecordingStops) {
  locked = true;
  beginRecording();
  monitor->start();
  // The clock has not moved yet: starting the monitor already makes a first evaluation, and that
  // one posts the notification.
  ASSERT_TRUE(platform::testing::runUntilIdle());
  ASSERT_EQ(monitor->ladder.stage, LadderStage::notified);
  const auto* request = center.find("ostrel.autostop");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->title, "録音を続けています");
  EXPECT_EQ(request->body, "無音・離席が続いています。停止しますか？");
  EXPECT_EQ(request->categoryIdentifier, "OSTREL_AUTOSTOP");
  const auto& categories = center.categories();
  const auto autostop = std::find_if(categories.begin(), categories.end(),
                                     [](const auto& category) { return category.identifier == "OSTREL_AUTOSTOP"; });
  ASSERT_NE(autostop, categories.end());
  ASSERT_EQ(autostop->actions.size(), 2u);
  EXPECT_EQ(autostop->actions[0].identifier, "STOP");
  EXPECT_EQ(autostop->actions[0].title, "停止して保存");
  EXPECT_EQ(autostop->actions[1].identifier, "KEEP");
  EXPECT_EQ(autostop->actions[1].title, "録音を続ける");

  // Sixty evaluations at 5 s are 300 s of unanswered notice; the 59th must still leave the
  // recording alone.
  evaluations(59);
  EXPECT_EQ(monitor->ladder.stage, LadderStage::notified);
  EXPECT_EQ(stopRequests("awayAutoStop"), 0);
  evaluations(1);
  EXPECT_EQ(monitor->ladder.stage, LadderStage::stopped);
  EXPECT_EQ(stopRequests("awayAutoStop"), 1);
  // The phase is still recording and the user still away, so only the ladder's last stage keeps
  // the request from being repeated.
  evaluations(20);
  EXPECT_EQ(stopRequests("awayAutoStop"), 1) << "asked once";
}

TEST_F(AutoStopTest, EvaluationsWithoutSystemAudioDoNotCountAndACancellationStartsTheCountAgain) {
  locked = true;
  beginRecording(false);
  monitor->start();
  // Well past the sixty that would stop a recording with system audio.
  evaluations(100);
  EXPECT_EQ(monitor->ladder.stage, LadderStage::notified);
  EXPECT_EQ(awayNotifications(), 1) << "notified all the same";
  EXPECT_EQ(stopRequests("awayAutoStop"), 0);
  EXPECT_EQ(recorder->notices().autoStopNotice(), "相手の声が取得できていないため、無反応でも自動停止されません。");

  recorder->speaker().setHasSpeaker(true);
  // Half of the needed sixty. The hundred evaluations before did not count, or the stop would come
  // within this run.
  evaluations(30);
  locked = false;  // the user is back: the notification is withdrawn
  evaluations(1);
  EXPECT_EQ(monitor->ladder.stage, LadderStage::watching);
  EXPECT_NE(std::find(center.removedDelivered().begin(), center.removedDelivered().end(), "ostrel.autostop"),
            center.removedDelivered().end());
  // The window stays quiet but no new stretch began: the next notice waits 600 s.
  locked = true;
  // The wait runs from the withdrawal: 119 evaluations make 595 s, and the next one reaches 600 s.
  evaluations(119);
  EXPECT_EQ(awayNotifications(), 1);
  evaluations(1);
  EXPECT_EQ(awayNotifications(), 2);
  // Had the thirty from before the withdrawal been kept, the stop would come halfway through this
  // run.
  evaluations(59);
  EXPECT_EQ(stopRequests("awayAutoStop"), 0) << "the count began again at the new notice";
  evaluations(1);
  EXPECT_EQ(stopRequests("awayAutoStop"), 1);
}

TEST_F(AutoStopTest, KeepSwitchesItOffForThatRecordingOnlyAndAuthorisationIsAskedOnce) {
  locked = true;
  beginRecording();
  monitor->start();
  evaluations(1);
  ASSERT_TRUE(monitor->didRequestAuthorization);
  // Goes through the notification posted under this identifier, as a user's click on its button
  // would.
  center.respond("ostrel.autostop", "KEEP");
  evaluations(100);
  EXPECT_EQ(monitor->ladder.stage, LadderStage::kept);
  EXPECT_EQ(stopRequests("awayAutoStop"), 0);
  EXPECT_EQ(awayNotifications(), 1);

  endRecording();
  // Lets the monitor see the recorder idle. The next recording uses the same id, so the id alone
  // would not show that a new one began.
  evaluations(1);
  center.setStatus(platform::notify::AuthorizationStatus::denied);
  defaults.setBool("autoStopWhenAway", false);
  beginRecording();
  // The user is still away and the window still quiet, so only the switch can hold the ladder back
  // here.
  evaluations(1);
  EXPECT_EQ(monitor->ladder.stage, LadderStage::watching) << "a new recording starts afresh, and the switch freezes it";
  defaults.setBool("autoStopWhenAway", true);
  evaluations(1);
  EXPECT_EQ(recorder->notices().autoStopNotice(), "通知がオフのため、録音の止め忘れ確認が届きません。");
  // The ladder moves on even though no notification can be posted; the notice in the app takes its
  // place.
  EXPECT_EQ(monitor->ladder.stage, LadderStage::notified);
  EXPECT_EQ(awayNotifications(), 1) << "nothing is posted without authorisation";
}

// ---- The routing of every notification answer.

class NotificationRoutingTest : public AutoStopTest {
 protected:
  // Emits the centre's signal directly, so a test can pair any category with any action, even ones
  // that were never posted. Without `userInfo` the response carries an empty object instead of
  // null.
  void answer(const std::string& category, const std::string& action, platform::json::Json userInfo = {}) {
    NotificationResponse response{"some.id", action, category,
                                  userInfo.is_null() ? platform::json::Json::object() : userInfo};
    Q_EMIT center.responseReceived(response);
    ASSERT_TRUE(platform::testing::runUntilIdle());
  }
  int suggestionAccepts() {
    // The spool is written on its own strand; waiting for that strand makes sure the lines queued
    // so far can be read.
    recorder->telemetry().spoolStore->strand().sync();
    int n = 0;
    for (const auto& line : recorder->telemetry().spoolStore->readLines()) {
      // Both texts have to be on the same line, so a suggestion that was merely shown does not
      // count.
      n += line.find("\"record-suggestion\"") != std::string::npos && line.find("accepted") != std::string::npos;
    }
    return n;
  }
};

TEST_F(NotificationRoutingTest, EightCategoriesRegisteredOnceWithTheirActions) {
  const auto& categories = center.categories();
  std::vector<std::string> names;
  for (const auto& category : categories) names.push_back(category.identifier);
  // The comparison covers the order and the number too, so a category registered twice would fail
  // it.
  EXPECT_EQ(names, (std::vector<std::string>{"OSTREL_AUTOSTOP", "OSTREL_CAPTION_NOTREC", "OSTREL_MEETLEAVE",
                                             "OSTREL_MEETINGSTART", "OSTREL_MEETINGEND", "OSTREL_CONTINUATION",
                                             "OSTREL_STOPPED", "OSTREL_UPDATE"}));
  std::map<std::string, std::vector<std::string>> actions;
  for (const auto& category : categories) {
    for (const auto& action : category.actions) actions[category.identifier].push_back(action.identifier + " " + action.title);
  }
  EXPECT_EQ(actions["OSTREL_CAPTION_NOTREC"], (std::vector<std::string>{"START_RECORDING 録音を開始"}));
  EXPECT_EQ(actions["OSTREL_MEETINGSTART"], (std::vector<std::string>{"START 録音を開始", "IGNORE 無視"}));
  EXPECT_EQ(actions["OSTREL_MEETLEAVE"], (std::vector<std::string>{"STOP 停止して保存", "KEEP 録音を続ける"}));
  EXPECT_EQ(actions["OSTREL_CONTINUATION"], (std::vector<std::string>{"CONTINUATION_SOLO 単独にする"}));
  // The lookup also gives an empty list for an unknown category; the list of names above is what
  // proves that this one is registered.
  EXPECT_TRUE(actions["OSTREL_STOPPED"].empty());
}

TEST_F(NotificationRoutingTest, StopAndKeepActByCategoryAndABodyClickOnlyForStoppedAndUpdate) {
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> opened;
  monitor->onOpenStoppedRecording = [&](std::optional<std::string> a, std::optional<std::string> b) {
    opened.emplace_back(a, b);
  };
  int updateChecks = 0;
  bool busy = false;
  monitor->checkForUpdates = [&] { ++updateChecks; };
  monitor->updaterIsBusy = [&] { return busy; };
  beginRecording();

  // The logged request leaves the phase at recording, so the second answer finds the same state as
  // the first.
  answer("OSTREL_AUTOSTOP", "STOP");
  answer("OSTREL_CAPTION_NOTREC", "STOP");
  EXPECT_EQ(stopRequests("notification"), 2);
  answer("OSTREL_UNKNOWN", "STOP");
  answer("OSTREL_MEETINGSTART", "STOP");
  EXPECT_EQ(stopRequests("notification"), 2) << "STOP means nothing in other categories";
  // These come before the accepted KEEP because `kept` is checked for staying false; afterwards
  // they would prove nothing.
  answer("OSTREL_MEETINGEND", "KEEP");
  answer("OSTREL_UNKNOWN", "KEEP");
  EXPECT_FALSE(monitor->kept);
  answer("OSTREL_AUTOSTOP", "KEEP");
  EXPECT_TRUE(monitor->kept);

  // A click on the notification's body arrives as the action "default". In these six categories it
  // must not open a recording, check for updates or stop anything.
  for (const char* category : {"OSTREL_AUTOSTOP", "OSTREL_CAPTION_NOTREC", "OSTREL_MEETLEAVE", "OSTREL_MEETINGSTART",
                               "OSTREL_MEETINGEND", "OSTREL_CONTINUATION"}) {
    answer(category, "default");
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(updateChecks, 0);
  EXPECT_EQ(stopRequests("notification"), 2);
  answer("OSTREL_STOPPED", "default", {{"recordingID", "r1"}, {"mergeTargetID", 7}});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, "r1");
  EXPECT_EQ(opened[0].second, std::nullopt) << "a value that is not a string counts as absent";
  answer("OSTREL_UPDATE", "default");
  // The same click again, now with the updater busy: the count must stay at one.
  busy = true;
  answer("OSTREL_UPDATE", "default");
  EXPECT_EQ(updateChecks, 1);
}

TEST_F(NotificationRoutingTest, StartRecordingWithAndWithoutAnEventKey) {
  CalendarEvent event;
  event.title = "週次";
  // The event began 30 s ago and lasts another half hour, so it is under way when its suggestion
  // is answered.
  event.start = clock.date().addingSeconds(-30);
  event.end = clock.date().addingSeconds(1800);
  events = {event};
  std::vector<std::string> startedByUser;
  recorder->hooks.onEventStartedByUser = [&](const CalendarEvent& e) { startedByUser.push_back(e.title); };

  answer("OSTREL_CAPTION_NOTREC", "START_RECORDING", {{"recordSuggestionEventID", event.id()}});
  EXPECT_EQ(startedByUser, (std::vector<std::string>{"週次"}));
  EXPECT_EQ(suggestionAccepts(), 1);
  // The denied microphone turns each start into a last error, which serves here as the sign that a
  // start was tried. It is cleared before each further answer so that an old one cannot pass for
  // new.
  ASSERT_TRUE(recorder->lastError()) << "the start ran (and stopped at the microphone question)";
  recorder->setLastError(std::nullopt);

  answer("OSTREL_CAPTION_NOTREC", "START_RECORDING");
  EXPECT_EQ(startedByUser.size(), 1u);
  EXPECT_EQ(suggestionAccepts(), 1) << "a plain caption start is no suggestion";
  EXPECT_TRUE(recorder->lastError());

  recorder->setLastError(std::nullopt);
  beginRecording();
  answer("OSTREL_CAPTION_NOTREC", "START_RECORDING", {{"recordSuggestionEventID", event.id()}});
  // The event key is valid as before, so the running recording is the only reason for the answer
  // to have no effect.
  EXPECT_EQ(suggestionAccepts(), 1) << "nothing while a recording runs";
  EXPECT_FALSE(recorder->lastError());
}

TEST_F(NotificationRoutingTest, ContinuationSoloDeclinesWhileProvisionalAndAfterTheStopOnlyWithdraws) {
  beginRecording();
  ContinuationCandidate candidate;
  candidate.recordingID = folderID(2);
  candidate.title = "前回";
  candidate.endedAt = clock.date().addingSeconds(-60);
  candidate.meetMeetingCode = "abc-defg-hij";
  candidate.meetCodeMatches = true;
  recorder->continuation().setContinuationCandidate(candidate);
  std::vector<std::string> released;
  recorder->continuation().seams.release = [&](const std::string& target) { released.push_back(target); };
  recorder->continuation().setContinuationMode(ContinuationMode::provisional);
  // The plan links the running recording to the earlier one. Declining has to remove this entry
  // and also release the earlier recording, whose id the seam records.
  recorder->continuation().editContinuationPlans([&](auto& plans) { plans[id] = candidate.recordingID; });
  const auto generation = provisionalNotificationGeneration;

  answer("OSTREL_CONTINUATION", "CONTINUATION_SOLO");
  EXPECT_EQ(recorder->continuation().continuationMode(), ContinuationMode::off);
  EXPECT_TRUE(recorder->continuation().declinedByUser());
  EXPECT_EQ(recorder->continuation().continuationPlans().count(id), 0u);
  EXPECT_EQ(released, (std::vector<std::string>{candidate.recordingID}));
  EXPECT_EQ(provisionalNotificationGeneration, generation + 1);

  endRecording();
  // Put back to false so that a second decline would show.
  recorder->continuation().setDeclinedByUser(false);
  answer("OSTREL_CONTINUATION", "CONTINUATION_SOLO");
  EXPECT_FALSE(recorder->continuation().declinedByUser()) << "after the stop there is nothing to decline";
  EXPECT_EQ(released.size(), 1u);
  // Withdrawing the notification moves the generation on even when there is nothing left to
  // decline, so it has risen once for each answer.
  EXPECT_EQ(provisionalNotificationGeneration, generation + 2);
  EXPECT_EQ(std::count(center.removedPending().begin(), center.removedPending().end(),
                       std::string("ostrel.continuation.provisional")),
            2);
}


TEST_F(NotificationRoutingTest, OnlyTheMeetLeaveStopMarksEagerPublishingAndKeepRemembersTheRecording) {
  testing::FakeMeetingRecorder meetings;
  // The Meet controller works on this fake while stop requests go to the fixture's recorder. Both
  // are given the same id, so the marks and the stops concern one recording.
  meetings.startRecording(id);
  auto controller = std::make_shared<MeetLeaveStopController>(meetings, center, clock);
  monitor->meetLeave = controller;
  beginRecording();

  // An ordinary stop comes first, while the set is still empty, to show that it leaves no mark for
  // eager publishing.
  answer("OSTREL_AUTOSTOP", "STOP");
  EXPECT_TRUE(meetings.eagerPublishIDs.empty());
  answer("OSTREL_MEETLEAVE", "KEEP");
  EXPECT_EQ(controller->keptRecordingID(), id);
  // Still the one stop from the auto-stop answer: KEEP must not ask for another.
  EXPECT_EQ(stopRequests("notification"), 1);
  answer("OSTREL_MEETLEAVE", "STOP");
  EXPECT_EQ(meetings.eagerPublishIDs, (std::set<std::string>{id}));
  EXPECT_EQ(stopRequests("notification"), 2);
  EXPECT_EQ(std::count(center.removedDelivered().begin(), center.removedDelivered().end(),
                       std::string("ostrel.meetleave")),
            2)
      << "KEEP and STOP both withdraw the leave notification";
}

}  // namespace
}  // namespace ostrel
