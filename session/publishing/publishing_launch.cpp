// What launch brings to an end of the document and continuation work a past run left open.
#include <QPointer>

#include "library/library_store.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_id.h"
#include "session/publishing/recorder_publishing.h"
#include "transcription/transcript_file.h"

namespace ostrel {

namespace dot = DocumentOutcomeTelemetry;

void RecorderPublishing::reportInterruptedDocumentOutcomes() {
  std::vector<std::string> ids;
  for (const auto& row : recorder.store.recordings()) ids.push_back(row->id());
  std::optional<std::set<std::string>> planTargets;
  for (const std::string& id : ids) {
    auto meta = readRecordingMeta(id);
    if (!meta || !meta->pendingDocumentOutcome) continue;
    const Trigger trigger = dot::triggerFromRaw(*meta->pendingDocumentOutcome).value_or(Trigger::stop);
    if (!planTargets) {
      planTargets.emplace();
      for (const std::string& other : ids) {
        if (auto otherMeta = readRecordingMeta(other); otherMeta && otherMeta->continuationTargetID) {
          planTargets->insert(*otherMeta->continuationTargetID);
        }
      }
    }
    if (meta->continuationTargetID || planTargets->count(id) != 0) {
      // The continuation work that follows closes this run with the outcome that fits.
      documentRuns[id] = DocumentRun{trigger, ++documentRunCounter, now()};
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
  std::vector<std::string> ids;
  for (const auto& row : recorder.store.recordings()) ids.push_back(row->id());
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
  std::vector<std::string> ids;
  for (const auto& row : recorder.store.recordings()) ids.push_back(row->id());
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
  if (!recorder.store.recording(id)) co_return;
  // The target's id becomes a folder path in the merge or release; a plan naming no recording stays as it is.
  if (!isValidRecordingID(*meta->continuationTargetID)) {
    suppressLog_.warning("continuation plan names no recording: id=" + id);
    co_return;
  }
  recorder.editContinuationPlans(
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
