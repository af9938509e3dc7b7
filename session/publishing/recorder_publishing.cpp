/*
 * Holds the groundwork the rest of the publishing code stands on: a serial chain of backend
 * operations per recording, the edits of a recording's publish state, and the closing of document
 * runs into outcome records. Edits go through updateDrivePublishState, which reads the metadata,
 * applies a function, writes it back and signals a new version. Chain tasks and operations hold
 * the object weakly, since they can outlast it. The constructor puts this object's operations into
 * the shared continuation seams, and the destructor puts the earlier ones back.
 */
#include "session/publishing/recorder_publishing.h"

#include <QPointer>

#include <variant>

#include "library/model/commit_journals.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/clock/clock.h"
#include "session/shared/publishing_marks.h"

namespace ostrel {

namespace dot = DocumentOutcomeTelemetry;

// Only a DriveStoreError carries detail of its own into the kind. Other failures are sorted into
// transport, decoding or unknown.
DocumentOutcomeTelemetry::FailureKind driveFailureKind(const DriveFailure& failure) {
  if (const auto* error = std::get_if<DriveStoreError>(&failure)) return dot::storeFailureKind(*error);
  if (std::holds_alternative<platform::web::UrlError>(failure)) return dot::storeFailureKind(dot::OtherFailure::transport);
  if (std::holds_alternative<platform::json::DecodingError>(failure)) {
    return dot::storeFailureKind(dot::OtherFailure::decoding);
  }
  return dot::storeFailureKind(dot::OtherFailure::unknown);
}

bool isUnauthorized(const DriveFailure& failure) {
  const auto* error = std::get_if<DriveStoreError>(&failure);
  return error != nullptr && error->kind == DriveStoreError::Kind::unauthorized;
}

// earlierSeams_ copies the seams through with_, so it must stay declared after with_, and the copy
// has to happen before the body overwrites them.
RecorderPublishing::RecorderPublishing(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      steps(dependencies.steps),
      with_(std::move(dependencies)),
      earlierSeams_(with_.seams) {
  // The recorder's continuation choices run on this chain from now on.
  ContinuationSeams& seams = with_.seams;
  // These functions capture a plain this, which is why the destructor has to take them out of the
  // seams again.
  seams.suppressBackend = [this](const std::string& id) { suppressBackend(id); };
  seams.liftBackendSuppression = [this](const std::string& id) { liftBackendSuppression(id); };
  seams.setPlan = [this](const std::string& id, const std::optional<std::string>& target, const std::string& origin) {
    setContinuationPlan(id, target, origin);
  };
  seams.setOrigin = [this](const std::string& id, const std::string& origin) { setContinuationOrigin(id, origin); };
  // Hold and release go onto the recording's chain and so wait for earlier operations. The other
  // seams take effect during the call itself.
  seams.hold = [this](const std::string& id) {
    enqueueBackendMutation(id, weakOperation(&RecorderPublishing::holdForContinuation, id));
  };
  seams.release = [this](const std::string& id) {
    enqueueBackendMutation(id, weakOperation(&RecorderPublishing::releaseHeldRecording, id));
  };
  seams.markEvidence = [this] { markContinuationEvidence(); };
}

RecorderPublishing::~RecorderPublishing() {
  // with_.seams is a plain reference, so it is written only while its owner still exists.
  if (with_.seamsOwner) with_.seams = earlierSeams_;
  for (auto& [id, task] : driveTasks) task.cancel();
  for (auto& [id, task] : publishTasks) task.cancel();
}

platform::Date RecorderPublishing::now() const { return with_.clock.date(); }

// Packs a member coroutine and a copy of the id into an operation that does nothing if the object
// is gone by the time it starts.
RecorderPublishing::Operation RecorderPublishing::weakOperation(
    QCoro::Task<void> (RecorderPublishing::*member)(std::string), const std::string& id) {
  QPointer<RecorderPublishing> self(this);
  return [self, member, id]() -> QCoro::Task<void> {
    if (!self) co_return;
    auto running = ((*self).*member)(id);
    co_await running;
  };
}

// ---- Backend mutation chain.

void RecorderPublishing::enqueueBackendMutation(const std::string& id, Operation operation) {
  // Each new operation waits for the task that was last in the chain. Say A gets generation 1 and
  // B, for the same id, generation 2: B waits for A, A on ending sees 2 and leaves the entry, and
  // B on ending removes it. Recordings with different ids don't wait for each other.
  std::optional<platform::TaskHandle> previous;
  if (auto it = backendMutationChains.find(id); it != backendMutationChains.end()) previous = it->second;
  const std::uint64_t generation = ++backendMutationCounter;
  // Recorded before the spawn, because an operation that finishes inside it already looks for its
  // generation here.
  backendMutationGeneration[id] = generation;
  QPointer<RecorderPublishing> self(this);
  // Chain tasks are never cancelled: no context object.
  platform::TaskHandle task = platform::spawn(
      nullptr, [previous, operation = std::move(operation), self, id, generation](platform::CancellationToken) -> QCoro::Task<void> {
        if (previous) {
          auto waiting = previous->done();
          co_await waiting;
        }
        auto running = operation();
        co_await running;
        if (!self) co_return;
        auto it = self->backendMutationGeneration.find(id);
        if (it != self->backendMutationGeneration.end() && it->second == generation) {
          self->backendMutationGeneration.erase(it);
          self->backendMutationChains.erase(id);
        }
      });
  // An operation that ran to its end at once has already cleaned up after itself.
  if (!task.isDone()) backendMutationChains[id] = task;
}

// Looks the chain up again after every wait, since another operation may have become its tail
// meanwhile. An operation must not await this for its own recording: it would be waiting for its
// own task to end.
QCoro::Task<void> RecorderPublishing::awaitBackendMutations(std::string id) {
  QPointer<RecorderPublishing> self(this);
  while (self) {
    auto it = self->backendMutationChains.find(id);
    if (it == self->backendMutationChains.end()) co_return;
    auto waiting = it->second.done();
    co_await waiting;
  }
}

QCoro::Task<void> RecorderPublishing::awaitChainOf(std::string id) {
  auto waiting = awaitBackendMutations(std::move(id));
  co_await waiting;
}

// Suppression is a mark in a set, not a count: after two calls for one id, a single lift removes
// it.
void RecorderPublishing::suppressBackend(const std::string& id) {
  with_.marks.editBackendSuppressedIDs([&](std::set<std::string>& ids) { ids.insert(id); });
}

void RecorderPublishing::liftBackendSuppression(const std::string& id) {
  with_.marks.editBackendSuppressedIDs([&](std::set<std::string>& ids) { ids.erase(id); });
}

// ---- Document publish state.

void RecorderPublishing::bumpDrivePublishVersion() {
  ++drivePublishVersion_;
  Q_EMIT drivePublishVersionChanged();
}

// Calls the edit during this call, once, and not at all if the metadata can't be read. A caller
// that takes a value out of its edit therefore needs a sensible starting value. A failed write is
// not reported.
void RecorderPublishing::updateDrivePublishState(const std::string& id, const MetaEdit& edit) {
  if (auto meta = readRecordingMeta(id)) {
    edit(*meta);
    (void)writeRecordingMeta(*meta);
  }
  bumpDrivePublishVersion();
}

void RecorderPublishing::clearDrivePublishState(const std::string& id) {
  updateDrivePublishState(id, [](RecordingMeta& meta) { meta.drivePublish.reset(); });
}

void RecorderPublishing::markPublished(const std::string& id) {
  updateDrivePublishState(id, [](RecordingMeta& meta) {
    // Starts from a fresh state on purpose: due time, hold and last failure all fall away, and
    // only the document's URL is carried over.
    DrivePublishState state;
    state.state = "published";
    if (meta.drivePublish) state.documentURL = meta.drivePublish->documentURL;
    meta.drivePublish = state;
  });
}

void RecorderPublishing::clearDriveHold(const std::string& id) {
  updateDrivePublishState(id, [](RecordingMeta& meta) {
    if (meta.drivePublish) meta.drivePublish->held = false;
  });
}

void RecorderPublishing::markStoreFailed(const std::string& id, const std::string& failureKind) {
  updateDrivePublishState(id, [&](RecordingMeta& meta) { applyStoreFailure(meta, failureKind); });
}

// Notes the failure without touching the state, so a draft stays a draft. Without a publish state
// there is nothing to note it on.
void RecorderPublishing::recordPublishFailure(const std::string& id, const std::string& failureKind) {
  updateDrivePublishState(id, [&](RecordingMeta& meta) {
    if (meta.drivePublish) meta.drivePublish->lastFailure = failureKind;
  });
}

// Builds the state anew from the result, which drops an earlier lastFailure, but keeps the hold. A
// held draft whose result has an empty docUrl keeps its old URL, stays held and makes this return
// true, so handleStoreSuccess schedules no publish.
bool RecorderPublishing::applyStoreResult(RecordingMeta& meta, const DriveStoreResult& result,
                                          const BackendSession::State& session) {
  // Remembers which account the document was stored under, for driveStoredAccountMatches. Without
  // a known email the earlier value stays.
  if (session.isSignedIn() && !session.email.empty()) meta.driveStoredAccount = session.email;
  const std::optional<DrivePublishState> previous = meta.drivePublish;
  DrivePublishState state;
  state.state = result.state;
  state.publishAfter = result.publishAfter;
  state.held = previous ? previous->held : false;
  if (!result.docUrl.empty()) state.documentURL = result.docUrl;
  else if (previous) state.documentURL = previous->documentURL;
  meta.drivePublish = state;
  return state.held;
}

void RecorderPublishing::applyHoldState(RecordingMeta& meta, platform::Date until) {
  DrivePublishState state = meta.drivePublish.value_or(DrivePublishState{});
  // A failed store stays visible as failed while held; any other state, or none, becomes a draft.
  // The URL and last failure are kept.
  state.state = (meta.drivePublish && meta.drivePublish->state == "failed") ? "failed" : "draft";
  state.publishAfter = until;
  state.held = true;
  meta.drivePublish = state;
}

// Unlike applyHoldState, this turns a failed state into a draft too, and it ends the hold.
void RecorderPublishing::applyDraftPublishState(RecordingMeta& meta, platform::Date at) {
  DrivePublishState state = meta.drivePublish.value_or(DrivePublishState{});
  state.state = "draft";
  state.publishAfter = at;
  state.held = false;
  meta.drivePublish = state;
}

void RecorderPublishing::applyStoreFailure(RecordingMeta& meta, const std::string& failureKind) {
  // An existing state keeps its word: a draft whose repeated store fails is still "draft", now
  // with a lastFailure. Only a recording without any publish state becomes "failed".
  if (meta.drivePublish) {
    meta.drivePublish->lastFailure = failureKind;
    return;
  }
  DrivePublishState state;
  state.state = "failed";
  state.lastFailure = failureKind;
  meta.drivePublish = state;
}

bool RecorderPublishing::driveStoredAccountMatches(const std::string& id) const {
  const auto meta = readRecordingMeta(id);
  // With no account on record there is nothing to contradict, so this counts as a match, even when
  // signed out. Once an account is recorded, being signed out or lacking an email counts as a
  // mismatch.
  if (!meta || !meta->driveStoredAccount) return true;
  const BackendSession::State& state = session().state();
  if (!state.isSignedIn() || state.email.empty()) return false;
  return state.email == *meta->driveStoredAccount;
}

// ---- Document runs.

void RecorderPublishing::recordOutcome(DocumentOutcomeRecord record) { steps.recordDocumentOutcome(record); }

std::uint64_t RecorderPublishing::beginDocumentRun(const std::string& id, Trigger trigger) {
  return with_.documentRuns.beginDocumentRun(id, trigger);
}

// Fills in id, trigger and elapsed time from the run itself; the caller supplies only the reason
// and stage. If no run is open, the record is dropped.
void RecorderPublishing::closeOpenRun(const std::string& id, DocumentOutcomeRecord record) {
  const auto run = with_.documentRuns.closeDocumentRun(id, std::nullopt);
  if (!run) return;
  record.recordingID = id;
  record.trigger = run->trigger;
  record.elapsedSeconds = now().secondsSince(run->openedAt);
  recordOutcome(std::move(record));
}

// The token was read before the store began, so it names the run open at that time and not one
// opened during the wait. If no run comes back, nothing is recorded.
void RecorderPublishing::closeDocumentRunAfterStore(const std::string& id, std::uint64_t token,
                                                    const DriveStoreAttempt& attempt) {
  const auto run = with_.documentRuns.closeDocumentRun(id, token);
  if (!run) return;
  DocumentOutcomeRecord record;
  record.recordingID = id;
  record.trigger = run->trigger;
  record.elapsedSeconds = now().secondsSince(run->openedAt);
  // Only a stored attempt sets the outcome. The others leave it at the record's default and give a
  // reason instead.
  switch (attempt.kind) {
    case DriveStoreAttempt::Kind::stored:
      record.outcome = Outcome::stored;
      record.driveState = attempt.state;
      break;
    case DriveStoreAttempt::Kind::failed:
      record.reason = Reason::storeFailed;
      record.failureKind = attempt.failureKind;
      record.httpStatus = attempt.httpStatus;
      record.attempts = attempt.attempts;
      break;
    case DriveStoreAttempt::Kind::cancelled: record.reason = Reason::storeCancelled; break;
    case DriveStoreAttempt::Kind::unauthorized:
      record.reason = Reason::storeUnauthorized;
      // An unauthorized attempt carries no status of its own, so it is filled in here.
      record.httpStatus = 401;
      break;
  }
  recordOutcome(std::move(record));
}

// Uses the error_code form of remove, so a journal that is missing or can't be deleted doesn't
// interrupt the caller.
void RecorderPublishing::removePostMergeCommit(const std::string& id) {
  std::error_code ignored;
  std::filesystem::remove(recordingFileURL(id, recording_files::kPostMergeJournal), ignored);
}

}  // namespace ostrel
