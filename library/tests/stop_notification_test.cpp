/*
 * Checks the two steps that tell the user about a stopped recording: decide turns a reason and an
 * outcome into an optional Decision, and post hands that to a notification center if the
 * authorization allows it. The decision tests mostly go through a local decide that fixes both
 * ids, so a result depends on reason, outcome and title. The posting tests give a new
 * FakeNotificationCenter to each post and run the event loop until idle before they look at it.
 */
#include <gtest/gtest.h>

#include "library/stop_notification.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using Decision = StopNotification::Decision;
using platform::notify::AuthorizationStatus;
using platform::notify::FakeNotificationCenter;
using Outcome = StopSaveOutcome;
using Reason = StopReason;

// These two come back in a Decision when there is a recording to open, and post passes them on in
// userInfo as recordingID and mergeTargetID.
const std::optional<std::string> kOpen = "20250601-090000-AAAA";
const std::optional<std::string> kStopNotificationTarget = "20250601-080000-BBBB";

std::optional<Decision> decide(Reason reason, Outcome outcome, const std::string& title = "定例") {
  return StopNotification::decide(reason, outcome, title, kOpen, kStopNotificationTarget);
}

TEST(StopNotification, WhoIsToldAtAll) {
  // The outcomes are listed by hand, so a new one is not covered until it is added here.
  const Outcome all[] = {Outcome::saved,  Outcome::preserved, Outcome::incomplete,
                         Outcome::failed, Outcome::empty,     Outcome::keptAfterWriteError};
  for (auto outcome : all) {
    EXPECT_FALSE(decide(Reason::appQuit, outcome));
    EXPECT_FALSE(decide(Reason::debug, outcome));
    // For these three reasons a normal save needs no message, and neither does an empty recording.
    // The other four of the six outcomes are told.
    for (auto reason : {Reason::manual, Reason::split, Reason::notification}) {
      bool told = outcome == Outcome::preserved || outcome == Outcome::incomplete || outcome == Outcome::failed ||
                  outcome == Outcome::keptAfterWriteError;
      EXPECT_EQ(decide(reason, outcome).has_value(), told) << rawValue(reason) << " " << int(outcome);
    }
    // These stops are told whatever the outcome, even when nothing was recorded.
    for (auto reason : {Reason::awayAutoStop, Reason::meetLeave, Reason::captureFailure, Reason::diskLow}) {
      EXPECT_TRUE(decide(reason, outcome)) << rawValue(reason) << " " << int(outcome);
    }
  }
}

TEST(StopNotification, Contents) {
  const std::string diskSaved = "ディスク残量が少ないため録音を停止し、そこまでの音声を保存しました。";
  const std::string away = "無音・離席が続いたため「定例」の録音を停止し、保存しました。";
  const std::string meeting = "会議の終了を検知したため「定例」の録音を停止し、保存しました。";
  const std::string device = "録音デバイスの切り替えに失敗したため録音を終了しました。そこまでの音声は保存されています。";
  const std::string incomplete = "録音の保存が完了しませんでした。次回起動時に復旧を試みます。";
  const std::string diskFailed = "ディスク残量が少ないため録音を停止しましたが、音声を保存できませんでした。";
  const std::string empty = "録音が停止しましたが、音声が記録されていませんでした。";
  struct Case {
    Reason reason;
    Outcome outcome;
    Decision decision;
  };
  // The outcome can override the reason: preserved gives the disk text for manual and meetLeave
  // alike. For diskLow, failed and empty share one text, while empty after awayAutoStop or
  // captureFailure has its own. Both ids are present for saved, preserved and keptAfterWriteError
  // and absent for the rest. The last value repeats the body in the first three rows and is empty
  // in the others.
  const Case cases[] = {
      {Reason::awayAutoStop, Outcome::saved, {"録音を自動停止しました", away, false, kOpen, kStopNotificationTarget, away}},
      {Reason::meetLeave, Outcome::saved, {"録音を自動停止しました", meeting, false, kOpen, kStopNotificationTarget, meeting}},
      {Reason::captureFailure, Outcome::saved, {"録音が停止しました", device, true, kOpen, kStopNotificationTarget, device}},
      {Reason::diskLow, Outcome::saved, {"録音が停止しました", diskSaved, true, kOpen, kStopNotificationTarget, {}}},
      {Reason::manual, Outcome::preserved, {"録音が停止しました", diskSaved, true, kOpen, kStopNotificationTarget, {}}},
      {Reason::meetLeave, Outcome::preserved, {"録音が停止しました", diskSaved, true, kOpen, kStopNotificationTarget, {}}},
      {Reason::manual, Outcome::keptAfterWriteError,
       {"録音を途中まで保存しました", "「定例」の録音中に書き込みエラーが起きたため、そこまでの音声を保存しました。", true, kOpen,
        kStopNotificationTarget, {}}},
      {Reason::split, Outcome::incomplete, {"録音を保存できませんでした", incomplete, true, {}, {}, {}}},
      {Reason::diskLow, Outcome::failed, {"録音を保存できませんでした", diskFailed, true, {}, {}, {}}},
      {Reason::diskLow, Outcome::empty, {"録音を保存できませんでした", diskFailed, true, {}, {}, {}}},
      {Reason::notification, Outcome::failed,
       {"録音を保存できませんでした", "「定例」の録音の保存に失敗しました。", true, {}, {}, {}}},
      {Reason::awayAutoStop, Outcome::empty, {"録音できませんでした", empty, true, {}, {}, {}}},
      {Reason::captureFailure, Outcome::empty, {"録音できませんでした", empty, true, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.reason, c.outcome), c.decision) << rawValue(c.reason) << " " << int(c.outcome);
  }
  // An empty title leaves the quotation marks standing with nothing between them.
  EXPECT_EQ(decide(Reason::meetLeave, Outcome::saved, "")->body,
            "会議の終了を検知したため「」の録音を停止し、保存しました。");
  EXPECT_EQ(StopNotification::decide(Reason::awayAutoStop, Outcome::saved, "定例", std::nullopt, std::nullopt)->openRecordingID,
            std::nullopt);
}

