/*
 * Tests the verdict on a planned continuation, merge or abandon, first as a pure rule over mode,
 * origin and evidence, then with its effects on the recorder. The effects are reached by calling
 * the judgement directly with its dependencies, not through the recorder's hand-over. An abandoned
 * plan is removed from memory and file and leaves a notice, while a merged one stays in place.
 * Both verdicts are kept on the recorder and written as one telemetry line.
 */
#include "session/finishing/continuation_judgement.h"

#include <gtest/gtest.h>

#include "platform/notify/notification_center.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/shared/continuation_detector.h"
#include "session/tests/publishing_test_support.h"

namespace ostrel {
namespace {

using ContinuationJudgement::Decision;
using ContinuationJudgement::Evidence;
using Mode = ContinuationMode;
using Verdict = ContinuationVerdict;

// A confirmed plan merges whatever the evidence. A provisional one needs a caption or an audible
// speaker, and is abandoned all the same if the user left before the start or the meeting code
// switched. Under the mode off the origin decides: "auto" is judged as provisional, anything else
// as confirmed.
TEST(ContinuationJudgementRule, ModeOriginAndEvidenceGiveTheVerdict) {
  const Evidence none{};
  const Evidence caption{true, false, false, false};
  const Evidence audible{false, true, false, false};
  // Both signs in favour are set here and in the next one, so that only the third or fourth flag
  // can turn the verdict to abandon.
  const Evidence leftEarly{true, true, true, false};
  const Evidence switched{true, true, false, true};
  const std::optional<std::string> automatic("auto"), user("user"), absent;
  const struct {
    Mode mode;
    std::optional<std::string> origin;
    Evidence evidence;
    Decision expected;
  } cases[] = {
      {Mode::confirmed, automatic, none, {Verdict::merge, Mode::confirmed}},
      {Mode::confirmed, absent, leftEarly, {Verdict::merge, Mode::confirmed}},
      {Mode::provisional, user, none, {Verdict::abandon, Mode::provisional}},
      {Mode::provisional, user, caption, {Verdict::merge, Mode::provisional}},
      {Mode::provisional, absent, audible, {Verdict::merge, Mode::provisional}},
      {Mode::provisional, absent, leftEarly, {Verdict::abandon, Mode::provisional}},
      {Mode::provisional, absent, switched, {Verdict::abandon, Mode::provisional}},
      {Mode::off, automatic, none, {Verdict::abandon, Mode::provisional}},
      {Mode::off, automatic, audible, {Verdict::merge, Mode::provisional}},
      {Mode::off, std::optional<std::string>("Auto"), none, {Verdict::merge, Mode::confirmed}},
      {Mode::off, user, switched, {Verdict::merge, Mode::confirmed}},
      {Mode::off, absent, none, {Verdict::merge, Mode::confirmed}},
  };
  for (const auto& c : cases) {
    // The four flags print as digits in the order of the struct, so a failure with the evidence of
    // leaving early ends in 1110.
    SCOPED_TRACE(::testing::Message() << int(c.mode) << " " << c.origin.value_or("-") << " " << c.evidence.captionSeen
                                    << c.evidence.speakerEverAudible << c.evidence.leftBeforeStart
                                    << c.evidence.meetCodeSwitched);
    EXPECT_EQ(ContinuationJudgement::decide(c.mode, c.origin, c.evidence), c.expected);
  }
}

class ContinuationJudgementTest : public testing::PublishingTest {
 protected:
  // With the origin the source's record holds, as the stop hands it over.
  void judge(const std::string& source, bool speakerEverAudible) {
    const auto meta = readRecordingMeta(source);
    // A source without a record is judged with no origin, the same as a record that holds none.
    QCoro::waitFor(ContinuationJudgement::judgeContinuation(
        {recorder->continuation(), *recorder, clock, *publishing, notifications, recorder.get()}, source,
        speakerEverAudible, meta ? meta->continuationOrigin : std::nullopt));
  }
  std::size_t verdictLines() {
    // Telemetry is written on the spool's own strand, so waiting for it here keeps a line still in
    // the queue from being missed.
    recorder->telemetry().spoolStore->strand().sync();
    std::size_t count = 0;
    for (const auto& line : recorder->telemetry().spoolStore->readLines()) {
      if (line.find("\"continuation-verdict\"") != std::string::npos) ++count;
    }
    return count;
  }

