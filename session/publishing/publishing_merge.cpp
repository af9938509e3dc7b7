// The continuation merge chain, one merge run, and what follows a committed merge.
#include <QPointer>

#include "backend/live_recording_reporter.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_meta.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "library/recording_merger.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"
#include "session/publishing/recorder_publishing.h"
#include "session/shared/recording_in_progress.h"
#include "session/shared/session_notices.h"
#include "transcription/transcript_file.h"

namespace ostrel {

namespace {

// Merges a finished recording into the one before it and carries out what a committed merge
// entails. Merges run one after another in a chain; each waits for quiet backend queues and a
// finished transcription, checks that the planned target is still the previous recording, and then
// commits. A journal stored under the target lets launch repeat the steps after the commit if they
// were cut short. When a merge cannot go ahead, the target's hold is released and both recordings
// go on separately. New summaries are collected and started once the last queued merge has ended.
bool transcriptMissing(const std::string& id) {
  const auto transcript = readTranscriptFile(id);
  return !transcript || transcript->segments.empty();
}

std::string boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// Appends one step to the merge chain and returns when that step has ended. The step waits for the
// one before it, so two merges never change the library through this chain at the same time.
QCoro::Task<void> RecorderPublishing::enqueueContinuationMerge(std::string sourceID) {
  const std::uint64_t generation = ++continuationMergeGeneration;
  // Marks this step as the newest. With steps 1 and 2 queued, step 1 ends, finds 2 here and leaves
  // the summaries waiting; step 2 finds its own number, clears the mark and starts them.
  continuationMergeTailGeneration = generation;
  std::optional<platform::TaskHandle> previous = continuationMergeChain;
  QPointer<RecorderPublishing> self(this);
  platform::TaskHandle step = platform::spawn(
      nullptr, [self, previous, sourceID, generation](platform::CancellationToken) -> QCoro::Task<void> {
        if (previous) {
          auto waiting = previous->done();
          co_await waiting;
        }
        if (!self) co_return;
        auto running = self->runContinuationMerge(sourceID);
        co_await running;
        if (!self) co_return;
        if (self->continuationMergeTailGeneration == generation) {
          self->continuationMergeTailGeneration.reset();
          self->runPendingResummarizes();
        }
      });
  continuationMergeChain = step;
  auto waiting = step.done();
  co_await waiting;
}

// Returns true once the recording is no longer being transcribed, false on timeout. The time is
// counted in polls, not measured: with a poll of 2 and a timeout of 5 it would give up after the
// third poll, at 6. A timeout of zero or less checks just once.
QCoro::Task<bool> RecorderPublishing::waitWhileTranscribing(std::string id, double timeoutSeconds) {
  if (!with_.busy.holds(id, {HoldKind::transcribing})) co_return true;
  if (timeoutSeconds <= 0) co_return false;
  QPointer<RecorderPublishing> self(this);
  double waited = 0;
  while (true) {
    auto sleeping = platform::sleep(with_.clock, platform::ClockKind::continuous,
                                    platform::seconds(kTranscriptionPollSeconds));
    co_await sleeping;
    // False here means that the recorder is gone, not that time ran out, so a caller has to test
    // its own pointer before it reads the result.
    if (!self) co_return false;
    waited += kTranscriptionPollSeconds;
    if (!self->with_.busy.holds(id, {HoldKind::transcribing})) co_return true;
    if (waited >= timeoutSeconds) co_return false;
  }
}

// Each failed check logs, sets the user's error text and ends in giveUpContinuationMerge, so the
// target does not stay on hold. After every wait the recorder may be gone, and nothing of it is
// touched before the pointer is tested.
QCoro::Task<void> RecorderPublishing::runContinuationMerge(std::string sourceID) {
  auto planned = with_.continuation.continuationPlans().find(sourceID);
  // The plan may have been dropped while this step waited its turn in the chain; then there is
  // nothing to merge or to release.
  if (planned == with_.continuation.continuationPlans().end() || planned->second == sourceID) co_return;
  // A copy, because the plans can change during the waits below and the iterator would not survive
  // that.
  const std::string plannedTarget = planned->second;
  std::optional<std::string> origin;
  if (auto meta = readRecordingMeta(sourceID)) origin = meta->continuationOrigin;
  // The target may itself have been merged meanwhile. If C was planned into B and B has since gone
  // into A, the merge now aims at A, while plannedTarget remains B.
  const std::string target = redirectedRecordingID(plannedTarget);
  QPointer<RecorderPublishing> self(this);

  auto quietTarget = awaitChainOf(target);
  co_await quietTarget;
  if (!self) co_return;
  auto quietSource = awaitChainOf(sourceID);
  co_await quietSource;
  if (!self) co_return;

  auto transcribing = waitWhileTranscribing(target, kTranscriptionWaitSeconds);
  const bool transcribed = co_await transcribing;
  if (!self) co_return;
  if (!transcribed) {
    suppressLog_.error(
        "continuation merge aborted: previous recording transcription did not finish in time (targetID=" + target + ")");
    with_.notices.setLastError(std::string("前回の録音の文字起こしが完了しなかったため、結合を中止しました。"));
    auto givingUp = giveUpContinuationMerge(sourceID, plannedTarget, target);
    co_await givingUp;
    co_return;
  }

  // Both are read before deciding, so that the log tells which side has no transcript. A
  // transcript without segments counts as missing.
  const bool missingA = transcriptMissing(target);
  const bool missingB = transcriptMissing(sourceID);
  if (missingA || missingB) {
    suppressLog_.error("continuation merge aborted: transcript missing (targetID=" + target +
                       " missingA=" + boolText(missingA) + " sourceID=" + sourceID + " missingB=" + boolText(missingB) +
                       ")");
    with_.notices.setLastError(std::string("前回の録音の文字起こしが無いため結合を中止しました。それぞれ個別の記録として扱います。"));
    auto givingUp = giveUpContinuationMerge(sourceID, plannedTarget, target);
    co_await givingUp;
    co_return;
  }

  std::shared_ptr<Recording> sourceRow;
  for (const auto& row : with_.index.recordings()) {
    if (row->id() == sourceID) sourceRow = row;
  }
  // The merge below is given only the source and finds the previous recording by itself. Without
  // this comparison, a recording that came in between or a changed row could lead it to join the
  // source to something other than the planned target.
  std::shared_ptr<Recording> candidate =
      sourceRow ? RecordingMerger::previousRecording(*sourceRow, with_.index.recordings()) : nullptr;
  if (!candidate || candidate->id() != target) {
    suppressLog_.error(
        "continuation merge aborted: previousMergeCandidate no longer matches targetID (targetID=" + target +
        " sourceID=" + sourceID + ")");
    with_.notices.setLastError(std::string("前回の録音の状態が変わったため、自動結合を中止しました。"));
    auto givingUp = giveUpContinuationMerge(sourceID, plannedTarget, target);
    co_await givingUp;
    co_return;
  }

  auto merging = completeMergeCommit(sourceID);
  MergeResult merged = co_await merging;
  if (!self) co_return;
  if (!merged) {
    suppressLog_.error("continuation merge failed: sourceID=" + sourceID + " targetID=" + target +
                       " error=" + merged.error().message);
    with_.notices.setLastError("前回の録音との自動結合に失敗しました: " + merged.error().message);
    auto givingUp = giveUpContinuationMerge(sourceID, plannedTarget, target);
    co_await givingUp;
    co_return;
  }

  const std::string mergedID = *merged;
  with_.recording.markLastFinishedRecording(mergedID);
  // While another recording is running the notice is left as it is. Otherwise a merge that was
  // planned automatically or by evidence is announced, and one of another origin clears the
  // notice.
  if (with_.recording.phase() != RecorderPhase::recording) {
    std::optional<std::string> title;
    if (auto row = with_.index.recording(mergedID)) title = row->title();
    if (origin == "auto" || origin == "evidence") {
      with_.notices.setContinuationNotice(title && !title->empty() ? "前回の録音（" + *title + "）にまとめました"
                                                              : std::string("前回の録音にまとめました"));
    } else {
      with_.notices.setContinuationNotice(std::nullopt);
    }
  }
  // Takes the target as planned, not the redirected one, since the current candidate is compared
  // with this id.
  clearContinuationPlan(sourceID, plannedTarget);
}

// Leaves both recordings to stand alone. The target is released and its queue drained before the
// source may use the backend and is summarized. The plan goes last: if the app ends earlier, the
// source's record still names the target and launch takes the plan up again.
QCoro::Task<void> RecorderPublishing::giveUpContinuationMerge(std::string sourceID, std::string plannedTarget,
                                                              std::string target) {
  QPointer<RecorderPublishing> self(this);
  enqueueBackendMutation(target, weakOperation(&RecorderPublishing::releaseHeldRecording, target));
  auto draining = awaitChainOf(target);
  co_await draining;
  if (!self) co_return;
  liftBackendSuppression(sourceID);
  steps.autoSummarizeIfEnabled(sourceID);
  clearContinuationPlan(sourceID, plannedTarget);
}

// Writes the journal before the merge starts, under the id of the recording that will remain, and
// follows a successful merge with its later steps. A failed merge takes the journal away again
// unless the commit is incomplete.
QCoro::Task<RecorderPublishing::MergeResult> RecorderPublishing::completeMergeCommit(std::string sourceID) {
  std::optional<std::string> journalTarget;
  for (const auto& row : with_.index.recordings()) {
    if (row->id() != sourceID) continue;
    if (auto previous = RecordingMerger::previousRecording(*row, with_.index.recordings())) {
      PostMergeJournal journal;
      journal.sourceID = sourceID;
      journal.needsResummarize = true;
      // A journal that cannot be written leaves the merge and its post-merge steps to run
      // without it; only a crash before those steps then loses them.
      (void)writePostMergeJournal(journal, previous->id());
      journalTarget = previous->id();
    }
    break;
  }
  QPointer<RecorderPublishing> self(this);
  platform::ThreadPool& pool = with_.mergePool != nullptr ? *with_.mergePool : platform::ThreadPool::heavy();
  auto merging = mergeWithPrevious(with_.index, with_.work, with_.journals, sourceID, pool, with_.budget);
  MergeResult merged = co_await merging;
  // If the recorder went away during a merge that did commit, the journal stays, and
  // resumePostMergeCommits does the remaining steps at launch.
  if (!self || !journalTarget) co_return merged;
  if (merged) {
    steps.regenerateWaveformPeaks(*merged);
    auto completing = afterMergeCommitted(*merged, sourceID);
    co_await completing;
    co_return merged;
  }
  // An incomplete commit is applied at the next launch, which then needs the journal.
  if (merged.error().eligibility != MergeEligibilityError::commitIncomplete) removePostMergeCommit(*journalTarget);
  co_return merged;
}

// Runs right after a merge and again at launch for a journal left behind, so its steps have to
// bear repetition. The source's draft is discarded before the merged recording's hold is released.
QCoro::Task<void> RecorderPublishing::afterMergeCommitted(std::string mergedID, std::string sourceID) {
  QPointer<RecorderPublishing> self(this);
  // Comes before the first wait, so that ids looked up meanwhile already lead to the merged
  // recording.
  recordMergedRedirect(sourceID, mergedID);
  if (with_.reportLiveRecording && mergedID != sourceID) {
    with_.reportLiveRecording(LiveRecordingReport::merge(sourceID, mergedID));
  }
  reportMergedSourceOutcome(mergedID, sourceID);
  liftBackendSuppression(mergedID);
  liftBackendSuppression(sourceID);
  // A timer still running for the source could otherwise queue a publish of the draft that is
  // discarded next.
  cancelPublishTask(sourceID);

  enqueueBackendMutation(sourceID, weakOperation(&RecorderPublishing::discardOnDrive, sourceID));
  auto discarding = awaitChainOf(sourceID);
  co_await discarding;
  if (!self) co_return;
  clearDrivePublishState(sourceID);

  enqueueBackendMutation(mergedID, weakOperation(&RecorderPublishing::releaseHoldOnDrive, mergedID));
  auto releasing = awaitChainOf(mergedID);
  co_await releasing;
  if (!self) co_return;

  const auto journal = readPostMergeJournal(mergedID);
  // A journal that needs no new summary has served its purpose here. A missing journal counts as
  // needing one, so a failed journal write does not cost the summary.
  if (journal && !journal->needsResummarize) {
    removePostMergeCommit(mergedID);
  } else {
    queueResummarize(mergedID);
    // With a merge still in the chain the summary waits, since that merge may change the same
    // recording again.
    if (!continuationMergeTailGeneration) runPendingResummarizes();
  }
  suppressLog_.info("afterMergeCommitted done (hold released, discard best-effort attempted): mergedID=" + mergedID +
                    " sourceID=" + sourceID);
}

QCoro::Task<void> RecorderPublishing::discardOnDrive(std::string id) {
  if (!signedIn() || !driveStoredAccountMatches(id)) co_return;
  QPointer<RecorderPublishing> self(this);
  auto discarding = with_.driveStore.discard(id);
  DriveResult<DriveDiscardResult> result = co_await discarding;
  if (!self) co_return;
  if (!result) {
    suppressLog_.error("afterMergeCommitted: discard(source) best-effort failed: sourceID=" + id +
                       " error=" + describeDriveFailure(result.error()));
  }
}

// The journal remembers that the outcome was sent, so a repeat at launch does not send it twice.
// The mark is written after the report: an end between the two repeats the report instead of
// losing it.
void RecorderPublishing::reportMergedSourceOutcome(const std::string& mergedID, const std::string& sourceID) {
  std::optional<PostMergeJournal> journal = readPostMergeJournal(mergedID);
  if (journal && journal->sourceOutcomeReported.value_or(false)) return;
  DocumentOutcomeRecord record;
  record.reason = Reason::mergedInto;
  record.mergedIntoRecordingId = mergedID;
  if (with_.documentRuns.documentRun(sourceID)) {
    closeOpenRun(sourceID, std::move(record));
  } else {
    record.recordingID = sourceID;
    record.trigger = Trigger::merge;
    recordOutcome(std::move(record));
  }
  if (journal) {
    journal->sourceOutcomeReported = true;
    (void)writePostMergeJournal(*journal, mergedID);
  }
}

void RecorderPublishing::queueResummarize(const std::string& id) {
  if (std::find(pendingResummarizeIDs.begin(), pendingResummarizeIDs.end(), id) == pendingResummarizeIDs.end()) {
    pendingResummarizeIDs.push_back(id);
  }
}

void RecorderPublishing::runPendingResummarizes() {
  if (pendingResummarizeIDs.empty()) return;
  std::vector<std::string> queued;
  // Emptied before any summary starts, so an id queued from now on waits for the next round.
  queued.swap(pendingResummarizeIDs);
  std::vector<std::string> ids;
  for (const std::string& id : queued) {
    // Ids are mapped to where they were merged and then made unique. A queue of B and A, with B
    // merged into A, becomes A alone and gets one summary.
    const std::string mapped = redirectedRecordingID(id);
    if (std::find(ids.begin(), ids.end(), mapped) == ids.end()) ids.push_back(mapped);
  }
  for (const std::string& id : ids) {
    beginDocumentRun(id, Trigger::postMerge);
    steps.autoSummarizeIfEnabled(id);
  }
}

}  // namespace ostrel
