#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_session.h"
#include "backend/drive_store_service.h"
#include "backend/live_recording_report.h"
#include "backend/summary_model.h"
#include "library/merge_with_previous.h"
#include "library/model/continuation_candidate.h"
#include "library/model/counterparty_meta.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/telemetry_event.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/core/date.h"
#include "platform/log/logger.h"
#include "platform/qt/task_handle.h"
#include "session/publishing/finishing_steps.h"
#include "session/shared/continuation_state.h"

namespace platform {
class Clock;
class ThreadPool;
}

namespace ostrel {

class JournalCommits;
class PublishingMarks;
class RecordingHolds;
class RecordingIndex;
class RecordingInProgress;
class SessionNotices;
class WorkAdmission;

// How one document store task ended.
struct DriveStoreAttempt {
  enum class Kind { stored, failed, cancelled, unauthorized };
  Kind kind = Kind::cancelled;
  std::string state;        // stored
  std::string failureKind;  // failed
  std::optional<int> httpStatus;
  int attempts = 0;

  static DriveStoreAttempt stored(std::string state) { return {Kind::stored, std::move(state), {}, std::nullopt, 0}; }
  static DriveStoreAttempt failed(std::string kind, std::optional<int> status, int attempts) {
    return {Kind::failed, {}, std::move(kind), status, attempts};
  }
  static DriveStoreAttempt cancelled() { return {Kind::cancelled, {}, {}, std::nullopt, 0}; }
  static DriveStoreAttempt unauthorized() { return {Kind::unauthorized, {}, {}, std::nullopt, 0}; }
  bool operator==(const DriveStoreAttempt&) const = default;
};

// The failure kind of a document call.
DocumentOutcomeTelemetry::FailureKind driveFailureKind(const DriveFailure& failure);
bool isUnauthorized(const DriveFailure& failure);

// The recorder's publishing and continuation work: storing a recording's meeting document,
// publishing it at its due time, keeping its state in meta.json, the per-recording serial
// chain of backend calls, holds while a later recording may continue it, continuation plans,
// the continuation merge run and what launch resumes of all this. Main thread only.
//
// It lives beside the recorder for the whole process over the state it shares with the
// recording in progress (the publishing marks, the continuation plans and candidate, the
// document runs, the busy sets) and the notices it posts.
class RecorderPublishing : public QObject {
  Q_OBJECT

 public:
  using Trigger = DocumentOutcomeTelemetry::Trigger;
  using Outcome = DocumentOutcomeTelemetry::Outcome;
  using Reason = DocumentOutcomeTelemetry::Reason;
  using Stage = DocumentOutcomeTelemetry::Stage;
  using Operation = std::function<QCoro::Task<void>()>;
  using MetaEdit = std::function<void(RecordingMeta&)>;
  using MergeResult = platform::Result<std::string, MergeWithPreviousError>;

  static constexpr double kDefaultPublishDelaySeconds = 300;
  static constexpr double kPartialRetrySeconds = 300;
  static constexpr double kHoldSeconds = 21600;
  static constexpr int kStoreAttempts = 4;
  static constexpr double kTranscriptionWaitSeconds = 60;
  static constexpr double kTranscriptionPollSeconds = 0.5;
  static constexpr std::size_t kMaxRedirects = 32;

  struct Dependencies {
    // The library's rows; a continuation merge is admitted by the work admission and
    // committed by the journals.
    RecordingIndex& index;
    WorkAdmission& work;
    JournalCommits& journals;
    DriveStoreService& driveStore;
    BackendSession& backendSession;
    platform::Clock& clock;
    // A merge waits while its earlier recording is still transcribed.
    RecordingHolds& busy;
    ContinuationState& continuation;
    PublishingMarks& marks;
    // A merge that is given up or fails says so as the last error; a merge says where it went.
    SessionNotices& notices;
    RecordingInProgress& recording;
    DocumentRuns& documentRuns;
    // Tells the renames the title a stored document now carries.
    std::function<void(const std::string& recordingID, const std::string& title)> noteDocumentTitle;
    // Where the recording in progress sends its continuation choices: publishing puts its own
    // operations there while it lives and the earlier ones back when it goes, if `seamsOwner`
    // is still there.
    ContinuationSeams& seams;
    QPointer<QObject> seamsOwner;
    // The canonical name of a counterparty; none keeps the name as it is.
    std::function<std::optional<std::string>(const std::string&)> counterpartyCanonicalizer;
    // Spools one telemetry event and returns at once; none sends none.
    std::function<void(TelemetryEvent)> spoolTelemetry;
    // Tells the backend about a recording that was merged; none tells nothing.
    std::function<void(LiveRecordingReport)> reportLiveRecording;
    FinishingSteps& steps;
    // Runs the staging of continuation merges; none uses the heavy jobs' pool.
    platform::ThreadPool* mergePool = nullptr;
    // The staging holds one of its threads; none: no budget.
    std::shared_ptr<platform::ThreadBudget> budget;
  };

