// Holding an earlier recording's document while a later one may still be merged into it.
#include <QPointer>

#include "library/model/recording_meta.h"
#include "library/model/recording_summary.h"
#include "platform/clock/clock.h"
#include "session/publishing/recorder_publishing.h"
#include "session/shared/publishing_marks.h"

namespace ostrel {

// Puts a recording's Drive document on hold while a later recording may still be merged into it,
// and undoes that hold. Holding closes the open document run, cancels the summary and the Drive
// task, suppresses backend work and pushes the publish time out. Releasing lifts the suppression
// first, then restores the normal publish time, and finally stores the document again under a run
// of its own. A failed Drive call is logged, and the local record is updated all the same.
QCoro::Task<void> RecorderPublishing::holdForContinuation(std::string id) {
  const std::optional<std::string> holder = heldByRecordingID(id);
  if (with_.documentRuns.documentRun(id)) {
    DocumentOutcomeRecord record;
    record.reason = Reason::heldForContinuation;
    record.heldByRecordingId = holder;
    closeOpenRun(id, std::move(record));
  }
  steps.cancelSummary(id);
  if (auto it = driveTasks.find(id); it != driveTasks.end()) {
    it->second.cancel();
    driveTasks.erase(it);
  }
  driveTaskGeneration.erase(id);
  suppressBackend(id);
  auto holding = holdOnDrive(id);
  co_await holding;
}

// The publish timer is cancelled even when signed out or on another account, but then the local
// record keeps its state, because neither Drive nor the hold is touched.
QCoro::Task<void> RecorderPublishing::holdOnDrive(std::string id) {
  cancelPublishTask(id);
  if (!signedIn() || !driveStoredAccountMatches(id)) co_return;
  QPointer<RecorderPublishing> self(this);
  const platform::Date until = now().addingSeconds(kHoldSeconds);
  auto holding = with_.driveStore.publish(id, until);
  DriveResult<DrivePublishResult> result = co_await holding;
  if (!self) co_return;
  if (!result) {
    if (isUnauthorized(result.error())) {
      suppressLog_.error("hold unauthorized (401) → sign out: id=" + id);
      session().markExpired();
    } else {
      suppressLog_.error("hold failed: id=" + id + " error=" + describeDriveFailure(result.error()));
    }
  }
  // The local state follows as if the call had succeeded.
  updateDrivePublishState(id, [&](RecordingMeta& meta) { applyHoldState(meta, until); });
}

// Every early exit closes the run with its own reason, so that the run does not stay open when
// nothing is stored. The token ties this call to its run across the wait for the store.
QCoro::Task<void> RecorderPublishing::releaseHeldRecording(std::string id) {
  QPointer<RecorderPublishing> self(this);
  liftBackendSuppression(id);
  auto releasing = releaseHoldOnDrive(id);
  co_await releasing;
  if (!self) co_return;
  const std::uint64_t token = beginDocumentRun(id, Trigger::holdReleased);
  // Only the run opened or found above is closed here; a newer one belongs to its owner.
  auto closeRun = [&](std::optional<Reason> reason, std::optional<Stage> stage) {
    const auto open = with_.documentRuns.documentRun(id);
    if (!open || open->token != token) return;
    DocumentOutcomeRecord record;
    record.reason = reason;
    record.stage = stage;
    closeOpenRun(id, std::move(record));
  };
  const auto summary = RecordingSummary::load(id);
  if (!summary) {
    closeRun(Reason::summaryMissing, std::nullopt);
    co_return;
  }
  if (!signedIn()) {
    const auto open = with_.documentRuns.documentRun(id);
    // The run may be an earlier one with another trigger, so the stage is taken from the run
    // itself.
    const bool publishTrigger = open && open->trigger == Trigger::publish;
    closeRun(Reason::notSignedIn, publishTrigger ? Stage::publish : Stage::store);
    co_return;
  }
  auto request = makeDriveStoreRequest(id, *summary);
  if (!request) {
    closeRun(Reason::storeRequestUnavailable, std::nullopt);
    co_return;
  }
  auto storing = storeToDrive(std::move(*request));
  DriveStoreAttempt attempt = co_await storing;
  if (!self) co_return;
  closeDocumentRunAfterStore(id, token, attempt);
}

// Afterwards the document is published, or is a draft with a timer. A document whose store failed
// only loses its local hold, with no Drive call.
QCoro::Task<void> RecorderPublishing::releaseHoldOnDrive(std::string id) {
  if (!signedIn() || !driveStoredAccountMatches(id)) co_return;
  if (auto meta = readRecordingMeta(id); meta && meta->drivePublish && meta->drivePublish->state == "failed") {
    clearDriveHold(id);
    co_return;
  }
  QPointer<RecorderPublishing> self(this);
  const platform::Date publishAfter = defaultPublishAfter(id);
  // A due time of 10:00 seen at 10:05 gives -300 and publishes at once, as does a difference of
  // exactly 0. Seen at 9:55 it gives 300, and the draft is scheduled instead.
  if (publishAfter.secondsSince(now()) <= 0) {
    auto publishing = publishToDrive(id);
    co_await publishing;
    co_return;
  }
  auto holding = with_.driveStore.publish(id, publishAfter);
  DriveResult<DrivePublishResult> result = co_await holding;
  if (!self) co_return;
  if (!result) {
    if (isUnauthorized(result.error())) {
      suppressLog_.error("release hold unauthorized (401) → sign out: id=" + id);
      session().markExpired();
    } else {
      suppressLog_.error("release hold failed: id=" + id + " error=" + describeDriveFailure(result.error()));
    }
  }
  updateDrivePublishState(id, [&](RecordingMeta& meta) { applyDraftPublishState(meta, publishAfter); });
  schedulePublish(id, publishAfter);
}

}  // namespace ostrel
