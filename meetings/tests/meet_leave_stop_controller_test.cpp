/*
 * Runs the leave controller against a fake recorder, a fake notification center and a manual
 * clock. A leave starts the count, ticks() moves time on, and the tests then look at the
 * recorder's stops and countdown and at the notices added or removed. They cover the full count to
 * a stop, the cases that end in a notice, and what cancels, ignores or suppresses a leave. Nothing
 * waits for real time, so each outcome is tied to an exact tick.
 */
#include "meetings/controllers/meet_leave_stop_controller.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "meetings/tests/fake_meeting_recorder.h"
#include "platform/clock/manual_clock.h"
#include "platform/notify/notification_center.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using testing::FakeMeetingRecorder;
const std::string kMeetLeaveStopControllerCode = "abc-defg-hij";
const char* kID = MeetLeaveStopController::kNotificationID;

class MeetLeaveStopControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::pumpPostedEvents(clock);
    recorder.startRecording("rec-1", kMeetLeaveStopControllerCode);
    // A far end that has been heard is a condition for stopping; without it the count would end in
    // a notice.
    recorder.activity.speakerEverAudible = true;
    recorder.activity.speakerThreshold = 0.01f;
  }
  // Goes second by second, as one jump of n seconds would not show on which tick something
  // happened. The audio position moves before the clock, so work triggered by the clock already
  // sees the new second, and that work is finished before the next step.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      recorder.activity.currentAudioSeconds += 1;
      clock.advanceSeconds(1);
      platform::testing::runUntilIdle();
    }
  }
  // Counts over the fixture's whole life, so a test with several rounds compares against an
  // earlier count.
  int removals() const {
    return int(std::count(notifications.removedDelivered().begin(), notifications.removedDelivered().end(), kID));
  }

  platform::ManualClock clock;
  FakeMeetingRecorder recorder;
  platform::notify::FakeNotificationCenter notifications;
  // Declared last because it holds on to the three objects above: it is built after them and
  // destroyed before them.
  MeetLeaveStopController controller{recorder, notifications, clock};
};

TEST_F(MeetLeaveStopControllerTest, APostCallScreenStopsOnTheTwentyFifthTickAfterCountingTenToOne) {
  controller.handleLeave(kMeetLeaveStopControllerCode, MeetLeaveSource::postCallScreen);
  // One tick short of the announcement, so notice and countdown must both still be absent.
  ticks(14);
  EXPECT_TRUE(notifications.added().empty());
  EXPECT_FALSE(recorder.countdown);
  ticks(1);
  ASSERT_EQ(notifications.added().size(), 1u);
  const auto& notice = notifications.added()[0];
  EXPECT_EQ(notice.identifier, kID);
  EXPECT_EQ(notice.title, "会議を退出しました");
  EXPECT_EQ(notice.body, "10秒後に録音を停止します。");
  EXPECT_EQ(notice.categoryIdentifier, "OSTREL_MEETLEAVE");
  ticks(9);
  EXPECT_TRUE(recorder.stops.empty());
  ticks(1);
  ASSERT_EQ(recorder.stops.size(), 1u);
  EXPECT_EQ(recorder.stops[0], std::make_pair(StopReason::meetLeave, std::optional(MeetLeaveSource::postCallScreen)));
  EXPECT_EQ(recorder.eagerPublishIDs, std::set<std::string>{"rec-1"});
  // The closing nullopt matters: the countdown is taken away at the stop and does not stay at 1.
  EXPECT_EQ(recorder.countdownHistory,
            (std::vector<std::optional<int>>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, std::nullopt}));
  EXPECT_EQ(removals(), 1);
  EXPECT_FALSE(controller.isCounting());
  // Ticks after the stop must not stop the recording a second time.
  ticks(3);
  EXPECT_EQ(recorder.stops.size(), 1u);
}

TEST_F(MeetLeaveStopControllerTest, AWeakReportOrASilentFarEndOnlyTellsTheUser) {
  for (const bool weak : {true, false}) {
    notifications.removeDeliveredNotifications({});
    recorder.stops.clear();
    // Evaluates to the value of weak. In the first round the far end was heard and the weak source
    // alone prevents the stop; in the second the source is strong and the silent far end prevents
    // it.
    recorder.activity.speakerEverAudible = !weak ? false : true;
    controller.reset();
    controller.handleLeave(kMeetLeaveStopControllerCode, weak ? MeetLeaveSource::tabClose : MeetLeaveSource::postCallScreen);
    // Taken after handleLeave, so only removals during the 25 ticks would make a difference.
    const int removedBefore = removals();
    ticks(25);
    EXPECT_TRUE(recorder.stops.empty()) << weak;
    ASSERT_NE(notifications.find(kID), nullptr);
    EXPECT_EQ(notifications.find(kID)->body, "録音は続いています。必要なら停止してください。");
    EXPECT_EQ(removals(), removedBefore) << "the notice stays";
    EXPECT_FALSE(controller.isCounting());
  }
}