  explicit RecorderPublishing(Dependencies dependencies, QObject* parent = nullptr);
  ~RecorderPublishing() override;

  // ---- Backend mutation chain and suppression.
  // Appends `operation` to recording `id`'s chain; it starts once every earlier operation
  // of that recording has returned.
  void enqueueBackendMutation(const std::string& id, Operation operation);
  // Returns once `id` has no unfinished operation, including ones added while waiting.
  QCoro::Task<void> awaitBackendMutations(std::string id);
  void suppressBackend(const std::string& id);
  void liftBackendSuppression(const std::string& id);

  // ---- Document publish state in meta.json. Each edit counts drivePublishVersion up,
  // whether or not the file could be read or written.
  void updateDrivePublishState(const std::string& id, const MetaEdit& edit);
  void clearDrivePublishState(const std::string& id);
  void markPublished(const std::string& id);
  void clearDriveHold(const std::string& id);
  void markStoreFailed(const std::string& id, const std::string& failureKind);
  void recordPublishFailure(const std::string& id, const std::string& failureKind);
  bool driveStoredAccountMatches(const std::string& id) const;
  // The edits themselves; they touch no file. applyStoreResult answers the kept `held`.
  static bool applyStoreResult(RecordingMeta& meta, const DriveStoreResult& result,
                               const BackendSession::State& session);
  static void applyHoldState(RecordingMeta& meta, platform::Date until);
  static void applyDraftPublishState(RecordingMeta& meta, platform::Date at);
  static void applyStoreFailure(RecordingMeta& meta, const std::string& failureKind);
  std::int64_t drivePublishVersion() const { return drivePublishVersion_; }

  // ---- Document store.
  void storeAndPublishAfterSummary(const std::string& id, const RecordingSummary& summary);
  CounterpartyMeta counterpartyFromSummary(const CounterpartyDecision& decision) const;
  std::optional<DriveStoreRequest> makeDriveStoreRequest(const std::string& id, const RecordingSummary& summary) const;
  platform::Date defaultPublishAfter(const std::string& id) const;
  platform::TaskHandle startDriveStoreTask(const std::string& id, DriveStoreRequest request,
                                           std::optional<std::uint64_t> runToken);
  // At most four attempts, 1, 2 and 4 s apart; a 401 signs out and ends at once.
  QCoro::Task<DriveStoreAttempt> storeToDrive(DriveStoreRequest request, platform::CancellationToken token = {});
  void finishDriveTask(const std::string& id, std::uint64_t generation);
  QCoro::Task<void> retryDriveStore(std::string id);

  // ---- Document runs (the open attempt of a recording to get its document).
  std::uint64_t beginDocumentRun(const std::string& id, Trigger trigger);
  void closeDocumentRunAfterStore(const std::string& id, std::uint64_t token, const DriveStoreAttempt& attempt);
  void removePostMergeCommit(const std::string& id);

  // ---- Publish and draft resume.
  void schedulePublish(const std::string& id, platform::Date at);
  void cancelPublishTask(const std::string& id);
  void finishPublishTask(const std::string& id, std::uint64_t generation);
  QCoro::Task<void> publishToDrive(std::string id);
  QCoro::Task<void> publishNow(std::string id);
  bool hasPendingDraftPublishes() const;
  QCoro::Task<void> resumeDraftBackendMutations();
  QCoro::Task<void> resumeDraftPublishes();

  // ---- Continuation holds.
  QCoro::Task<void> holdForContinuation(std::string id);
  QCoro::Task<void> holdOnDrive(std::string id);
  QCoro::Task<void> releaseHeldRecording(std::string id);
  QCoro::Task<void> releaseHoldOnDrive(std::string id);

