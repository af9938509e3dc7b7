// What a stop reports: the "stop-outcome" event, the stop notice, and the suspicion that an
// automatic stop was false once the user records the same meeting again.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "capture/mic_engine_event.h"
#include "library/model/recording_meta.h"
#include "meetings/controllers/meet_leave_stop_controller.h"
#include "meetings/tests/fake_meeting_recorder.h"
#include "platform/notify/notification_center.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recording_road.h"
#include "session/recorder/recording_run.h"
#include "session/tests/recorder_road_test_support.h"

namespace ostrel {
namespace {

using testing::RecorderRoadTest;

constexpr const char* kMeetCode = "abc-defg-hij";
constexpr const char* kSuppressionText = "直前の自動停止のため、退出検知による停止を一時的に無効にしています。";

// Adds to the road fixture what the stop tests share: recording a linked meeting from start to
// stop, and reading back the telemetry events that this leaves in the spool.
class StopReportsTest : public RecorderRoadTest {
 protected:
  std::vector<platform::json::Json> spooled(const std::string& type) const {
    // Syncing the strand first brings events that are still queued into the lines read below.
    recorder->telemetry().spoolStore->strand().sync();
    std::vector<platform::json::Json> found;
    for (const auto& line : recorder->telemetry().spoolStore->readLines()) {
      auto parsed = platform::json::parseDocument(line);
      if (parsed && parsed.value().value("type", std::string()) == type) found.push_back(parsed.value());
    }
    return found;
  }

  // Comparing whole key sets makes a test fail on an unexpected key as well as on a missing one.
  static std::set<std::string> keysOf(const platform::json::Json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
  }

  // A Meet event around now, for a recording linked to it.
  CalendarEvent meeting(const std::string& code) const {
    CalendarEvent event;
    event.title = "週次定例";
    // The event began a minute ago and runs for another hour, counted from the clock at the time
    // of the call. It has to be built anew after the clock has been moved far.
    event.start = clock.date().addingSeconds(-60);
    event.end = clock.date().addingSeconds(3600);
    event.hangoutLink = "https://meet.google.com/" + code;
    return event;
  }

