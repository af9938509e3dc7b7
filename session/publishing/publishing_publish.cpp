// Publishing a stored draft at its due time, and bringing drafts back at launch and quit.
#include <QPointer>

#include "library/model/recording_meta.h"
#include "library/recording_index.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"
#include "session/publishing/recorder_publishing.h"

namespace ostrel {

namespace dot = DocumentOutcomeTelemetry;

namespace {

// Publishes stored drafts to Drive when they fall due, at once on request, and again after a
// launch. A timer for each recording only queues the publish on that recording's backend queue,
// where it takes its turn with other Drive work. The publish reports its outcome and then marks
// the record as published, plans another try or notes the failure. Generation numbers keep a
// replaced timer from clearing away its successor, and an outcome equal to the last one reported
// for the recording is not reported again.
std::string joined(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) {
    if (!text.empty()) text += ",";
    text += key;
  }
  return text;
}

// A held draft is left out because its publishing waits for the hold to be released.
bool isUnheldDraft(const std::optional<RecordingMeta>& meta) {
  return meta && meta->drivePublish && meta->drivePublish->state == "draft" && !meta->drivePublish->held;
}

}  // namespace

// Replaces any timer the recording already has, so the latest due time wins. A time that has
// passed queues the publish without waiting.
void RecorderPublishing::schedulePublish(const std::string& id, platform::Date at) {
  if (auto it = publishTasks.find(id); it != publishTasks.end()) it->second.cancel();
  const std::uint64_t generation = ++publishTaskCounter;
  // The replaced task still runs to its end after being cancelled. Its older number no longer
  // matches there, so it leaves the new timer's entry alone.
  publishTaskGeneration[id] = generation;
  QPointer<RecorderPublishing> self(this);
  platform::TaskHandle task =
      platform::spawn(this, [self, id, generation, at](platform::CancellationToken token) -> QCoro::Task<void> {
        const double delay = at.secondsSince(self->now());
        if (delay > 0) {
          // Cancellation ends the wait like its end; the check below keeps it from publishing.
          auto sleeping = platform::sleep(self->with_.clock, platform::ClockKind::continuous,
                                          platform::seconds(delay), token);
          co_await sleeping;
          if (!self) co_return;
        }
        if (!token.isCancelled()) {
          self->enqueueBackendMutation(id, self->weakOperation(&RecorderPublishing::publishToDrive, id));
        }
        self->finishPublishTask(id, generation);
      });
  // With no delay the task may already have ended inside spawn and tidied up. Storing it then
  // would leave an entry that nothing removes.
  if (!task.isDone()) publishTasks[id] = task;
}

void RecorderPublishing::cancelPublishTask(const std::string& id) {
  if (auto it = publishTasks.find(id); it != publishTasks.end()) {
    it->second.cancel();
    publishTasks.erase(it);
  }
  // Without its generation, the cancelled task finds nothing to clear when it ends.
  publishTaskGeneration.erase(id);
}

void RecorderPublishing::finishPublishTask(const std::string& id, std::uint64_t generation) {
  if (auto it = publishTaskGeneration.find(id); it != publishTaskGeneration.end() && it->second == generation) {
    publishTaskGeneration.erase(it);
    publishTasks.erase(id);
  }
}

void RecorderPublishing::reportPublishOutcome(const std::string& id, Outcome outcome, std::optional<Reason> reason,
                                              std::optional<Stage> stage, std::optional<std::string> failureKind,
                                              std::optional<int> httpStatus, std::optional<std::string> driveState) {
  const std::string key = std::string(dot::rawValue(outcome)) + "/" +
                          (reason ? std::string(dot::rawValue(*reason)) : std::string()) + "/" +
                          failureKind.value_or("") + "/" + (httpStatus ? std::to_string(*httpStatus) : std::string());
  // Only the last report is remembered. Two failures in a row with the same reason, kind and
  // status count once; a 500, a 503 and another 500 count three times. Stage and Drive state are
  // not part of the comparison.
  if (auto it = lastPublishReport.find(id); it != lastPublishReport.end() && it->second == key) return;
  lastPublishReport[id] = key;
  DocumentOutcomeRecord record;
  record.recordingID = id;
  record.trigger = Trigger::publish;
  record.outcome = outcome;
  record.reason = reason;
  record.stage = stage;
  record.failureKind = std::move(failureKind);
  record.httpStatus = httpStatus;
  record.driveState = std::move(driveState);
  recordOutcome(std::move(record));
}