  // ---- Continuation plans, evidence and verdict.
  void setContinuationPlan(const std::string& id, const std::optional<std::string>& target, const std::string& origin);
  void setContinuationOrigin(const std::string& id, const std::string& origin);
  void clearContinuationPlan(const std::string& sourceID, const std::string& targetID);
  void markContinuationEvidence();
  void sendContinuationVerdictTelemetry(const ContinuationVerdictRecord& record);
  static TelemetryEvent continuationVerdictEvent(const ContinuationVerdictRecord& record,
                                                 const std::optional<ContinuationCandidate>& candidate);
  std::string redirectedRecordingID(const std::string& id) const;
  std::string resolveRecordingID(const std::string& id) const;
  void recordMergedRedirect(const std::string& sourceID, const std::string& targetID);
  std::optional<std::string> heldByRecordingID(const std::string& id) const;
  QCoro::Task<void> abandonContinuation(std::string sourceID, std::string reason);

  // ---- Continuation merge run and completion.
  QCoro::Task<void> enqueueContinuationMerge(std::string sourceID);
  QCoro::Task<void> runContinuationMerge(std::string sourceID);
  QCoro::Task<bool> waitWhileTranscribing(std::string id, double timeoutSeconds);
  QCoro::Task<MergeResult> completeMergeCommit(std::string sourceID);
  QCoro::Task<void> afterMergeCommitted(std::string mergedID, std::string sourceID);
  QCoro::Task<void> discardOnDrive(std::string id);
  void reportMergedSourceOutcome(const std::string& mergedID, const std::string& sourceID);
  void queueResummarize(const std::string& id);
  void runPendingResummarizes();

  // ---- Launch resumption.
  QCoro::Task<void> reportInterruptedDocumentOutcomes();
  QCoro::Task<void> resumePostMergeCommits();
  QCoro::Task<void> resumeContinuationPlansAtLaunch();
  QCoro::Task<void> resumeContinuationPlanAtLaunch(std::string id);

  // ---- State (main thread only).
  std::map<std::string, platform::TaskHandle> backendMutationChains;
  std::map<std::string, std::uint64_t> backendMutationGeneration;
  std::uint64_t backendMutationCounter = 0;
  std::map<std::string, platform::TaskHandle> driveTasks;
  std::map<std::string, std::uint64_t> driveTaskGeneration;
  std::uint64_t driveTaskCounter = 0;
  std::map<std::string, platform::TaskHandle> publishTasks;
  std::map<std::string, std::uint64_t> publishTaskGeneration;
  std::uint64_t publishTaskCounter = 0;
  std::map<std::string, std::string> lastPublishReport;
  std::map<std::string, std::string> mergedRecordingRedirects;
  std::vector<std::string> mergedRecordingRedirectOrder;
  std::optional<platform::TaskHandle> continuationMergeChain;
  std::uint64_t continuationMergeGeneration = 0;
  std::optional<std::uint64_t> continuationMergeTailGeneration;
  std::vector<std::string> pendingResummarizeIDs;

  FinishingSteps& steps;

 Q_SIGNALS:
  void drivePublishVersionChanged();

 private:
  platform::Date now() const;
  BackendSession& session() const { return with_.backendSession; }
  bool signedIn() const { return session().state().isSignedIn(); }
  // An operation for the chain that holds this object weakly.
  Operation weakOperation(QCoro::Task<void> (RecorderPublishing::*member)(std::string), const std::string& id);
  void bumpDrivePublishVersion();
  void handleStoreSuccess(const DriveStoreRequest& request, const DriveStoreResult& result);
  // Removes the open run, clears its marker and records the outcome with its elapsed time.
  void closeOpenRun(const std::string& id, DocumentOutcomeRecord record);
  void recordOutcome(DocumentOutcomeRecord record);
  void reportPublishOutcome(const std::string& id, Outcome outcome, std::optional<Reason> reason,
                            std::optional<Stage> stage, std::optional<std::string> failureKind,
                            std::optional<int> httpStatus, std::optional<std::string> driveState);
  QCoro::Task<void> awaitChainOf(std::string id);
  QCoro::Task<void> giveUpContinuationMerge(std::string sourceID, std::string plannedTarget, std::string target);

  Dependencies with_;
  // The seams as they were before this object put its own there.
  ContinuationSeams earlierSeams_;
  std::int64_t drivePublishVersion_ = 0;
  platform::log::Logger storeLog_{"DriveStore"};
  platform::log::Logger suppressLog_{"BackendSuppress"};
  platform::log::Logger verdictLog_{"ContinuationVerdict"};
};

}  // namespace ostrel