  // Records `seconds` of a recording linked to the meeting of `code` and stops it.
  std::string recordMeeting(const std::string& code, StopReason reason, double seconds = 1) {
    // The calendar is filled before the start, so that it agrees with the event handed to the
    // start itself.
    events = {meeting(code)};
    startAndWait(StartOrigin::user, meeting(code));
    // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value. For
    // the same reason the ID below falls back to an empty string when the start failed.
    EXPECT_EQ(recorder->phase(), RecorderPhase::recording) << recorder->lastError().value_or("");
    const std::string id = recorder->currentID().value_or("");
    record(seconds);
    stopAndWait(reason);
    return id;
  }
};

TEST_F(StopReportsTest, TheStopOutcomeHasItsNineKeysTheSpeakerAndOnlyTheDiagnosticsThatShowSomething) {
  // These keys are expected in every stop. leaveSource is among them even when there is none, and
  // its value is then null.
  const std::set<std::string> fixed{"stopReason", "leaveSource", "speakerEverAudible", "activeRatio", "micThreshold",
                                    "asrInputLive", "durationSeconds", "outcome", "diskAvailableBytes", "speaker"};
  RecordingRun::PendingCaptureFailure failure;
  failure.context.reason = MicCaptureFailureContext::Reason::restartFailed;
  failure.signals.hasMeetingCode = true;
  struct Case {
    const char* name;
    StopReason reason;
    std::optional<MeetLeaveSource> leaveSource;
    bool pendingFailure;
    bool stallTrouble;
    bool browserObserved;
    // The diagnostics expected on top of the fixed keys. A pending failure shows up just when the
    // stop itself is a captureFailure: the last case has one pending but stops for meetLeave, so
    // it expects micStall alone.
    std::set<std::string> extra;
  };
  const Case cases[] = {
      {"quiet manual stop", StopReason::manual, std::nullopt, false, false, false, {}},
      {"failure with trouble", StopReason::captureFailure, std::nullopt, true, true, true,
       {"micStall", "browserMicHistory", "captureFailure"}},
      {"failure without a pending one", StopReason::captureFailure, std::nullopt, false, false, true,
       {"browserMicHistory"}},
      {"pending failure of another stop", StopReason::meetLeave, MeetLeaveSource::tabClose, true, true, false,
       {"micStall"}},
  };
  // Larger than 32 bits can hold, so the payload check below also covers the full width of the
  // number.
  freeBytes = 987'654'321'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAndWait();
    const std::string id = recorder->currentID().value_or("");
    record(1);
    if (c.pendingFailure) recorder->run().noteCaptureFailure(failure.context, failure.signals);
    // The case's supervision in place of the recording's own, its probes of the browser among it.
    MicSupervision& supervision = recorder->micSupervision();
    supervision.inputBundleIDsScan = [] { return std::set<std::string>(); };
    // Work already posted by the recording's own supervision runs out before the reset. Otherwise
    // a late browser probe could add an observation after the reset and upset the counts checked
    // below.
    ASSERT_TRUE(platform::testing::runUntilIdle());
    supervision.reset();
    // A ledger whose counts are 0 shows nothing, whatever else it holds.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      supervision.handleMicEvent(id, MicEngineEvent{MicEngineEvent::Attempt{MicSuspendAttempt{attempt}}});
    }
    // In the cases with trouble, both halves of a sleep and wake pair are sent. This is what turns
    // the ledger into a micStall entry, since the three attempts alone do not.
    if (c.stallTrouble) {
      supervision.handleSystemSleepWake(id, true);
      supervision.handleSystemSleepWake(id, false);
    }
    // The flag sits in the loop condition, so a case gets either two probes, at 0 and 0.5, or
    // none. Each probe runs to its end before the next begins.
    for (int probe = 0; c.browserObserved && probe < 2; ++probe) {
      supervision.probeBrowserMic(0.5 * probe);
      ASSERT_TRUE(platform::testing::runUntilIdle());
    }
    // Confirms the setup before the stop. The quiet case has three attempts as well, which makes
    // its lack of micStall meaningful.
    ASSERT_EQ(supervision.stallLedger().attempts, 3);
    ASSERT_EQ(supervision.browserMicHistory().observations, c.browserObserved ? 2 : 0);
    const auto before = spooled("stop-outcome").size();
    QCoro::waitFor(recorder->stop(c.reason, c.leaveSource));
    const auto outcomes = spooled("stop-outcome");
    // A fatal check, because back() below must not be called on an empty list.
    ASSERT_EQ(outcomes.size(), before + 1);
    const auto& event = outcomes.back();
    EXPECT_EQ(event["recordingId"], id);
    const auto& payload = event["payload"];
    std::set<std::string> expected = fixed;
    expected.insert(c.extra.begin(), c.extra.end());
    // This key may or may not be present, so it is accepted when it appears but not required.
    if (payload.contains("asrCommitLatency")) expected.insert("asrCommitLatency");
    EXPECT_EQ(keysOf(payload), expected);
    EXPECT_EQ(payload["stopReason"], ostrel::rawValue(c.reason));
    if (c.leaveSource) {
      EXPECT_EQ(payload["leaveSource"], "tab-close");
    } else {
      EXPECT_TRUE(payload["leaveSource"].is_null());
    }
    EXPECT_EQ(payload["outcome"], "success");
    EXPECT_EQ(payload["diskAvailableBytes"], 987'654'321'000);
    // A tolerance is needed, as the reported length need not be exactly the second that was
    // recorded.
    EXPECT_NEAR(payload["durationSeconds"].get<double>(), 1.0, 0.2);
    if (c.extra.count("captureFailure")) { EXPECT_EQ(payload["captureFailure"]["hasMeetingCode"], true); }
    clock.advanceSeconds(400);
  }
  // An unknown free space is sent as -1.
  freeBytes.reset();
  startAndWait();
  record(1);
  stopAndWait(StopReason::manual);
  EXPECT_EQ(spooled("stop-outcome").back()["payload"]["diskAvailableBytes"], -1);
}

TEST_F(StopReportsTest, TheStopReportSetsThePanelNoticeOnlyWhenItHasOneAndTellsTheApplication) {
  std::vector<std::pair<StopNotification::Decision, std::string>> told;
  recorder->hooks.onStopReported = [&](const StopNotification::Decision& decision, const std::string& id) {
    told.emplace_back(decision, id);
  };
  // Connected before the first report, so that the count covers every change of the notices in
  // this test.
  testing::SignalCounter noticeChanges(&recorder->notices(), &RecorderNotices::changed);

  recorder->road().reportStop("A", "週次定例", StopReason::awayAutoStop, StopSaveOutcome::saved, std::string("A"),
                       std::string("T"));
  const std::string away = "無音・離席が続いたため「週次定例」の録音を停止し、保存しました。";
  EXPECT_EQ(recorder->notices().stopNotice(), away);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].second, "A");
  EXPECT_EQ(told[0].first.openRecordingID, "A");
  // The last two arguments of reportStop arrive in the decision as the recording to open and the
  // merge target.
  EXPECT_EQ(told[0].first.mergeTargetID, "T");

  // The same notice again is not announced again.
  recorder->road().reportStop("A", "週次定例", StopReason::awayAutoStop, StopSaveOutcome::saved, std::string("A"),
                       std::nullopt);
  // Still 1 after two reports: the repeated text sets off no second change, although the hook is
  // called again.
  EXPECT_EQ(noticeChanges.count(), 1);

  // A decision without a panel notice leaves the last one and still reaches the application.
  recorder->road().reportStop("B", "定例", StopReason::diskLow, StopSaveOutcome::saved, std::string("B"), std::nullopt);
  EXPECT_EQ(recorder->notices().stopNotice(), away);
  // Two entries for A and one for B. The repeated report reached the application even though its
  // notice was not announced again.
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2].second, "B");

  // No decision at all: nothing happens.
  recorder->road().reportStop("C", "定例", StopReason::manual, StopSaveOutcome::saved, std::string("C"), std::nullopt);
  // A manual stop that saved leaves both the list and the notice as they were.
  EXPECT_EQ(told.size(), 3u);
  EXPECT_EQ(recorder->notices().stopNotice(), away);
}