// Checks the sign-in, the account and the store state before it calls Drive. The first two report
// why nothing was published; a document whose store failed is only logged.
QCoro::Task<void> RecorderPublishing::publishToDrive(std::string id) {
  if (!signedIn()) {
    reportPublishOutcome(id, Outcome::none, Reason::notSignedIn, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    co_return;
  }
  if (!driveStoredAccountMatches(id)) {
    reportPublishOutcome(id, Outcome::none, Reason::publishAccountMismatch, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt);
    co_return;
  }
  if (auto meta = readRecordingMeta(id); meta && meta->drivePublish && meta->drivePublish->state == "failed") {
    suppressLog_.info("publish skipped (store failed): id=" + id);
    co_return;
  }
  QPointer<RecorderPublishing> self(this);
  // Without a date the document is published now; the hold and its release pass a date to set a
  // later time.
  auto publishing = with_.driveStore.publish(id, std::nullopt);
  DriveResult<DrivePublishResult> result = co_await publishing;
  if (!self) co_return;
  if (result) {
    // The call can succeed while some parts fail. The recording then remains a draft with a new
    // due time, both in its record and as a timer, so the retry also survives a restart.
    if (!result->failedKeys.empty()) {
      reportPublishOutcome(id, Outcome::none, Reason::publishPartial, std::nullopt, std::nullopt, std::nullopt,
                           std::string("draft"));
      suppressLog_.error("publish partial failure: id=" + id + " failedKeys=" + joined(result->failedKeys));
      const platform::Date due = now().addingSeconds(kPartialRetrySeconds);
      updateDrivePublishState(id, [&](RecordingMeta& meta) { applyDraftPublishState(meta, due); });
      schedulePublish(id, due);
      co_return;
    }
    reportPublishOutcome(id, Outcome::published, std::nullopt, Stage::publish, std::nullopt, std::nullopt,
                         std::string("published"));
    suppressLog_.info("publish ok: id=" + id);
    markPublished(id);
    co_return;
  }
  const DriveFailure& failure = result.error();
  // An expired sign-in is not recorded as a publish failure. The record stays a draft, which a
  // later launch can pick up.
  if (isUnauthorized(failure)) {
    suppressLog_.error("publish unauthorized (401) → sign out: id=" + id);
    reportPublishOutcome(id, Outcome::none, Reason::publishUnauthorized, std::nullopt, std::nullopt, 401, std::nullopt);
    session().markExpired();
    co_return;
  }
  const auto kind = driveFailureKind(failure);
  reportPublishOutcome(id, Outcome::none, Reason::publishFailed, std::nullopt, kind.word, kind.httpStatus, std::nullopt);
  suppressLog_.error("publish failed: id=" + id + " error=" + describeDriveFailure(failure));
  recordPublishFailure(id, kind.word);
}

// Dropping the timer first keeps it from queuing a second publish later. The call returns when the
// recording's queue has drained, whether or not the publish succeeded.
QCoro::Task<void> RecorderPublishing::publishNow(std::string id) {
  cancelPublishTask(id);
  enqueueBackendMutation(id, weakOperation(&RecorderPublishing::publishToDrive, id));
  auto draining = awaitBackendMutations(id);
  co_await draining;
}

// Reads the records one by one on the calling thread and stops at the first match.
bool RecorderPublishing::hasPendingDraftPublishes() const {
  for (const auto& row : with_.index.recordings()) {
    if (isUnheldDraft(readRecordingMeta(row->id()))) return true;
  }
  return false;
}

// Publishes unheld drafts one at a time without regard to their due times. The ids are copied
// because the index may change during the waits, and each record is read just before its turn.
QCoro::Task<void> RecorderPublishing::resumeDraftBackendMutations() {
  QPointer<RecorderPublishing> self(this);
  std::vector<std::string> ids;
  for (const auto& row : with_.index.recordings()) ids.push_back(row->id());
  for (const std::string& id : ids) {
    if (!self) co_return;
    if (!isUnheldDraft(readRecordingMeta(id))) continue;
    self->enqueueBackendMutation(id, self->weakOperation(&RecorderPublishing::publishToDrive, id));
    auto draining = self->awaitBackendMutations(id);
    co_await draining;
  }
}

// Queues drafts that are due and gives the others a timer again, as timers do not outlive the app.
// It does not wait for the publishes.
QCoro::Task<void> RecorderPublishing::resumeDraftPublishes() {
  QPointer<RecorderPublishing> self(this);
  std::vector<std::string> ids;
  for (const auto& row : with_.index.recordings()) ids.push_back(row->id());
  // Only drafts are looked at; finding them among every record is a worker's reading.
  auto finding = platform::runOn(platform::ThreadPool::shared(), [ids = std::move(ids)] {
    return recordingIDsWhere(ids, [](const RecordingMeta& meta) {
      return meta.drivePublish && meta.drivePublish->state == "draft";
    });
  });
  const std::vector<std::string> drafts = co_await finding;
  if (!self) co_return;
  const platform::Date moment = now();
  std::set<std::string> targets;
  for (const auto& [source, target] : with_.continuation.continuationPlans()) targets.insert(target);
  for (const std::string& id : drafts) {
    // Read again because the record may have changed since the worker looked at it.
    const auto meta = readRecordingMeta(id);
    if (!meta || !meta->drivePublish || meta->drivePublish->state != "draft") continue;
    // A recording on either side of a plan is left to the merge or release that settles the plan.
    if (with_.continuation.continuationPlans().count(id) != 0 || targets.count(id) != 0 || meta->drivePublish->held) continue;
    const std::optional<platform::Date>& due = meta->drivePublish->publishAfter;
    if (due && due->secondsSince(moment) <= 0) {
      enqueueBackendMutation(id, weakOperation(&RecorderPublishing::publishToDrive, id));
    } else {
      // A draft due at 10:00 and found at 9:50 waits 600 seconds. One without a due time gets the
      // current moment and so is queued without delay.
      schedulePublish(id, due.value_or(moment));
    }
  }
}

}  // namespace ostrel
