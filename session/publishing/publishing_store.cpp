// Storing a recording's meeting document as a draft, with retries.
#include <QPointer>

#include <cmath>

#include "library/model/commit_journals.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_summary.h"
#include "library/model/storage_locations.h"
#include "platform/clock/clock.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_dates.h"
#include "platform/json/json_reading.h"
#include "platform/qt/awaitables.h"
#include "session/publishing/recorder_publishing.h"
#include "session/shared/publishing_marks.h"
#include "transcription/transcript_file.h"

namespace ostrel {

namespace {

// A post-merge journal that reads is deleted; one that does not read stays for a later look.
void removeReadablePostMergeCommit(RecorderPublishing& publishing, const std::string& id) {
  // The read serves only as the test here; its content is not used.
  if (readPostMergeJournal(id)) publishing.removePostMergeCommit(id);
}

}  // namespace

// Takes one of four ways out: suppressed, request unavailable, store started, or signed out. Only
// a started store leaves an open document run open, for closeDocumentRunAfterStore to finish. The
// other three close it here with a reason, since no task will come along later to do it.
void RecorderPublishing::storeAndPublishAfterSummary(const std::string& id, const RecordingSummary& summary) {
  // Checked ahead of the sign-in, so a suppressed recording reports heldForContinuation even when
  // signed out. This is also the one way out that leaves the post-merge journal in place.
  if (with_.marks.backendSuppressedIDs().count(id) != 0) {
    storeLog_.info("drive store suppressed: id=" + id);
    if (with_.documentRuns.documentRun(id)) {
      DocumentOutcomeRecord record;
      record.reason = Reason::heldForContinuation;
      record.heldByRecordingId = heldByRecordingID(id);
      closeOpenRun(id, std::move(record));
    }
    return;
  }
  if (signedIn()) {
    std::optional<DriveStoreRequest> request = makeDriveStoreRequest(id, summary);
    if (!request) {
      // Without a store task finishDriveTask never runs for this call, so the journal has to go
      // here.
      removeReadablePostMergeCommit(*this, id);
      DocumentOutcomeRecord record;
      record.reason = Reason::storeRequestUnavailable;
      record.stage = Stage::store;
      closeOpenRun(id, std::move(record));
      return;
    }
    std::optional<std::uint64_t> token;
    // The token ties the outcome to the run that is open now. With no open run the store still
    // goes ahead, but its end is not recorded as a document outcome.
    if (const auto open = with_.documentRuns.documentRun(id)) token = open->token;
    startDriveStoreTask(id, std::move(*request), token);
    return;
  }
  removeReadablePostMergeCommit(*this, id);
  if (const auto open = with_.documentRuns.documentRun(id)) {
    DocumentOutcomeRecord record;
    record.reason = Reason::notSignedIn;
    // The stage follows what the run was opened for: a run triggered by publish reports publish,
    // all other triggers report store.
    record.stage = open->trigger == Trigger::publish ? Stage::publish : Stage::store;
    closeOpenRun(id, std::move(record));
  }
}

// Tries the canonicalizer first, then the normalized name, then the name exactly as decided. A
// decision without a name leaves meta.name as constructed but still gets a source and a time.
CounterpartyMeta RecorderPublishing::counterpartyFromSummary(const CounterpartyDecision& decision) const {
  CounterpartyMeta meta;
  if (decision.name) {
    std::optional<std::string> canonical;
    if (with_.counterpartyCanonicalizer) canonical = with_.counterpartyCanonicalizer(*decision.name);
    if (!canonical) canonical = normalizedCounterpartyName(*decision.name);
    meta.name = canonical ? *canonical : *decision.name;
  }
  meta.source = "llm";
  meta.updatedAt = now();
  return meta;
}

// Gives nothing when the metadata can't be read or the summary has no style, and callers must then
// not start a store. A missing transcript is no obstacle: the request goes out with an empty one.
std::optional<DriveStoreRequest> RecorderPublishing::makeDriveStoreRequest(const std::string& id,
                                                                           const RecordingSummary& summary) const {
  const auto meta = readRecordingMeta(id);
  if (!meta) return std::nullopt;
  if (!summary.style || summary.style->empty()) return std::nullopt;
  DriveStoreRequest request;
  if (auto transcript = readTranscriptFile(id)) {
    request.transcript.reserve(transcript->segments.size());
    for (const TranscriptSegment& segment : transcript->segments) {
      request.transcript.push_back({segment.startSeconds,
                                    segment.channel == TranscriptChannel::speaker ? "speaker" : "mic", segment.text,
                                    segment.who});
    }
  }
  // A recording marked for eager publishing is due at once; the others get the usual delay after
  // their end.
  const platform::Date due =
      with_.marks.eagerPublishIDs().count(id) != 0 ? now() : defaultPublishAfter(id);
  request.recordingId = id;
  request.title = meta->title;
  request.createdAt = platform::json::iso8601(meta->createdAt);
  request.publishAfter = platform::json::iso8601(due);
  request.style = *summary.style;
  request.meetMeetingCode = meta->meetMeetingCode;
  request.summary = summary;
  return request;
}

// Counts the delay from the end of the recording, not from now. Created at 10:00:00 with a
// duration of 1800 s, it is due at 10:35:00. If the recording ended long ago, the date returned is
// already past.
platform::Date RecorderPublishing::defaultPublishAfter(const std::string& id) const {
  const auto meta = readRecordingMeta(id);
  if (!meta) return now();
  platform::Date end = meta->createdAt;
  // A NaN, infinite or negative duration is treated as zero, so the recording from 10:00:00 would
  // be due at 10:05:00.
  if (std::isfinite(meta->duration) && meta->duration >= 0) end = end.addingSeconds(meta->duration);
  return end.addingSeconds(kDefaultPublishDelaySeconds);
}

// Registers each store under a fresh generation so that an older one can't remove a newer one's
// entries. If generations 7 and 8 run for the same recording, the end of 7 finds 8 in
// driveTaskGeneration and leaves both maps alone; the end of 8 clears them.
platform::TaskHandle RecorderPublishing::startDriveStoreTask(const std::string& id, DriveStoreRequest request,
                                                             std::optional<std::uint64_t> runToken) {
  const std::uint64_t generation = ++driveTaskCounter;
  // Has to be set before the spawn: a store that ends inside it calls finishDriveTask, which
  // compares against this entry.
  driveTaskGeneration[id] = generation;
  QPointer<RecorderPublishing> self(this);
  platform::TaskHandle task = platform::spawn(
      this, [self, id, generation, request = std::move(request), runToken](platform::CancellationToken token) -> QCoro::Task<void> {
        auto storing = self->storeToDrive(request, token);
        DriveStoreAttempt attempt = co_await storing;
        // The object may have gone during the wait, so nothing of it may be touched before this
        // check.
        if (!self) co_return;
        if (runToken) self->closeDocumentRunAfterStore(id, *runToken, attempt);
        self->finishDriveTask(id, generation);
      });
  // A store that ended at once has cleaned up already; a newer task keeps its own entry.
  if (!task.isDone()) driveTasks[id] = task;
  return task;
}

void RecorderPublishing::finishDriveTask(const std::string& id, std::uint64_t generation) {
  if (auto it = driveTaskGeneration.find(id); it != driveTaskGeneration.end() && it->second == generation) {
    driveTaskGeneration.erase(it);
    driveTasks.erase(id);
  }
  // Outside the generation check, so an older store that ends also gets here.
  removeReadablePostMergeCommit(*this, id);
}

// Retries every failure except an unauthorized one, be it transport, decoding or a store error.
// The request is taken by value because it must live across all the waits. After each co_await,
// self is tested before any member is used.
QCoro::Task<DriveStoreAttempt> RecorderPublishing::storeToDrive(DriveStoreRequest request,
                                                                platform::CancellationToken token) {
  QPointer<RecorderPublishing> self(this);
  const std::string id = request.recordingId;
  auto refreshing = session().refreshIfProvisional();
  co_await refreshing;
  if (!self) co_return DriveStoreAttempt::cancelled();
  // Goes through self to log, so it may be called only where self has just been found alive.
  auto cancelled = [&] {
    self->storeLog_.info("store cancelled: id=" + id);
    return DriveStoreAttempt::cancelled();
  };
  double wait = 1;
  int attempt = 1;
  if (token.isCancelled()) co_return cancelled();
  while (true) {
    // A cancel that arrives during this call doesn't discard its answer: a success is still
    // applied, and the token is looked at only after a failure.
    auto storing = self->with_.driveStore.store(request);
    DriveResult<DriveStoreResult> result = co_await storing;
    if (!self) co_return DriveStoreAttempt::cancelled();
    if (result) {
      self->handleStoreSuccess(request, *result);
      co_return DriveStoreAttempt::stored(result->state);
    }
    const DriveFailure& failure = result.error();
    if (isUnauthorized(failure)) {
      self->storeLog_.error("store unauthorized (401) → sign out: id=" + id);
      self->session().markExpired();
      co_return DriveStoreAttempt::unauthorized();
    }
    // Tested before the wait, so the last failure returns without another sleep. The same kind
    // word goes into meta.json and into the returned attempt.
    if (attempt == kStoreAttempts) {
      self->storeLog_.error("store failed (gave up after " + std::to_string(kStoreAttempts) + " attempts): id=" + id +
                            " error=" + describeDriveFailure(failure));
      const auto kind = driveFailureKind(failure);
      self->markStoreFailed(id, kind.word);
      co_return DriveStoreAttempt::failed(kind.word, kind.httpStatus, kStoreAttempts);
    }
    self->storeLog_.error("store attempt " + std::to_string(attempt) + "/" + std::to_string(kStoreAttempts) +
                          " failed, retrying: " + describeDriveFailure(failure));
    if (token.isCancelled()) co_return cancelled();
    // A wait cut short by cancellation is no error; the check below ends the store.
    auto sleeping = platform::sleep(self->with_.clock, platform::ClockKind::continuous, platform::seconds(wait), token);
    co_await sleeping;
    if (!self) co_return DriveStoreAttempt::cancelled();
    wait *= 2;
    if (token.isCancelled()) co_return cancelled();
    ++attempt;
  }
}

// Writes the result to meta.json first, then decides what follows. Only a draft that isn't held
// goes on to publishing, either at once through the mutation chain or at its due time.
void RecorderPublishing::handleStoreSuccess(const DriveStoreRequest& request, const DriveStoreResult& result) {
  const std::string& id = request.recordingId;
  storeLog_.info("store ok: id=" + id + " fileId=" + result.fileId + " state=" + result.state);
  lastPublishReport.erase(id);
  // Stays false if the metadata can't be read, because the edit that sets it is then not called.
  bool held = false;
  updateDrivePublishState(id, [&](RecordingMeta& meta) { held = applyStoreResult(meta, result, session().state()); });
  if (with_.noteDocumentTitle) with_.noteDocumentTitle(id, request.title);
  // The request holds the title from when it was built. A title edited while the store was running
  // shows up here, and the stored document is renamed to match.
  if (auto meta = readRecordingMeta(id); meta && meta->title != request.title) steps.renameOnDrive(id);
  if (result.state != "draft" || held) return;
  if (with_.marks.eagerPublishIDs().count(id) != 0) {
    enqueueBackendMutation(id, weakOperation(&RecorderPublishing::publishToDrive, id));
  } else {
    // The date in the result wins over the locally computed one.
    schedulePublish(id, result.publishAfter.value_or(defaultPublishAfter(id)));
  }
}

// Rebuilds the request from the saved summary and returns only once the store task has ended.
// Signed out, without a summary or without a usable request, it ends silently and changes nothing.
QCoro::Task<void> RecorderPublishing::retryDriveStore(std::string id) {
  if (!signedIn()) co_return;
  const auto summary = RecordingSummary::load(id);
  if (!summary) co_return;
  auto request = makeDriveStoreRequest(id, *summary);
  if (!request) co_return;
  storeLog_.info("store retry requested: id=" + id);
  std::optional<std::uint64_t> token;
  if (const auto open = with_.documentRuns.documentRun(id)) token = open->token;
  platform::TaskHandle task = startDriveStoreTask(id, std::move(*request), token);
  auto waiting = task.done();
  co_await waiting;
}

}  // namespace ostrel