TEST_F(StopReportsTest, AnAutomaticStopOfAMeetingTheUserRecordsAgainIsSuspectedAndLeaveStopsPauseForTenMinutes) {
  testing::FakeMeetingRecorder meetingSide;
  platform::notify::FakeNotificationCenter notifications;
  auto leaveStop = std::make_shared<MeetLeaveStopController>(meetingSide, notifications, clock);
  // The recorder reaches the controller through this hook, which is how a new start can pause its
  // leave stops. The controller itself watches meetingSide, a fake separate from the recorder.
  recorder->hooks.meetLeaveStop = leaveStop;

  const std::string previous = recordMeeting(kMeetCode, StopReason::awayAutoStop);
  // A precondition: the suspicion compares meeting codes, so the first recording must have been
  // stored with its own.
  ASSERT_EQ(readRecordingMeta(previous)->meetMeetingCode, kMeetCode);
  clock.advanceSeconds(30);
  // Taken just before the new start, as the base for the times 599 and 601 further down.
  const platform::Date rejoined = clock.date();
  events = {meeting(kMeetCode)};
  startAndWait(StartOrigin::user, meeting(kMeetCode));
  ASSERT_EQ(recorder->phase(), RecorderPhase::recording);
  const std::string current = *recorder->currentID();

  EXPECT_EQ(recorder->notices().autoStopNotice(), kSuppressionText);
  const auto suspected = spooled("stop-false-positive-suspected");
  ASSERT_EQ(suspected.size(), 1u);
  // The event is filed under the recording that was stopped and not under the one that has just
  // begun.
  EXPECT_EQ(suspected[0]["recordingId"], previous);
  EXPECT_EQ(suspected[0]["meetingCode"], kMeetCode);
  const double gap = suspected[0]["payload"]["gapSeconds"].get<double>();
  // Thirty seconds were put on the clock between the stop and the new start. The upper bound of 32
  // leaves room for time that passes while stopping and starting.
  EXPECT_GE(gap, 30.0);
  EXPECT_LT(gap, 32.0);
  EXPECT_EQ(suspected[0]["payload"]["previousStopReason"], "awayAutoStop");
  EXPECT_EQ(keysOf(suspected[0]["payload"]),
            (std::set<std::string>{"previousRecordingId", "gapSeconds", "previousStopReason"}));

  // The leave stop of that meeting waits until ten minutes after the new start.
  meetingSide.startRecording(current, std::string(kMeetCode));
  clock.setWall(rejoined.addingSeconds(599));
  leaveStop->handleLeave(kMeetCode, MeetLeaveSource::leaveClick);
  EXPECT_FALSE(leaveStop->isCounting());
  // Ten minutes are 600 s, so 599 falls within the pause and 601 after it. The same leave that was
  // ignored before now starts the countdown.
  clock.setWall(rejoined.addingSeconds(601));
  leaveStop->handleLeave(kMeetCode, MeetLeaveSource::leaveClick);
  EXPECT_TRUE(leaveStop->isCounting());
  // The countdown is ended by hand, and the recording is then stopped as a manual stop.
  leaveStop->cancelCountdown(false);
  stopAndWait(StopReason::manual);
  // Still the one event from the new start; stopping by hand adds none.
  EXPECT_EQ(spooled("stop-false-positive-suspected").size(), 1u);
}

TEST_F(StopReportsTest, OnlyAnAutomaticStopOfTheSameMeetingIsSuspected) {
  struct Case {
    StopReason previousReason;
    const char* nextCode;
    bool suspected;
  };
  const Case cases[] = {
      {StopReason::meetLeave, kMeetCode, true},
      {StopReason::manual, kMeetCode, false},
      {StopReason::awayAutoStop, "xyz-wxyz-xyz", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ostrel::rawValue(c.previousReason)) + " then " + c.nextCode);
    // The notice would otherwise last from one case to the next, and the first case sets it.
    recorder->notices().setAutoStopNotice(std::nullopt);
    const auto before = spooled("stop-false-positive-suspected").size();
    recordMeeting(kMeetCode, c.previousReason);
    clock.advanceSeconds(20);
    // The calendar now holds the next meeting alone, so the start cannot be linked to the previous
    // one.
    events = {meeting(c.nextCode)};
    startAndWait(StartOrigin::user, meeting(c.nextCode));
    EXPECT_EQ(spooled("stop-false-positive-suspected").size(), before + (c.suspected ? 1 : 0));
    // The notice and the event go together: a case has both or neither.
    EXPECT_EQ(recorder->notices().autoStopNotice().has_value(), c.suspected);
    record(1);
    stopAndWait(StopReason::manual);
    clock.advanceSeconds(400);
  }
}

}  // namespace
}  // namespace ostrel