TEST(StopNotification, PostsOnlyWhenAllowed) {
  auto decision = *decide(Reason::awayAutoStop, Outcome::saved);
  for (auto status : {AuthorizationStatus::notDetermined, AuthorizationStatus::denied, AuthorizationStatus::ephemeral}) {
    FakeNotificationCenter center;
    StopNotification::post(status, decision, "20250601-090000-AAAA", center);
    ASSERT_TRUE(platform::testing::runUntilIdle());
    EXPECT_TRUE(center.added().empty());
    // A refused post must not withdraw the older prompts either, so both lists stay empty.
    EXPECT_TRUE(center.removedDelivered().empty());
  }
  FakeNotificationCenter center;
  // Provisional authorization is enough to post, unlike ephemeral in the loop above.
  StopNotification::post(AuthorizationStatus::provisional, decision, "20250601-090000-AAAA", center);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  ASSERT_EQ(center.added().size(), 1u);
}

TEST(StopNotification, DeliversWithIdentifierCategoryAndUserInfo) {
  FakeNotificationCenter center;
  auto decision = *decide(Reason::awayAutoStop, Outcome::saved);
  // This id ends in CCCC while the decision carries the AAAA one. That shows the request's
  // identifier comes from post's argument and recordingID from the decision.
  StopNotification::post(AuthorizationStatus::authorized, decision, "20250601-090000-CCCC", center);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  // The same three prompts are withdrawn both as pending and as delivered, and the vector
  // comparison makes their order count.
  const std::vector<std::string> obsolete{"ostrel.autostop", "ostrel.meetleave", "ostrel.meetingend"};
  EXPECT_EQ(center.removedPending(), obsolete);
  EXPECT_EQ(center.removedDelivered(), obsolete);
  ASSERT_EQ(center.added().size(), 1u);
  const auto& request = center.added()[0];
  EXPECT_EQ(request.identifier, "ostrel.recording.stopped.20250601-090000-CCCC");
  EXPECT_EQ(request.categoryIdentifier, "OSTREL_STOPPED");
  EXPECT_EQ(request.title, decision.title);
  EXPECT_EQ(request.body, decision.body);
  EXPECT_FALSE(request.sound);
  EXPECT_EQ(request.userInfo, (platform::json::Json{{"recordingID", *kOpen}, {"mergeTargetID", *kStopNotificationTarget}}));

  FakeNotificationCenter second;
  StopNotification::post(AuthorizationStatus::authorized, *decide(Reason::split, Outcome::incomplete),
                         "20250601-090000-CCCC", second);
  ASSERT_TRUE(platform::testing::runUntilIdle());
  ASSERT_EQ(second.added().size(), 1u);
  EXPECT_TRUE(second.added()[0].sound);
  // A decision without ids must give an empty object, which does not compare equal to a JSON null
  // or to keys that hold null.
  EXPECT_EQ(second.added()[0].userInfo, platform::json::Json::object());
}

}  // namespace
}  // namespace ostrel
