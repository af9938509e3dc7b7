/*
 * Drives the merging of a recording into the one before it, from a stored plan through the queued
 * merge to its follow-up: redirect, source outcome, journal, re-summary and publishing.
 * ContinuationMergeTest builds recordings on disk and in the index, registers plans through
 * plan(), and runs them through the publishing object under test. LaunchResumptionTest reuses that
 * setup for work an earlier process left behind: it writes metadata and journals first, or clears
 * the in-memory plans, then calls the launch-time methods. The post-merge journal ties the two
 * together, since it records how far a commit got and whether the source's outcome has been
 * reported. Checks read the recorded steps, log lines, backend calls and files.
 */
#include <gtest/gtest.h>

#include "library/recording_holds.h"
#include "library/recording_merger.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/tests/publishing_test_support.h"

namespace ostrel {
namespace {

using testing::FakeReply;
using testing::PublishingTest;
namespace files = recording_files;

// Fixed starting point for createdAt. Recordings are placed by their offset from it, so which one
// precedes which does not depend on when the test runs.
const platform::Date kBase = platform::Date::fromUnixSeconds(1748768400);

// Shared setup for recordings that are ready to merge. The three ids stand for fixed places in
// time in these tests: target comes first, source follows it, and later is an extra recording
// placed after or between them.
class ContinuationMergeTest : public PublishingTest {
 protected:
  // A finished recording `offset` seconds after the base, with both tracks and a transcript.
  void addMeetingRecording(const std::string& id, double offset, const std::string& text, bool tracks = true) {
    if (tracks) {
      writeTrack(id, files::kMic, 2);
      writeTrack(id, files::kSpeaker, 2);
    }
    addRecording(id, [&](RecordingMeta& meta) {
      meta.createdAt = kBase.addingSeconds(offset);
      meta.duration = 2;
      // The text also ends the title, so a notice quoting the title shows which recording was
      // meant: "前半" gives "定例 前半".
      meta.title = "定例 " + text;
    });
    // One segment per recording makes the segment count of a merged transcript equal to the number
    // of recordings in it: two after one merge, three after two.
    writeTranscript(id, {segment(0.5, text)});
  }

  // Registers the plan and holds both recordings back from the backend. A merge or an abort has to
  // lift both holds again, which the tests check through backendSuppressedIDs being empty.
  void plan(const std::string& source, const std::string& target, const std::string& origin = "auto") {
    publishing->setContinuationPlan(source, target, origin);
    publishing->suppressBackend(source);
    publishing->suppressBackend(target);
  }

  // Blocks until the merge task has ended, so it suits tests with nothing to do meanwhile. Tests
  // that overlap merges or move the clock during one spawn the task instead.
  void runMerge(const std::string& source) { platform::testing::awaitTask(publishing->enqueueContinuationMerge(source)); }