  platform::notify::FakeNotificationCenter notifications;
  const std::string source = folderID(2), target = folderID(1);
};

TEST_F(ContinuationJudgementTest, WithoutAPlanNothingIsJudged) {
  writeMeta(source);
  // The counter is shared by the process and other tests move it, so it is compared with its value
  // before the call and not with a fixed number.
  const auto generation = provisionalNotificationGeneration;
  judge(source, true);
  EXPECT_FALSE(recorder->continuation().lastContinuationVerdict());
  EXPECT_EQ(verdictLines(), 0u);
  EXPECT_TRUE(notifications.removedPending().empty());
  EXPECT_EQ(provisionalNotificationGeneration, generation);
}

// The origin "auto" and silence on every sign give abandon. The candidate names the plan's target,
// so it is cleared too and the mode falls back to off.
TEST_F(ContinuationJudgementTest, AnAutomaticPlanWithoutEvidenceIsAbandonedWithTheNotice) {
  writeMeta(source);
  writeMeta(target);
  publishing->setContinuationPlan(source, target, "auto");
  publishing->suppressBackend(source);
  recorder->continuation().setContinuationCandidate(ContinuationCandidate{target, "前", now, std::nullopt, false});
  recorder->continuation().setContinuationMode(Mode::provisional);
  const auto generation = provisionalNotificationGeneration;

  judge(source, false);
  const auto& record = recorder->continuation().lastContinuationVerdict();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->verdict, Verdict::abandon);
  EXPECT_EQ(record->mode, Mode::provisional);
  EXPECT_EQ(record->targetID, target);
  EXPECT_EQ(record->sourceID, source);
  EXPECT_EQ(record->origin, "auto");
  // Compared for equality, so the clock must not move between the verdict and this line.
  EXPECT_EQ(record->at, clock.date());
  EXPECT_EQ(verdictLines(), 1u);
  // Raising the generation stops a provisional notification that is requested but not yet posted;
  // the two removals below deal with one that is pending or already delivered.
  EXPECT_EQ(provisionalNotificationGeneration, generation + 1);
  EXPECT_EQ(notifications.removedPending(), std::vector<std::string>{ContinuationDetector::kProvisionalRequestIdentifier});
  EXPECT_EQ(notifications.removedDelivered(),
            std::vector<std::string>{ContinuationDetector::kProvisionalRequestIdentifier});

  // Given up: the plan is gone from memory and the file, the source's backend work runs again.
  EXPECT_TRUE(recorder->continuation().continuationPlans().empty());
  EXPECT_FALSE(readRecordingMeta(source)->continuationTargetID);
  EXPECT_EQ(recorder->marks().backendSuppressedIDs().count(source), 0u);
  EXPECT_FALSE(recorder->continuation().continuationCandidate());
  EXPECT_EQ(recorder->continuation().continuationMode(), Mode::off);
  EXPECT_EQ(recorder->notices().continuationNotice(), std::string(ContinuationJudgement::kAbandonNotice));
}

// The mode was never set to confirmed, yet the verdict reports it as confirmed, because the mode
// off with the origin "user" is judged that way.
TEST_F(ContinuationJudgementTest, APlanJoinedByTheUserIsMergedUnderTheModeOff) {
  writeMeta(source);
  publishing->setContinuationPlan(source, target, "user");
  recorder->continuation().setLeftBeforeStart(true);  // counts only for provisional plans

  judge(source, false);
  ASSERT_TRUE(recorder->continuation().lastContinuationVerdict());
  EXPECT_EQ(recorder->continuation().lastContinuationVerdict()->verdict, Verdict::merge);
  EXPECT_EQ(recorder->continuation().lastContinuationVerdict()->mode, Mode::confirmed);
  // Evidence that had no say in the verdict is still recorded with it.
  EXPECT_TRUE(recorder->continuation().lastContinuationVerdict()->leftBeforeStart);
  // The plan has to survive a merge verdict, as it still says which recording to merge into.
  EXPECT_EQ(recorder->continuation().continuationPlans().at(source), target);
  EXPECT_FALSE(recorder->notices().continuationNotice());
  EXPECT_EQ(verdictLines(), 1u);
}

}  // namespace
}  // namespace ostrel
