/*
 * Tests how an earlier recording is picked as the one a new recording may continue, which texts
 * and actions the row shows in each mode, and when the provisional notification is posted. The
 * picking is driven with plain values around one fixed start time. The notification is posted from
 * a task, so those checks run the event loop first, and they depend on a generation counter shared
 * by the whole process.
 */
#include "session/shared/continuation_detector.h"

#include <gtest/gtest.h>

#include "platform/notify/notification_center.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using platform::Date;
using Previous = ContinuationDetector::PreviousRecording;

const Date kStart = Date::fromReferenceSeconds(800000000);

// A recording of 600 s that ended `gap` seconds before the new start.
Previous endedBefore(std::string id, double gap, RecordingStatus status = RecordingStatus::recorded,
                     std::optional<std::string> code = std::nullopt) {
  // The start is set back by the gap plus the 600 s of length, so the end falls exactly on the
  // gap: for a gap of 100 the recording runs from 700 s to 100 s before the new start.
  return {id, "会議 " + id, kStart.addingSeconds(-gap - 600), 600, status, std::move(code)};
}

TEST(ContinuationDetector, AcceptsGapsFromZeroToFiveMinutes) {
  struct Case {
    double gap;
    bool candidate;
  };
  // Both ends of the range belong to it. A gap of -1 is a recording that ended one second after
  // the new one started, which cannot be continued.
  for (const Case c : {Case{0, true}, Case{300, true}, Case{300.5, false}, Case{-1, false}}) {
    EXPECT_EQ(ContinuationDetector::findCandidate({endedBefore("a", c.gap)}, kStart, std::nullopt).has_value(),
              c.candidate)
        << c.gap;
  }
}

TEST(ContinuationDetector, TheLatestEndWinsAndIneligibleStatusesAreSkipped) {
  // "late" started earlier but ran longer, so it ended later.
  Previous early = endedBefore("early", 100);
  // It starts 3600 s before the new recording and runs 3580 s, so it ends 20 s before it, against
  // 100 s for the early one.
  Previous late{"late", "長い会議", kStart.addingSeconds(-3600), 3600 - 20, RecordingStatus::summarized, "abc-defg-hij"};
  std::vector<Previous> previous{early, late};
  for (RecordingStatus status : {RecordingStatus::failed, RecordingStatus::needsRepair, RecordingStatus::recording,
                                 RecordingStatus::finalizing}) {
    // These end 1 s before the new start and would win on time alone, so only their status can
    // keep them out.
    previous.push_back(endedBefore("skipped", 1, status));
  }
  const auto candidate = ContinuationDetector::findCandidate(previous, kStart, "abc-defg-hij");
  ASSERT_TRUE(candidate.has_value());
  EXPECT_EQ(candidate->recordingID, "late");
  EXPECT_EQ(candidate->title, "長い会議");
  EXPECT_EQ(candidate->endedAt, kStart.addingSeconds(-20));
  EXPECT_TRUE(candidate->meetCodeMatches);

  // Equal ends: the first entry wins.
  const auto tie =
      ContinuationDetector::findCandidate({endedBefore("first", 10), endedBefore("second", 10)}, kStart, std::nullopt);
  // A later entry has to end strictly later to take the place of an earlier one, so the order of
  // the input settles ties.
  EXPECT_EQ(tie->recordingID, "first");
}

TEST(ContinuationDetector, MeetCodesMatchOnlyWhenBothArePresentAndEqual) {
  struct Case {
    std::optional<std::string> previous;
    std::optional<std::string> current;
    bool matches;
  };
  // Two absent codes are no match, although the two optionals compare equal.
  const std::vector<Case> cases = {{std::nullopt, std::nullopt, false},
                                   {"abc", std::nullopt, false},
                                   {std::nullopt, "abc", false},
                                   {"abc", "xyz", false},
                                   {"abc", "abc", true}};
  for (const Case& c : cases) {
    const auto candidate = ContinuationDetector::findCandidate(
        {endedBefore("a", 5, RecordingStatus::transcribed, c.previous)}, kStart, c.current);
    // A mismatch does not rule the recording out; it only leaves the flag unset.
    ASSERT_TRUE(candidate.has_value());
    EXPECT_EQ(candidate->meetCodeMatches, c.matches);
  }
}

TEST(ContinuationRowContent, EachModeHasItsTextsAndActions) {
  using Action = ContinuationRowContent::Action;
  // The end time given to the constructor appears only in the title of this mode; the other two
  // leave it out.
  const ContinuationRowContent off(ContinuationMode::off, "14:05");
  EXPECT_EQ(off.title, "前回の録音（14:05 終了）の続きですか？");
  EXPECT_FALSE(off.subtitle.has_value());
  EXPECT_EQ(off.actions, std::vector<Action>{Action::join});

  const ContinuationRowContent provisional(ContinuationMode::provisional, "14:05");
  EXPECT_EQ(provisional.title, "前回の続きかもしれません");
  EXPECT_EQ(provisional.subtitle, "Meet への参加を確認できたら停止後にまとめます");
  // The order counts, as the vectors are compared element by element.
  EXPECT_EQ(provisional.actions, (std::vector<Action>{Action::solo, Action::join}));

  const ContinuationRowContent confirmed(ContinuationMode::confirmed, "14:05");
  EXPECT_EQ(confirmed.title, "前回の続きとして記録中");
  EXPECT_EQ(confirmed.subtitle, "停止後に1つの記録にまとめます");
  EXPECT_EQ(confirmed.actions, std::vector<Action>{Action::solo});
}

TEST(ContinuationDetector, TheProvisionalNotificationIsPostedOnlyUnderItsGenerationAndWhenAllowed) {
  using platform::notify::AuthorizationStatus;
  platform::notify::FakeNotificationCenter center;

  ContinuationDetector::postProvisionalNotification(AuthorizationStatus::authorized,
                                                    provisionalNotificationGeneration, "09:05", center);
  // Posting happens in a task, so nothing can have been added before the loop has run.
  platform::testing::runUntilIdle();
  ASSERT_EQ(center.added().size(), 1u);
  const auto& posted = center.added()[0];
  EXPECT_EQ(posted.identifier, "ostrel.continuation.provisional");
  EXPECT_EQ(posted.title, "前回の続きかもしれません");
  EXPECT_EQ(posted.body, "前回の録音（09:05 終了）の続きかもしれません。");
  EXPECT_EQ(posted.categoryIdentifier, "OSTREL_CONTINUATION");
  EXPECT_TRUE(posted.sound);

  // Requested, then declined before the request's task runs.
  ContinuationDetector::postProvisionalNotification(AuthorizationStatus::provisional,
                                                    provisionalNotificationGeneration, "09:05", center);
  // The request above still carries the earlier number, so when its task runs the two differ and
  // nothing is posted.
  ++provisionalNotificationGeneration;
  platform::testing::runUntilIdle();
  EXPECT_EQ(center.added().size(), 1u);

  // The generation passed is the current one, so the denied status alone stops this request.
  ContinuationDetector::postProvisionalNotification(AuthorizationStatus::denied, provisionalNotificationGeneration,
                                                    "09:05", center);
  platform::testing::runUntilIdle();
  EXPECT_EQ(center.added().size(), 1u);
}

}  // namespace
}  // namespace ostrel