  const std::string target = folderID(1), source = folderID(2), later = folderID(3);
};

TEST_F(ContinuationMergeTest, TwoRealRecordingsBecomeOneAndTheSourcesDocumentIsDiscarded) {
  signIn();
  addMeetingRecording(target, 0, "前半");
  addMeetingRecording(source, 600, "後半");
  for (const auto& id : {target, source}) {
    // Both recordings start with a held draft, so the merge has one document to discard and
    // another to release and publish.
    ASSERT_TRUE(updateRecordingMeta(id, [](RecordingMeta& meta) {
      meta.drivePublish = DrivePublishState{"draft", std::nullopt, true, std::string("https://d"), std::nullopt};
      meta.driveStoredAccount = "T@example.com";
    }));
  }
  // A publish is left pending 600 seconds ahead. This test never advances the clock itself, so
  // publishTasks being empty afterwards shows that the merge dropped the task instead of the time
  // having come.
  publishing->schedulePublish(source, clock.date().addingSeconds(600));
  plan(source, target);

  runMerge(source);

  // The streamed message is evaluated only when the expectation fails, that is when lastError
  // holds a value, so the dereference never meets an empty optional.
  EXPECT_FALSE(recorder->lastError()) << *recorder->lastError();
  EXPECT_FALSE(store->index().recording(source));
  EXPECT_FALSE(std::filesystem::exists(recordingFolderURL(source)));
  ASSERT_TRUE(store->index().recording(target));
  for (const char* track : {files::kMic, files::kSpeaker}) {
    auto length = RecordingMerger::audioDuration(recordingFileURL(target, track));
    ASSERT_TRUE(length) << track;
    // Two tracks written with length 2 should join to about 4. The bound of 3.9 leaves room for
    // small encoding losses but still fails if either part is absent.
    EXPECT_GT(*length, 3.9) << track;
  }
  auto transcript = readTranscriptFile(target);
  ASSERT_TRUE(transcript);
  ASSERT_EQ(transcript->segments.size(), 2u);
  EXPECT_EQ(transcript->segments[1].text, "後半");

  // The source's document is discarded, the target's hold released and published.
  ASSERT_EQ(callsTo(kDiscard), 1u);
  EXPECT_EQ(bodyOf(kDiscard, 0)["recordingId"], source);
  EXPECT_TRUE(publishing->publishTasks.empty());
  EXPECT_EQ(driveOf(target)->state, "published");
  EXPECT_FALSE(driveOf(target)->held);
  EXPECT_TRUE(recorder->marks().backendSuppressedIDs().empty());

  // Bookkeeping: redirect, the source's outcome once, the re-summary, the notice.
  EXPECT_EQ(publishing->redirectedRecordingID(source), target);
  // Only the first record is examined: the source's outcome has to come first, and records for the
  // target may follow it.
  ASSERT_FALSE(steps.outcomes.empty());
  EXPECT_EQ(steps.outcomes[0].recordingID, source);
  EXPECT_EQ(steps.outcomes[0].reason, Reason::mergedInto);
  EXPECT_EQ(steps.outcomes[0].trigger, Trigger::merge);
  EXPECT_EQ(steps.outcomes[0].mergedIntoRecordingId, target);
  EXPECT_EQ(steps.peaks, std::vector<std::string>({target}));
  EXPECT_EQ(steps.autoSummarized, std::vector<std::string>({target}));
  // The summary has been requested but not finished, so the target's run is still open and its
  // journal still on disk. The journal already notes the source's outcome as reported, which keeps
  // a later launch from reporting it again.
  EXPECT_EQ(recorder->documentRuns().openRuns().at(target).trigger, Trigger::postMerge);
  auto journal = readPostMergeJournal(target);
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->sourceOutcomeReported, true);
  EXPECT_EQ(recorder->lastFinishedRecordingID(), target);
  EXPECT_EQ(recorder->lastFinishedRecordingGeneration(), 1);
  EXPECT_EQ(recorder->notices().continuationNotice(), "前回の録音（定例 前半）にまとめました");
  EXPECT_TRUE(recorder->continuation().continuationPlans().empty());
  EXPECT_TRUE(logs->contains("afterMergeCommitted done (hold released, discard best-effort attempted): mergedID=" +
                             target + " sourceID=" + source));
}

// Chains two plans so that the second names a target that no longer exists when its turn comes.
// The merge has to follow the redirect left by the first one, from source to target, for all three
// segments to end up in target.
TEST_F(ContinuationMergeTest, TwoMergesIntoOneTargetAreSummarizedOnceAfterTheSecond) {
  addMeetingRecording(target, 0, "一");
  addMeetingRecording(source, 600, "二");
  addMeetingRecording(later, 1200, "三");
  plan(source, target, "user");
  plan(later, source, "user");  // planned onto the source, which is merged first
  recorder->notices().setContinuationNotice(std::string("前の通知"));
  // Both merges are started before either is awaited, so the second is already queued while the
  // first runs. That is what lets the summary wait for the last merge; awaiting them in turn would
  // give the first its own summary.
  auto first = platform::spawn(nullptr, [&](platform::CancellationToken) -> QCoro::Task<void> {
    auto merging = publishing->enqueueContinuationMerge(source);
    co_await merging;
  });
  auto second = platform::spawn(nullptr, [&](platform::CancellationToken) -> QCoro::Task<void> {
    auto merging = publishing->enqueueContinuationMerge(later);
    co_await merging;
  });
  ASSERT_TRUE(until([&] { return first.isDone() && second.isDone(); }));
  EXPECT_FALSE(recorder->lastError()) << *recorder->lastError();
  ASSERT_EQ(readTranscriptFile(target)->segments.size(), 3u);
  EXPECT_EQ(steps.autoSummarized, std::vector<std::string>({target}));
  // The generation counts merges, not summaries: two merges raise it to 2 although autoSummarized
  // has a single entry.
  EXPECT_EQ(recorder->lastFinishedRecordingGeneration(), 2);
  EXPECT_FALSE(recorder->notices().continuationNotice());  // user-confirmed merges clear it
  // The marker for the end of the queue has to be gone once the queue is empty.
  EXPECT_FALSE(publishing->continuationMergeTailGeneration);
}

// Runs three ways for a merge to stop before committing. In each, the source must survive and be
// summarized by itself, the plan and both backend holds must go, and no journal may remain in the
// target's folder.
TEST_F(ContinuationMergeTest, EachAbortReleasesTheTargetAndLetsTheSourceStandAlone) {
  struct Case {
    const char* name;
    // Runs after the recordings and the plan are in place, so it changes the state between
    // planning and merging.
    std::function<void()> arrange;
    std::string error;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"target transcript empty", [&] { writeTranscript(target, {}); },
       "前回の録音の文字起こしが無いため結合を中止しました。それぞれ個別の記録として扱います。",
       "continuation merge aborted: transcript missing (targetID=" + target + " missingA=true sourceID=" + source +
           " missingB=false)"},
      {"candidate changed", [&] { addMeetingRecording(later, 300, "間"); },
       "前回の録音の状態が変わったため、自動結合を中止しました。",
       "continuation merge aborted: previousMergeCandidate no longer matches targetID (targetID=" + target +
           " sourceID=" + source + ")"},
      {"merge refused", [&] { ASSERT_TRUE(store->work().beginExporting(target)); },
       "前回の録音との自動結合に失敗しました: この録音は処理中です。しばらくしてからお試しください。",
       "continuation merge failed: sourceID=" + source + " targetID=" + target +
           " error=この録音は処理中です。しばらくしてからお試しください。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the library back to empty between cases. The id later is included because the second
    // case adds it, and the folder is removed as well so that no leftover file reaches the next
    // case.
    for (const auto& id : {target, source, later}) {
      if (store->index().recording(id)) store->deletion().deleteRecordings({id});
      std::filesystem::remove_all(recordingFolderURL(id));
    }
    // Runs before the first export has begun too, so it must accept an id that is not being
    // exported.
    store->work().endExporting(target);
    steps = {};
    logs->clear();
    recorder->setLastError(std::nullopt);
    addMeetingRecording(target, 0, "前半");
    addMeetingRecording(source, 600, "後半");
    plan(source, target);
    c.arrange();
    runMerge(source);
    EXPECT_EQ(recorder->lastError(), c.error);
    EXPECT_TRUE(logs->contains(c.log));
    EXPECT_TRUE(store->index().recording(source));
    EXPECT_FALSE(std::filesystem::exists(recordingFileURL(target, files::kPostMergeJournal)));
    EXPECT_EQ(steps.autoSummarized, std::vector<std::string>({source}));
    EXPECT_TRUE(recorder->marks().backendSuppressedIDs().empty());
    EXPECT_TRUE(recorder->continuation().continuationPlans().empty());
    // The release opened the target's run and closed it: it has no summary to store.
    ASSERT_EQ(steps.outcomes.size(), 1u);
    EXPECT_EQ(steps.outcomes[0].recordingID, target);
    EXPECT_EQ(steps.outcomes[0].trigger, Trigger::holdReleased);
    EXPECT_EQ(steps.outcomes[0].reason, Reason::summaryMissing);
  }
}

// Pins the edge of the 60 second wait, polled every 0.5 seconds: 119 polls make 59.5 seconds and
// must leave the merge waiting, and the 120th reaches 60 and aborts it.
TEST_F(ContinuationMergeTest, ATargetStillTranscribingAfterSixtySecondsAborts) {
  addMeetingRecording(target, 0, "前半");
  addMeetingRecording(source, 600, "後半");
  plan(source, target);
  recorder->busy().edit(HoldKind::transcribing, [&](auto& ids) { ids.insert(target); });
  // Spawned rather than awaited, because the merge stays suspended until this test moves the
  // clock.
  auto running = platform::spawn(nullptr, [&](platform::CancellationToken) -> QCoro::Task<void> {
    auto merging = publishing->enqueueContinuationMerge(source);
    co_await merging;
  });
  for (int step = 0; step < 119; ++step) {
    // Waits until the poll has armed its next timer. Advancing earlier would move the clock with
    // nothing waiting on it, and the count of half seconds would no longer match the polls.
    ASSERT_TRUE(until([&] { return clock.pendingTimers() > 0; }));
    clock.advanceSeconds(0.5);
  }
  // Gives woken work a chance to run, so that finding the merge unfinished means it is still
  // waiting and not merely that it has not been resumed yet.
  settle();
  EXPECT_FALSE(running.isDone());
  ASSERT_TRUE(until([&] { return clock.pendingTimers() > 0; }));
  clock.advanceSeconds(0.5);
  ASSERT_TRUE(until([&] { return running.isDone(); }));
  EXPECT_EQ(recorder->lastError(), "前回の録音の文字起こしが完了しなかったため、結合を中止しました。");
  EXPECT_TRUE(logs->contains(
      "continuation merge aborted: previous recording transcription did not finish in time (targetID=" + target + ")"));
  EXPECT_TRUE(store->index().recording(source));

  // Finished in time: the wait answers true at the poll that sees it.
  recorder->busy().edit(HoldKind::transcribing, [&](auto& ids) { ids.insert(target); });
  bool finished = false;
  auto waiting = platform::spawn(nullptr, [&](platform::CancellationToken) -> QCoro::Task<void> {
    auto polling = publishing->waitWhileTranscribing(target, 60);
    finished = co_await polling;
  });
  ASSERT_TRUE(until([&] { return clock.pendingTimers() > 0; }));
  // The id is removed after the first check has found it busy and armed a timer, so the next poll,
  // half a second later, is the one that sees the change.
  recorder->busy().edit(HoldKind::transcribing, [&](auto& ids) { ids.erase(target); });
  clock.advanceSeconds(0.5);
  ASSERT_TRUE(until([&] { return waiting.isDone(); }));
  EXPECT_TRUE(finished);
}

TEST_F(ContinuationMergeTest, AClearedPlanOrARunningRecordingChangeNothingOfTheNotice) {
  addMeetingRecording(target, 0, "前半");
  addMeetingRecording(source, 600, "後半");
  // With no plan stored, the queued merge ends quietly: the source stays and no error is set.
  runMerge(source);  // no plan
  EXPECT_TRUE(store->index().recording(source));
  EXPECT_FALSE(recorder->lastError());

  plan(source, target);
  recorder->notices().setContinuationNotice(std::string("録音中の通知"));
  // A running recording does not stop the merge, as the source is gone afterwards. It only keeps
  // the merge from replacing the notice shown for the current recording.
  recorder->setPhase(RecorderPhase::recording);
  runMerge(source);
  recorder->setPhase(RecorderPhase::idle);
  EXPECT_FALSE(store->index().recording(source));
  EXPECT_EQ(recorder->notices().continuationNotice(), "録音中の通知");
}

// ---- Launch.

class LaunchResumptionTest : public ContinuationMergeTest {};

// Sorts recordings with an unfinished document run into three groups. Those on their own are
// reported as interrupted and their marker is cleared. Those in a continuation plan, on either
// side of it, get their run reopened and keep the marker. One with a post-merge journal loses its
// marker without a report, since its completion is handled from the journal.
TEST_F(LaunchResumptionTest, InterruptedRunsAreReportedOrReopenedForTheirContinuation) {
  const std::string published = folderID(10), unknown = folderID(11), held = folderID(12), planned = folderID(13),
                    merged = folderID(14);
  addRecording(published, [](RecordingMeta& meta) {
    meta.pendingDocumentOutcome = "publish";
    meta.drivePublish = DrivePublishState{"draft", std::nullopt, false, std::nullopt, std::nullopt};
  });
  // The value "later" matches no known trigger, so the report falls back to stop, as checked
  // below.
  addRecording(unknown, [](RecordingMeta& meta) { meta.pendingDocumentOutcome = "later"; });
  addRecording(held, [](RecordingMeta& meta) { meta.pendingDocumentOutcome = "stop"; });
  addRecording(planned, [&](RecordingMeta& meta) {
    meta.pendingDocumentOutcome = "stop";
    // This one link keeps both recordings out of the report: planned because it has a target, held
    // because it is that target.
    meta.continuationTargetID = held;
  });
  addRecording(merged, [](RecordingMeta& meta) { meta.pendingDocumentOutcome = "postMerge"; });
  ASSERT_TRUE(writePostMergeJournal(PostMergeJournal{"S", true, std::nullopt}, merged));

  platform::testing::awaitTask(publishing->reportInterruptedDocumentOutcomes());

  ASSERT_EQ(steps.outcomes.size(), 2u);
  // Keyed by recording, so the checks do not depend on the order of the reports.
  std::map<std::string, DocumentOutcomeRecord> byID;
  for (const auto& record : steps.outcomes) byID[record.recordingID] = record;
  EXPECT_EQ(byID.at(published).trigger, Trigger::publish);
  EXPECT_EQ(byID.at(published).reason, Reason::interrupted);
  // True because this recording's metadata holds a draft; the recording named unknown has none and
  // reports false.
  EXPECT_TRUE(byID.at(published).documentStored);
  EXPECT_FALSE(byID.at(published).elapsedSeconds);
  EXPECT_EQ(byID.at(unknown).trigger, Trigger::stop);
  EXPECT_FALSE(byID.at(unknown).documentStored);
  for (const auto& id : {published, unknown, merged}) EXPECT_FALSE(readRecordingMeta(id)->pendingDocumentOutcome);
  for (const auto& id : {held, planned}) {
    EXPECT_EQ(readRecordingMeta(id)->pendingDocumentOutcome, "stop");
    EXPECT_EQ(recorder->documentRuns().openRuns().at(id).trigger, Trigger::stop);
  }
  // Two tokens were handed out, one for each reopened run. The reported recordings must not use
  // any.
  EXPECT_EQ(recorder->documentRuns().lastToken(), 2u);
}

// Plans outlive the process in the source's metadata, so clearing the in-memory map and resuming
// imitates a restart. What happens next depends on the plan's origin, the source's recovery state
// and its transcript.
TEST_F(LaunchResumptionTest, SurvivingPlansAreMergedOrAbandoned) {
  addMeetingRecording(target, 0, "前半");
  addMeetingRecording(source, 600, "後半");
  plan(source, target);
  recorder->continuation().editContinuationPlans([](auto& plans) { plans.clear(); });  // a new process
  ASSERT_TRUE(updateRecordingMeta(source, [](RecordingMeta& meta) {
    meta.recoveryState = "recovered";
    meta.pendingDocumentOutcome = "stop";
  }));
  // Interrupted runs are handled before plans are resumed, the same order as in the empty-library
  // test.
  platform::testing::awaitTask(publishing->reportInterruptedDocumentOutcomes());
  platform::testing::awaitTask(publishing->resumeContinuationPlansAtLaunch());
  EXPECT_TRUE(logs->contains("continuation abandoned: resumed at launch: recovered without evidence (targetID=" + target +
                             " sourceID=" + source + ")"));
  EXPECT_TRUE(store->index().recording(source));
  EXPECT_TRUE(recorder->continuation().continuationPlans().empty());
  EXPECT_FALSE(readRecordingMeta(source)->continuationTargetID);
  EXPECT_FALSE(readRecordingMeta(source)->pendingDocumentOutcome);
  // Searched by id because the list may hold records of other recordings too; the result is
  // checked against end() before it is read.
  auto interrupted = std::find_if(steps.outcomes.begin(), steps.outcomes.end(),
                                  [&](const auto& record) { return record.recordingID == source; });
  ASSERT_NE(interrupted, steps.outcomes.end());
  EXPECT_EQ(interrupted->reason, Reason::interrupted);

  // A user's plan on a recovered recording is merged, not abandoned.
  plan(source, target, "user");
  recorder->continuation().editContinuationPlans([](auto& plans) { plans.clear(); });
  platform::testing::awaitTask(publishing->resumeContinuationPlansAtLaunch());
  EXPECT_FALSE(store->index().recording(source));
  EXPECT_EQ(readTranscriptFile(target)->segments.size(), 2u);

  // A source whose transcript has no segment is abandoned.
  addMeetingRecording(later, 1200, "後");
  // Replaces the transcript just written with an empty one, so the file exists but has no
  // segments, and the log treats that like a missing transcript.
  writeTranscript(later, {});
  plan(later, target, "auto");
  recorder->continuation().editContinuationPlans([](auto& plans) { plans.clear(); });
  platform::testing::awaitTask(publishing->resumeContinuationPlansAtLaunch());
  EXPECT_TRUE(logs->contains("continuation abandoned: resumed at launch: source transcript missing/empty (targetID=" +
                             target + " sourceID=" + later + ")"));
  EXPECT_TRUE(store->index().recording(later));
}

TEST_F(LaunchResumptionTest, ACompletionCutShortIsRunAgainWithoutReportingTheSourceTwice) {
  addRecording(target);
  // The fields are the source id, whether a new summary is needed, and whether the source's
  // outcome has been reported. With the last one true, the resumed completion rebuilds the
  // redirect and asks for the summary but reports nothing.
  ASSERT_TRUE(writePostMergeJournal(PostMergeJournal{source, true, true}, target));
  platform::testing::awaitTask(publishing->resumePostMergeCommits());
  EXPECT_TRUE(steps.outcomes.empty());
  EXPECT_EQ(publishing->redirectedRecordingID(source), target);
  EXPECT_EQ(steps.autoSummarized, std::vector<std::string>({target}));
  // Kept while the summary is outstanding, so another interruption would still find the work to
  // do.
  EXPECT_TRUE(std::filesystem::exists(recordingFileURL(target, files::kPostMergeJournal)));

  // Nothing more to summarise: the journal goes.
  ASSERT_TRUE(writePostMergeJournal(PostMergeJournal{source, false, true}, target));
  platform::testing::awaitTask(publishing->resumePostMergeCommits());
  EXPECT_FALSE(std::filesystem::exists(recordingFileURL(target, files::kPostMergeJournal)));
  // Still 1 from the first pass: the second pass asked for no summary.
  EXPECT_EQ(steps.autoSummarized.size(), 1u);
}

TEST_F(LaunchResumptionTest, IdentifiersReadFromFilesMustNameARecordingBeforeTheyBecomePaths) {
  // Signed in, so the absence of discard calls further down is not owed to a missing account.
  signIn();
  // A folder beside the recordings that a crafted id would reach.
  const auto outside = appBaseDirectory() / "outside" / files::kMeta;
  RecordingMeta foreign;
  foreign.id = "outside";
  foreign.title = "外";
  foreign.createdAt = kBase;
  // Gives the outside folder a readable recording with a draft, so that following the id would
  // have something to act on or rewrite.
  foreign.drivePublish = DrivePublishState{"draft", std::nullopt, false, std::nullopt, std::nullopt};
  writeText(outside, *encodeRecordingMeta(foreign));
  // Read inside a lambda so the stream is closed before the launch methods run. The full bytes are
  // compared afterwards, which would reveal any rewrite of the file.
  const std::string before = [&] {
    std::ifstream in(outside);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();

  addRecording(target);
  ASSERT_TRUE(writePostMergeJournal(PostMergeJournal{"../outside", true, std::nullopt}, target));
  addMeetingRecording(source, 600, "後半");
  ASSERT_TRUE(updateRecordingMeta(source, [](RecordingMeta& meta) {
    meta.continuationTargetID = "../outside";
    // Origin "user" matters here: it rules out the abandonment that automatic plans can meet,
    // leaving the target id as the reason nothing is merged.
    meta.continuationOrigin = "user";
  }));
  platform::testing::awaitTask(publishing->resumePostMergeCommits());
  platform::testing::awaitTask(publishing->resumeContinuationPlansAtLaunch());
  // Lets background work run first, since the checks that follow are about things not happening.
  settle();

  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  EXPECT_EQ(callsTo(kDiscard), 0u);
  EXPECT_TRUE(recorder->continuation().continuationPlans().empty());
  EXPECT_TRUE(publishing->mergedRecordingRedirects.empty());
}

TEST_F(LaunchResumptionTest, AnEmptyLibraryGivesNothingToDo) {
  platform::testing::awaitTask(publishing->reportInterruptedDocumentOutcomes());
  platform::testing::awaitTask(publishing->resumePostMergeCommits());
  platform::testing::awaitTask(publishing->resumeContinuationPlansAtLaunch());
  platform::testing::awaitTask(publishing->resumeDraftPublishes());
  EXPECT_TRUE(steps.outcomes.empty());
  EXPECT_TRUE(recorder->documentRuns().openRuns().empty());
  EXPECT_EQ(backend.requests().size(), 0u);
}

// Calls completeMergeCommit directly, without a plan or the queue. The cases cover the four
// combinations of journal kept or not and follow-up completed or not, so neither can be inferred
// from the other.
TEST_F(ContinuationMergeTest, TheMergeCommitLeavesItsJournalBehindOnlyForAnIncompleteCommit) {
  using MergeResult = RecorderPublishing::MergeResult;
  struct Case {
    const char* name;
    bool previous;
    std::function<void()> arrange;
    // Empty means the commit is expected to succeed and return the target's id.
    std::optional<MergeEligibilityError> error;
    bool journalKept;
    bool completed;
  };
  const std::vector<Case> cases = {
      {"merged", true, [] {}, std::nullopt, true, true},
      // A summary that cannot be removed stops the commit short of its end.
      {"commit incomplete", true,
       [&] { writeText(recordingFileURL(target, files::kSummary) / "kept", "x"); },
       MergeEligibilityError::commitIncomplete, true, false},
      {"busy", true, [&] { ASSERT_TRUE(store->work().beginExporting(target)); }, MergeEligibilityError::busy, false, false},
      {"no previous recording", false, [] {}, MergeEligibilityError::noPreviousCandidate, false, false},
      // A journal that cannot be written does not keep the merge or what follows it back.
      {"journal not writable", true,
       [&] { std::filesystem::create_directories(recordingFileURL(target, files::kPostMergeJournal)); },
       std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the export begun by the busy case, which would otherwise make the last case be refused
    // as well, since both use the same target.
    store->work().endExporting(target);
    for (const auto& id : {target, source}) {
      if (store->index().recording(id)) store->deletion().deleteRecordings({id});
      std::filesystem::remove_all(recordingFolderURL(id));
    }
    steps = {};
    if (c.previous) addMeetingRecording(target, 0, "前半");
    addMeetingRecording(source, 600, "後半");
    // Must follow the creation of the recordings, because some cases place files in the target's
    // folder.
    c.arrange();

    const MergeResult merged = platform::testing::awaitTask(publishing->completeMergeCommit(source));
    if (c.error) {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().eligibility, c.error) << merged.error().message;
    } else {
      ASSERT_TRUE(merged) << merged.error().message;
      EXPECT_EQ(*merged, target);
    }
    const auto journal = readPostMergeJournal(target);
    EXPECT_EQ(journal.has_value(), c.journalKept);
    if (journal) {
      EXPECT_EQ(journal->sourceID, source);
      EXPECT_TRUE(journal->needsResummarize);
      // The flag is set by the follow-up steps, not by the commit. An incomplete commit therefore
      // leaves it unset, and a later resumption can tell that the source is still to be reported.
      EXPECT_EQ(journal->sourceOutcomeReported, c.completed ? std::optional<bool>(true) : std::nullopt);
    }
    EXPECT_EQ(steps.peaks, c.completed ? std::vector<std::string>({target}) : std::vector<std::string>());
    // The post-merge steps ran exactly when the merge did: the source's outcome once.
    EXPECT_EQ(steps.outcomes.size(), c.completed ? 1u : 0u);
    if (c.completed) {
      // Reports the same source a second time. With a journal the stored flag suppresses it and
      // the count stays at 1; without one nothing remembers the first report, so the count becomes
      // 2.
      publishing->reportMergedSourceOutcome(target, source);
      EXPECT_EQ(steps.outcomes.size(), c.journalKept ? 1u : 2u);
    }
  }
}

}  // namespace
}  // namespace ostrel