// Three leaves that must not start a count: one with another meeting's code, one for a recording
// the user chose to keep, and one while nothing is being recorded.
TEST_F(MeetLeaveStopControllerTest, LeavesThatDoNotBelongToTheRecordingAreIgnored) {
  controller.handleLeave("zzz-yyyy-xxx", MeetLeaveSource::postCallScreen);
  EXPECT_FALSE(controller.isCounting());
  controller.setKeptRecordingID("rec-1");
  controller.handleLeave(kMeetLeaveStopControllerCode, MeetLeaveSource::postCallScreen);
  EXPECT_FALSE(controller.isCounting());
  controller.reset();
  recorder.stopRecording();
  controller.handleLeave(kMeetLeaveStopControllerCode, MeetLeaveSource::postCallScreen);
  EXPECT_FALSE(controller.isCounting());
}

TEST_F(MeetLeaveStopControllerTest, AJoinOfTheCountedCodeCancelsAndRemovesTheNotice) {
  controller.handleLeave(kMeetLeaveStopControllerCode, MeetLeaveSource::postCallScreen);
  // One tick past the announcement on tick 15, so there is a notice to remove and a countdown to
  // clear.
  ticks(16);
  controller.handleJoin("zzz-yyyy-xxx");
  EXPECT_TRUE(controller.isCounting());
  controller.handleJoin(kMeetLeaveStopControllerCode);
  EXPECT_FALSE(controller.isCounting());
  EXPECT_EQ(removals(), 1);
  EXPECT_FALSE(recorder.countdown);
  // 16 + 15 = 31 ticks, well past the 25th on which the cancelled count would have stopped the
  // recording.
  ticks(15);
  EXPECT_TRUE(recorder.stops.empty());
}

TEST_F(MeetLeaveStopControllerTest, SpeechAfterALeaveClickCancelsSilently) {
  controller.handleLeave(kMeetLeaveStopControllerCode, MeetLeaveSource::leaveClick);
  ticks(1);
  // Places the end of speech one second after the click. The count is far from tick 15, so no
  // notice was ever added, yet the controller still asks once for its removal.
  recorder.activity.lastMicSpeechEndSeconds = recorder.activity.currentAudioSeconds;
  ticks(1);
  EXPECT_FALSE(controller.isCounting());
  EXPECT_TRUE(notifications.added().empty());
  EXPECT_EQ(removals(), 1);
}

TEST_F(MeetLeaveStopControllerTest, AStoppedOrNewRecordingEndsTheCountAtTheNextTick) {
  controller.handleLeave(kMeetLeaveStopControllerCode, MeetLeaveSource::postCallScreen);
  ticks(3);
  // The new recording has the same code, so the changed recording ID must be what ends the count.
  // It is noticed on the next tick, not at the moment of the switch.
  recorder.startRecording("rec-2", kMeetLeaveStopControllerCode);
  ticks(1);
  EXPECT_FALSE(controller.isCounting());
  EXPECT_EQ(removals(), 1);
  ticks(30);
  EXPECT_TRUE(recorder.stops.empty());
}

TEST_F(MeetLeaveStopControllerTest, ASuppressedCodeOnlySetsTheNoticeUntilTheWindowEnds) {
  controller.armLeaveSuppression(kMeetLeaveStopControllerCode, clock.date().addingSeconds(600));
  controller.handleLeave(kMeetLeaveStopControllerCode, MeetLeaveSource::postCallScreen);
  EXPECT_FALSE(controller.isCounting());
  EXPECT_EQ(recorder.stopNotice, MeetLeaveStopController::kSuppressionNotice);
  // Lands exactly on the end of the window, which no longer suppresses: the same leave now starts
  // a count and clears the notice set before.
  clock.advanceSeconds(600);
  controller.handleLeave(kMeetLeaveStopControllerCode, MeetLeaveSource::postCallScreen);
  EXPECT_TRUE(controller.isCounting());
  EXPECT_FALSE(recorder.stopNotice);
}

}  // namespace
}  // namespace ostrel
