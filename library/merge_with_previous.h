#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "library/recording_merger.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/core/result.h"

namespace platform {
class ThreadPool;
}

namespace ostrel {

class JournalCommits;
class RecordingIndex;
class WorkAdmission;

enum class MergeEligibilityError { busy, recordingNotFound, notEligible, noPreviousCandidate, commitIncomplete, audioDeleted };

std::string_view userMessage(MergeEligibilityError error);

// Why a merge into the previous recording did not happen, with the text the user sees.
struct MergeWithPreviousError {
  std::optional<MergeEligibilityError> eligibility;
  std::optional<RecordingMerger::MergeError> merge;
  std::string message;
};

struct MergePair {
  std::string sourceID;
  std::string targetID;
};

// Checks in order that the source may be merged into its previous recording and marks
// both as merging, without suspending in between.
platform::Result<MergePair, MergeEligibilityError> checkMergeEligibility(RecordingIndex& index, WorkAdmission& work,
                                                                        const std::string& sourceID);

// Writes the merge journal, applies it and ends the merging state of both recordings.
platform::Result<std::string, MergeWithPreviousError> commitMerge(RecordingIndex& index, WorkAdmission& work,
                                                                  JournalCommits& journals, const MergePair& pair,
                                                                  const RecordingMerger::StagedMerge& staged);

// Merges a recording into the one it continues and gives the id of that one. The staging
// runs on `pool`, holding one thread of `budget` (none: no budget); everything else on the main
// thread. The index, the work admission and the journals must outlive the task.
QCoro::Task<platform::Result<std::string, MergeWithPreviousError>> mergeWithPrevious(
    RecordingIndex& index, WorkAdmission& work, JournalCommits& journals, std::string sourceID,
    platform::ThreadPool& pool, std::shared_ptr<platform::ThreadBudget> budget = nullptr);

}  // namespace ostrel
