/*
 * Tests giving up a planned continuation: the plan goes from memory and from the source's record,
 * the backend suppression of both recordings is lifted, and the target gets one release run. The
 * recorder's calls reach that work through a hand-over object the fixture attaches, so one test
 * drops it and finds the plan untouched. Effects are read back from the stored record, the
 * recorder's marks, the log and the outcomes collected by the publishing steps.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/concurrency/completion.h"
#include "platform/notify/notification_center.h"
#include "platform/qt/awaitables.h"
#include "session/finishing/continuation_judgement.h"
#include "session/finishing/recorder_continuation_handling.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/shared/continuation_detector.h"
#include "session/tests/publishing_test_support.h"

namespace ostrel {
namespace {

using Mode = ContinuationMode;
using Reason = DocumentOutcomeTelemetry::Reason;

// The recorder with its continuation hand-over attached, over publishing and the fake backend.
class ContinuationAbandonTest : public testing::PublishingTest {
 protected:
  // The base goes first because the recorder and publishing used here come from it. Both records
  // are written before the plan is set, since the plan's target and origin are also kept in the
  // source's record, which the tests read back.
  void SetUp() override {
    PublishingTest::SetUp();
    handling = std::make_unique<RecorderContinuationHandling>(
        recorder->continuation().handling,
        ContinuationJudgement::Dependencies{recorder->continuation(), *recorder, clock, *publishing, notifications,
                                            recorder.get()});
    writeMeta(source);
    writeMeta(target);
    publishing->setContinuationPlan(source, target, "auto");
    publishing->suppressBackend(source);
    publishing->suppressBackend(target);
  }
  // The hand-over was built over the recorder, the clock and publishing, so it goes before the
  // base takes those down.
  void TearDown() override {
    handling.reset();
    PublishingTest::TearDown();
  }

  std::size_t abandonLines() const {
    std::size_t count = 0;
    for (const auto& record : logs->records()) {
      // Searching backwards from position 0 can only match at the start of the message, so a line
      // that mentions the phrase further on is not counted.
      if (record.category == "BackendSuppress" && record.message.rfind("continuation abandoned", 0) == 0) ++count;
    }
    return count;
  }
  // Release runs of the target end without a summary: one outcome record each.
  std::size_t releases() const {
    std::size_t count = 0;
    for (const auto& outcome : steps.outcomes) {
      if (outcome.recordingID == target && outcome.reason == Reason::summaryMissing) ++count;
    }
    return count;
  }

  platform::notify::FakeNotificationCenter notifications;
  std::unique_ptr<RecorderContinuationHandling> handling;
  // A plan is keyed by the source, the recording that continues, and its value is the target, the
  // one being continued.
  const std::string source = folderID(2), target = folderID(1);
};

TEST_F(ContinuationAbandonTest, GivingUpTwiceClearsAndReleasesOnce) {
  QCoro::waitFor(recorder->continuation().abandonContinuation(source, "empty transcript"));
  EXPECT_TRUE(recorder->continuation().continuationPlans().empty());
  EXPECT_FALSE(readRecordingMeta(source)->continuationTargetID);
  EXPECT_FALSE(readRecordingMeta(source)->continuationOrigin);
  EXPECT_EQ(recorder->marks().backendSuppressedIDs(), std::set<std::string>{});
  EXPECT_TRUE(logs->contains("continuation abandoned: empty transcript (targetID=" + target + " sourceID=" + source +
                             ")"));
  EXPECT_EQ(abandonLines(), 1u);
  EXPECT_EQ(releases(), 1u);

  // The first call removed the plan, so this one finds nothing to give up. Settling afterwards
  // gives a second release, were one queued, the time to show up in the counts.
  QCoro::waitFor(recorder->continuation().abandonContinuation(source, "empty transcript"));
  settle();
  EXPECT_EQ(abandonLines(), 1u);
  EXPECT_EQ(releases(), 1u);
}

TEST_F(ContinuationAbandonTest, TheSourceRunsAgainOnlyOnceTheTargetsChainHasDrained) {
  // Left incomplete, this holds the first operation on the target's chain open, and whatever is
  // queued behind it has to wait.
  platform::Completion earlierDone;
  bool earlierReturned = false;
  publishing->enqueueBackendMutation(target, [&]() -> QCoro::Task<void> {
    auto waiting = platform::CompletionAwaiter(earlierDone);
    co_await waiting;
    earlierReturned = true;
  });
  bool returned = false;
  // The closure is a named local because the coroutine reaches its captures through it; a
  // temporary would be gone when the coroutine resumes.
  const auto body = [&]() -> QCoro::Task<void> {
    auto giving = recorder->continuation().abandonContinuation(source, "recording deleted before finalize");
    co_await giving;
    returned = true;
  };
  auto abandoning = body();
  settle();
  EXPECT_FALSE(returned) << "the release waits behind the earlier operation";
  EXPECT_TRUE(recorder->continuation().continuationPlans().empty()) << "the plan goes at once";
  // The plan is already gone here but the source is still suppressed: its mark is lifted only
  // after the release has had its turn on the target's chain.
  EXPECT_EQ(recorder->marks().backendSuppressedIDs().count(source), 1u);
  EXPECT_EQ(releases(), 0u);

  earlierDone.complete();
  ASSERT_TRUE(until([&] { return returned; }));
  EXPECT_TRUE(earlierReturned);
  EXPECT_EQ(releases(), 1u);
  // A drained chain leaves no entry behind for the target.
  EXPECT_EQ(publishing->backendMutationChains.count(target), 0u);
  EXPECT_EQ(recorder->marks().backendSuppressedIDs(), std::set<std::string>{});
}

TEST_F(ContinuationAbandonTest, OnlyACandidateOfTheAbandonedTargetIsCleared) {
  // Three cases: a provisional candidate for the target is cleared with one mode signal, the same
  // candidate under the mode off is cleared with none, and a candidate for another recording keeps
  // both itself and its mode.
  const struct {
    std::string candidate;
    Mode mode;
    bool cleared;
  } cases[] = {
      {target, Mode::provisional, true},
      {target, Mode::off, true},
      {folderID(5), Mode::confirmed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate);
    // The previous round's abandonment removed the plan, so each round sets it anew.
    publishing->setContinuationPlan(source, target, "auto");
    const ContinuationCandidate candidate{c.candidate, "前", clock.date(), std::nullopt, false};
    recorder->continuation().setContinuationCandidate(candidate);
    recorder->continuation().setContinuationMode(c.mode);
    // Created after the mode is set, so that the count holds only what the abandonment emits.
    testing::SignalCounter modeChanges(&recorder->continuation(), &RecorderContinuation::continuationModeChanged);
    QCoro::waitFor(recorder->continuation().abandonContinuation(source, "no meet evidence"));
    if (c.cleared) {
      EXPECT_FALSE(recorder->continuation().continuationCandidate());
      EXPECT_EQ(recorder->continuation().continuationMode(), Mode::off);
      EXPECT_EQ(modeChanges.count(), c.mode == Mode::off ? 0 : 1);
    } else {
      EXPECT_EQ(recorder->continuation().continuationCandidate(), candidate);
      EXPECT_EQ(recorder->continuation().continuationMode(), c.mode);
    }
  }
}

TEST_F(ContinuationAbandonTest, TheRecordersVerdictGoesThroughTheJudgementAndItsNotice) {
  recorder->continuation().setContinuationMode(Mode::provisional);
  recorder->continuation().noteCaptionSeen();
  // A seen caption and an audible speaker would give a merge for a provisional plan; the switched
  // meeting code overrules both.
  recorder->continuation().setMeetCodeSwitched(true);
  const auto meta = readRecordingMeta(source);
  ASSERT_TRUE(meta);
  QCoro::waitFor(recorder->continuation().judgeContinuation(source, true, meta->continuationOrigin));
  ASSERT_TRUE(recorder->continuation().lastContinuationVerdict());
  EXPECT_EQ(recorder->continuation().lastContinuationVerdict()->verdict, ContinuationVerdict::abandon);
  EXPECT_TRUE(logs->contains("continuation abandoned: no meet evidence (targetID=" + target + " sourceID=" + source +
                             ")"));
  EXPECT_EQ(recorder->notices().continuationNotice(), std::string(ContinuationJudgement::kAbandonNotice));
  EXPECT_EQ(notifications.removedPending(),
            std::vector<std::string>{ContinuationDetector::kProvisionalRequestIdentifier});
}

TEST_F(ContinuationAbandonTest, WithoutTheHandOverTheRecorderKeepsThePlan) {
  // With the hand-over gone, both calls below return without a verdict, a log line or a change to
  // the plan. The second reset in the teardown then meets an empty pointer, which is harmless.
  handling.reset();
  QCoro::waitFor(recorder->continuation().abandonContinuation(source, "empty transcript"));
  QCoro::waitFor(recorder->continuation().judgeContinuation(source, false, std::nullopt));
  EXPECT_EQ(recorder->continuation().continuationPlans().at(source), target);
  EXPECT_FALSE(recorder->continuation().lastContinuationVerdict());
  EXPECT_EQ(abandonLines(), 0u);
}

}  // namespace
}  // namespace ostrel
