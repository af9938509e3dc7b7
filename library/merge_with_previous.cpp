/*
 * Merges a recording into the one before it, in three stages: eligibility check, staging on a pool
 * thread, and commit through a journal. checkMergeEligibility marks both recordings as merging,
 * and the marks hold across the suspension while staging runs. From then on each way out, in
 * mergeWithPrevious or commitMerge, must call endMerging. The journal divides the commit: before
 * it is written a failure discards the staged files, afterwards the apply is left to finish, at
 * the next launch if need be.
 */
#include "library/merge_with_previous.h"

#include "library/journal_commits.h"
#include "library/model/recording_meta.h"
#include "library/recording_index.h"
#include "library/work_admission.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"

namespace ostrel {

namespace {

MergeWithPreviousError eligibilityFailure(MergeEligibilityError error) {
  return {error, std::nullopt, std::string(userMessage(error))};
}

// A missing or undecodable meta.json passes.
bool hasDeletedAudio(const std::string& id) {
  auto meta = readRecordingMeta(id);
  return meta && meta->isAudioDeleted();
}

}  // namespace

std::string_view userMessage(MergeEligibilityError error) {
  switch (error) {
    case MergeEligibilityError::busy: return "この録音は処理中です。しばらくしてからお試しください。";
    case MergeEligibilityError::recordingNotFound: return "録音が見つかりません（削除された可能性があります）。";
    case MergeEligibilityError::notEligible: return "この録音は現在の状態では結合できません。";
    case MergeEligibilityError::noPreviousCandidate: return "結合できる直前の録音が見つかりません。";
    case MergeEligibilityError::commitIncomplete: return "結合の適用が未完了です（次回起動時に自動で再試行します）。";
    case MergeEligibilityError::audioDeleted: return "音声が削除された録音は結合できません。";
  }
  // Reached only by a value outside the enum. With no default in the switch, compilers can warn
  // when a new enumerator lacks its text.
  return "この録音は現在の状態では結合できません。";
}

// The first check that fails decides the error, so a source that is both busy and not eligible
// reports busy.
platform::Result<MergePair, MergeEligibilityError> checkMergeEligibility(RecordingIndex& index, WorkAdmission& work,
                                                                        const std::string& sourceID) {
  if (work.isBusy(sourceID)) return platform::fail(MergeEligibilityError::busy);
  auto source = index.recording(sourceID);
  if (!source) return platform::fail(MergeEligibilityError::recordingNotFound);
  auto status = source->status();
  if (status != RecordingStatus::recorded && status != RecordingStatus::transcribed &&
      status != RecordingStatus::summarized) {
    return platform::fail(MergeEligibilityError::notEligible);
  }
  if (hasDeletedAudio(sourceID)) return platform::fail(MergeEligibilityError::audioDeleted);
  auto target = RecordingMerger::previousRecording(*source, index.recordings());
  if (!target) return platform::fail(MergeEligibilityError::noPreviousCandidate);
  // The source's busy and deleted audio checks are repeated for the target, which is known only
  // now.
  if (work.isBusy(target->id())) return platform::fail(MergeEligibilityError::busy);
  if (hasDeletedAudio(target->id())) return platform::fail(MergeEligibilityError::audioDeleted);
  // Marking comes last, so none of the returns above has marks to take back.
  if (!work.beginMerging({sourceID, target->id()})) return platform::fail(MergeEligibilityError::busy);
  return MergePair{sourceID, target->id()};
}

// Expects both recordings to be marked as merging and lifts the marks on every return. On success
// it gives the target's id, the recording that remains.
platform::Result<std::string, MergeWithPreviousError> commitMerge(RecordingIndex& index, WorkAdmission& work,
                                                                  JournalCommits& journals, const MergePair& pair,
                                                                  const RecordingMerger::StagedMerge& staged) {
  auto end = [&] { work.endMerging({pair.sourceID, pair.targetID}); };
  // Looked up again because the main thread was free during staging, and either recording may have
  // been deleted meanwhile.
  if (!index.recording(pair.targetID) || !index.recording(pair.sourceID)) {
    RecordingMerger::discard(staged);
    end();
    return platform::fail(eligibilityFailure(MergeEligibilityError::recordingNotFound));
  }
  // The journal is stored under the target's id. If it cannot be written nothing has been applied
  // yet, so the staged files can go. The error then carries only a message, with neither an
  // eligibility nor a merge reason.
  if (auto written = writeMergeJournal(staged.journal, pair.targetID); !written) {
    RecordingMerger::discard(staged);
    end();
    return platform::fail(MergeWithPreviousError{std::nullopt, std::nullopt, written.error().description()});
  }
  journals.applyMergeCommit(pair.targetID);
  // A journal still in place means the apply stopped short; launch recovery takes it on.
  bool incomplete = readMergeJournal(pair.targetID).has_value();
  // The marks are lifted only after the journal has been looked for, so no other work starts on
  // the pair before the outcome is known.
  end();
  if (incomplete) return platform::fail(eligibilityFailure(MergeEligibilityError::commitIncomplete));
  return std::string(pair.targetID);
}

QCoro::Task<platform::Result<std::string, MergeWithPreviousError>> mergeWithPrevious(
    RecordingIndex& index, WorkAdmission& work, JournalCommits& journals, std::string sourceID,
    platform::ThreadPool& pool, std::shared_ptr<platform::ThreadBudget> budget) {
  auto pair = checkMergeEligibility(index, work, sourceID);
  if (!pair) co_return platform::fail(eligibilityFailure(pair.error()));
  // A copy that lives in the coroutine frame and is used again after the suspension.
  MergePair ids = *pair;
  // Named, not a temporary of the co_await expression, which this compiler may destroy twice.
  auto stageJob = [ids, budget] {
    // Held for the length of the job, so the budget's thread is taken on the pool thread and not
    // while the job waits in the queue.
    const platform::BudgetThreads core(budget.get(), 1);
    return RecordingMerger::stage(ids.targetID, ids.sourceID);
  };
  auto staged = co_await platform::runOn(pool, std::move(stageJob));
  if (!staged) {
    // Staging failed, so commitMerge, which otherwise lifts the marks, is never reached.
    work.endMerging({ids.sourceID, ids.targetID});
    const auto& error = staged.error();
    co_return platform::fail(MergeWithPreviousError{std::nullopt, error.merge, error.description});
  }
  co_return commitMerge(index, work, journals, ids, *staged);
}

}  // namespace ostrel
