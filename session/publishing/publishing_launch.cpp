// What launch brings to an end of the document and continuation work a past run left open.
#include <QPointer>

#include "library/model/commit_journals.h"
#include "library/model/recording_id.h"
#include "library/model/recording_meta.h"
#include "library/recording_index.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"
#include "session/publishing/recorder_publishing.h"
#include "session/shared/continuation_state.h"
#include "transcription/transcript_file.h"

namespace ostrel {

namespace dot = DocumentOutcomeTelemetry;

namespace {

std::vector<std::string> libraryIDs(const RecordingIndex& index) {
  std::vector<std::string> ids;
  ids.reserve(index.recordings().size());
  for (const auto& row : index.recordings()) ids.push_back(row->id());
  return ids;
}

// The records that name a document outcome still to report, and the recordings that a
// continuation plan names as its target.
struct InterruptedOutcomes {
  std::vector<std::string> pending;
  std::set<std::string> planTargets;
};

}  // namespace

// Every record is read once on a worker to find the few with an outcome left open; those few
// are read again here, where they are written.
QCoro::Task<void> RecorderPublishing::reportInterruptedDocumentOutcomes() {
  QPointer<RecorderPublishing> self(this);
  auto reading = platform::runOn(platform::ThreadPool::shared(), [ids = libraryIDs(with_.index)] {
    InterruptedOutcomes found;
    for (const std::string& id : ids) {
      const auto meta = readRecordingMeta(id);
      if (!meta) continue;
      if (meta->pendingDocumentOutcome) found.pending.push_back(id);
      if (meta->continuationTargetID) found.planTargets.insert(*meta->continuationTargetID);
    }
    return found;
  });
  const InterruptedOutcomes found = co_await reading;
  if (!self) co_return;
  for (const std::string& id : found.pending) {
    auto meta = readRecordingMeta(id);
    if (!meta || !meta->pendingDocumentOutcome) continue;
    const Trigger trigger = dot::triggerFromRaw(*meta->pendingDocumentOutcome).value_or(Trigger::stop);
    if (meta->continuationTargetID || found.planTargets.count(id) != 0) {
      // The continuation work that follows closes this run with the outcome that fits.
      (void)with_.documentRuns.resumeDocumentRun(id, trigger);
      continue;
    }
    meta->pendingDocumentOutcome.reset();
    (void)writeRecordingMeta(*meta);
    if (readPostMergeJournal(id)) continue;
    DocumentOutcomeRecord record;
    record.recordingID = id;
    record.trigger = trigger;
    record.reason = Reason::interrupted;
    record.documentStored = meta->drivePublish && meta->drivePublish->state != "failed";
    recordOutcome(std::move(record));
  }
}

QCoro::Task<void> RecorderPublishing::resumePostMergeCommits() {
  QPointer<RecorderPublishing> self(this);
  // Few recordings have a journal; looking for it in every folder is left to a worker.
  auto finding = platform::runOn(platform::ThreadPool::shared(), [ids = libraryIDs(with_.index)] {
    std::vector<std::string> found;
    for (const std::string& id : ids) {
      if (readPostMergeJournal(id)) found.push_back(id);
    }
    return found;
  });
  const std::vector<std::string> ids = co_await finding;
  for (const std::string& id : ids) {
    if (!self) co_return;
    const auto journal = readPostMergeJournal(id);
    if (!journal) continue;
    // The source's id becomes a folder path below; a journal naming no recording is left alone.
    if (!isValidRecordingID(journal->sourceID)) {
      self->suppressLog_.warning("post-merge journal names no recording: id=" + id);
      continue;
    }
    auto completing = self->afterMergeCommitted(id, journal->sourceID);
    co_await completing;
  }
}

QCoro::Task<void> RecorderPublishing::resumeContinuationPlansAtLaunch() {
  QPointer<RecorderPublishing> self(this);
  auto finding = platform::runOn(platform::ThreadPool::shared(), [ids = libraryIDs(with_.index)] {
    return recordingIDsWhere(ids, [](const RecordingMeta& meta) { return meta.continuationTargetID.has_value(); });
  });
  const std::vector<std::string> ids = co_await finding;
  for (const std::string& id : ids) {
    if (!self) co_return;
    auto resuming = self->resumeContinuationPlanAtLaunch(id);
    co_await resuming;
  }
}

QCoro::Task<void> RecorderPublishing::resumeContinuationPlanAtLaunch(std::string id) {
  // The record first: few recordings have a plan, and the row is a query of the index.
  const auto meta = readRecordingMeta(id);
  if (!meta || !meta->continuationTargetID) co_return;
  if (!with_.index.recording(id)) co_return;
  // The target's id becomes a folder path in the merge or release; a plan naming no recording stays as it is.
  if (!isValidRecordingID(*meta->continuationTargetID)) {
    suppressLog_.warning("continuation plan names no recording: id=" + id);
    co_return;
  }
  with_.continuation.editContinuationPlans(
      [&](std::map<std::string, std::string>& plans) { plans[id] = *meta->continuationTargetID; });
  QPointer<RecorderPublishing> self(this);
  std::string reason;
  if (meta->recoveryState == "recovered" && !meta->stopReason && meta->continuationOrigin == "auto") {
    reason = "resumed at launch: recovered without evidence";
  } else if (auto transcript = readTranscriptFile(id); transcript && !transcript->segments.empty()) {
    auto merging = enqueueContinuationMerge(id);
    co_await merging;
    co_return;
  } else {
    reason = "resumed at launch: source transcript missing/empty";
  }
  auto abandoning = abandonContinuation(id, reason);
  co_await abandoning;
  if (!self) co_return;
  DocumentOutcomeRecord record;
  record.reason = Reason::interrupted;
  closeOpenRun(id, std::move(record));
}

}  // namespace ostrel
