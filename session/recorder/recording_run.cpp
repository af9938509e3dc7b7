/*
 * Keeps what one recording needs between its start, its passes and its stop, and hands it out or
 * clears it piece by piece. The held record and its file change together through beginRecord and
 * editRecord. The take and hand-over methods move their value out, so a second call gets none. The
 * methods begin, endCapture, reset and clearForStart each clear only part of the state, which lets
 * the last stop's facts and the last activity outlive a reset.
 */
#include "session/recorder/recording_run.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "capture/echo_cancellation_mode.h"
#include "capture/echo_cancelled_copies.h"
#include "capture/reference_aec.h"
#include "library/model/recording_meta.h"
#include "platform/concurrency/completion.h"
#include "platform/log/logger.h"
#include "platform/permissions/capture_authorization.h"
#include "platform/qt/awaitables.h"
#include "platform/settings/defaults_store.h"

namespace ostrel {
namespace {

constexpr double kTeardownWaitSeconds = 3.0;
constexpr double kTeardownPollSeconds = 0.25;
constexpr double kBreadcrumbRefreshSeconds = 30.0;
constexpr double kHeartbeatIntervalSeconds = 60.0;

}  // namespace

// The offset hint is made here and its pointer is const, so aecOffsetHint() can dereference it
// without a check.
RecordingRun::RecordingRun(platform::Clock& clock, platform::DefaultsStore* defaults, LiveTranscript& live,
                           RecordingRunFacilities facilities, Recording recording, QObject* parent)
    : QObject(parent),
      captureAuthorization(std::move(facilities.captureAuthorization)),
      micEngineTeardownPending(std::move(facilities.micEngineTeardownPending)),
      recordingsAvailableBytes(std::move(facilities.recordingsAvailableBytes)),
      makeMicCaptureSession(std::move(facilities.makeMicCaptureSession)),
      makeTranscribingSession(std::move(facilities.makeTranscribingSession)),
      hasEchoPath(std::move(facilities.hasEchoPath)),
      breadcrumbStore(std::move(facilities.breadcrumbStore)),
      clock_(clock),
      defaults_(defaults),
      live_(live),
      recording_(std::move(recording)),
      processID_(std::move(facilities.processID)),
      appVersion_(std::move(facilities.appVersion)),
      aecOffsetHint_(std::make_shared<HostTimeOffsetHint>()),
      echoCancelledCopies_(std::move(facilities.echoCancelledCopies)) {}

// Defined where recording_meta.h is included, because the unique_ptr needs the complete type to
// delete the record.
RecordingRun::~RecordingRun() = default;

// Without an authorization object access counts as given. The local copy keeps the object alive
// while the user decides, and nothing after the wait touches the run.
QCoro::Task<bool> RecordingRun::ensureMicrophoneAccess() {
  auto authorization = captureAuthorization;
  if (!authorization) co_return true;
  using Status = platform::permissions::CaptureAuthorizationStatus;
  switch (authorization->status()) {
    case Status::authorized: co_return true;
    case Status::denied:
    case Status::restricted: co_return false;
    case Status::notDetermined: break;
  }
  // The answer may come on any thread, once; it only resumes us on the main thread.
  platform::Completion answered;
  auto granted = std::make_shared<std::atomic<bool>>(false);
  authorization->requestAccess([answered, granted](bool yes) mutable {
    // Stored before the completion fires, so the waiting side cannot resume and read the initial
    // false.
    granted->store(yes);
    answered.complete();
  });
  auto waiting = platform::CompletionAwaiter(answered);
  co_await waiting;
  co_return granted->load();
}

QCoro::Task<bool> RecordingRun::waitForMicTeardown() {
  static const platform::log::Logger log("RecordingStop");
  const double began = clock_.uptimeSeconds();
  QPointer<RecordingRun> self(this);
  while (true) {
    if (!self) co_return false;
    // Fetched anew each round, so a probe replaced during a pause takes effect; without one
    // nothing counts as pending.
    const auto pending = micEngineTeardownPending;
    if (!pending || !pending()) co_return true;
    // Tested after the probe, so a teardown that ends during the last pause still lets the start
    // go on.
    if (clock_.uptimeSeconds() - began >= kTeardownWaitSeconds) break;
    auto pause = platform::sleep(clock_, platform::ClockKind::continuous, platform::seconds(kTeardownPollSeconds));
    co_await pause;
  }
  log.error("mic engine teardown still pending; refusing to start");
  co_return false;
}

SummaryStyle RecordingRun::defaultSummaryStyle() const {
  if (defaults_ == nullptr) return SummaryStyle::general;
  const auto raw = defaults_->stringForKey("com.ostrel.summaryStyle");
  if (!raw) return SummaryStyle::general;
  return summaryStyleFromRaw(*raw).value_or(SummaryStyle::general);
}

bool RecordingRun::echoCancellationApplies() const {
  std::optional<std::string> raw;
  if (defaults_ != nullptr) raw = defaults_->stringForKey(kEchoCancellationModeKey);
  // Without a store or a stored value, the default goes through the same parsing as a stored one.
  const auto mode = echoCancellationModeFromRaw(raw.value_or(kEchoCancellationModeDefault));
  if (mode == EchoCancellationMode::on) return true;
  if (mode == EchoCancellationMode::off) return false;
  // "auto", and any value we do not know, asks the output device.
  return hasEchoPath && hasEchoPath();
}

platform::Result<void, LibraryFileError> RecordingRun::beginRecord(RecordingMeta record) {
  // Dropped before the write, so a failure leaves no earlier record held, and the new write does
  // not start from the earlier record's bytes.
  dropRecord();
  auto written = writeRecordingMeta(record, recordBytes_);
  if (written) record_ = std::make_unique<RecordingMeta>(std::move(record));
  return written;
}

bool RecordingRun::editRecord(const std::string& recordingID, const RecordingMetaTransform& edit) {
  if (!record_ || record_->id != recordingID) return updateRecordingMeta(recordingID, edit);
  // The edit is made in memory first: if the write then fails, the caller gets false but the held
  // record keeps the change.
  edit(*record_);
  return writeRecordingMeta(*record_, recordBytes_).hasValue();
}

std::optional<RecordingMeta> RecordingRun::takeRecord() {
  std::optional<RecordingMeta> taken;
  if (record_) taken = std::move(*record_);
  // Clears the moved-from record, so a later editRecord for this ID goes to the file instead of an
  // emptied object.
  dropRecord();
  return taken;
}

void RecordingRun::dropRecord() {
  record_.reset();
  recordBytes_.clear();
}

// The previous stop's time and event are left alone; they stay readable until noteStop replaces
// them.
void RecordingRun::begin(platform::Date startedAt, RecordingTitleSource titleSource) {
  startDate_ = startedAt;
  titleSource_ = titleSource;
  breadcrumbStopReason_ = std::nullopt;
  unrecordedID_ = std::nullopt;
  lastBreadcrumbRefresh_ = kDistantPast;
  lastLiveHeartbeatAt_ = startedAt;
}

// All three are replaced together, so a null argument also clears what an earlier recording left.
void RecordingRun::adoptCapture(std::shared_ptr<MicCaptureSession> session,
                                std::shared_ptr<TranscriptionService> transcription,
                                std::shared_ptr<ReferenceAEC> referenceAEC) {
  session_ = std::move(session);
  transcription_ = std::move(transcription);
  referenceAEC_ = std::move(referenceAEC);
}

// The reason survives reset, so breadcrumbs written at rest still carry it until the next begin.
void RecordingRun::noteStop(StopReason reason, platform::Date at, std::optional<LinkedEventSnapshot> linkedEvent) {
  breadcrumbStopReason_ = std::string(ostrel::rawValue(reason));
  lastStopAt_ = at;
  lastStopLinkedEvent_ = std::move(linkedEvent);
}

void RecordingRun::endCapture(bool drained) {
  // The list takes its reference before the member lets go, otherwise the last one could vanish
  // while the drain still uses the session.
  if (!drained && session_) leakedSessions_.push_back(session_);
  session_ = nullptr;
}

std::shared_ptr<TranscriptionService> RecordingRun::handOverTranscription() {
  // The prepare task starts this service, so it is cancelled before the service changes hands.
  if (prepareTask_) prepareTask_->cancel();
  prepareTask_.reset();
  return std::exchange(transcription_, nullptr);
}

void RecordingRun::reset() {
  dropRecord();
  titleSource_ = RecordingTitleSource::default_;
  startDate_ = std::nullopt;
  referenceAEC_ = nullptr;
  storedEcho_ = nullptr;
  // Set to zero rather than replaced, because others may share this object and would keep reading
  // the old one.
  aecOffsetHint_->setValue(0);
  pendingCaptureFailure_.reset();
}

void RecordingRun::noteCaptureFailure(MicCaptureFailureContext context, CaptureFailureMeetingSignals signals) {
  pendingCaptureFailure_ = PendingCaptureFailure{std::move(context), std::move(signals)};
}

std::optional<RecordingRun::PendingCaptureFailure> RecordingRun::takeCaptureFailure() {
  return std::exchange(pendingCaptureFailure_, std::nullopt);
}

void RecordingRun::observeActivity(const ActivityReading& reading) {
  activityTracker_.observe(reading.hasSpeaker, reading.speakerFrameSeconds, reading.micMuted, reading.speakerMuted,
                           reading.now, reading.micLevel, reading.speakerLevel, reading.micSeconds);
  // The speech end never moves back: after 42.0 s a reading of 40.5 s leaves 42.0 s. A first
  // reading below zero is kept as 0.
  if (reading.micSpeechEndSeconds) {
    activityTracker_.lastMicSpeechEndSeconds =
        std::max(activityTracker_.lastMicSpeechEndSeconds.value_or(0.0), *reading.micSpeechEndSeconds);
  }
  if (reading.speakerSpeechEndSeconds) {
    activityTracker_.lastSpeakerSpeechEndSeconds =
        std::max(activityTracker_.lastSpeakerSpeechEndSeconds.value_or(0.0), *reading.speakerSpeechEndSeconds);
    // Transcribed speech counts as audible sound, whatever the levels showed.
    activityTracker_.speakerEverAudible = true;
  }
  if (reading.inputAcceptedAt) {
    const platform::Date previous = activityTracker_.lastInputAcceptedAt.value_or(kDistantPast);
    activityTracker_.lastInputAcceptedAt =
        reading.inputAcceptedAt->secondsSince(previous) > 0 ? *reading.inputAcceptedAt : previous;
  }
  activityTracker_.asrRunning = reading.asrRunning;
  // Taken last, so the snapshot includes everything this pass fed in.
  audioActivity_ = activityTracker_.snapshot(reading.hasSpeaker, reading.now);
}

void RecordingRun::clearForStart() {
  pendingCaptureFailure_.reset();
  // Without this the kept maxima would carry over: a speech end at 1800 s would hide those of a
  // new recording that starts at 0.
  activityTracker_.reset();
  audioActivity_ = AudioActivitySnapshot{};
}

void RecordingRun::replaceTimer(std::optional<platform::TaskHandle> task) {
  // Nothing waits for the cancelled loop here; it ends at its own next check of the token.
  if (timerTask_) timerTask_->cancel();
  timerTask_ = std::move(task);
}

// Exactly 30 s is already due. Direct calls of writeBreadcrumb do not move this date.
void RecordingRun::refreshBreadcrumbIfDue(platform::Date now) {
  if (now.secondsSince(lastBreadcrumbRefresh_) < kBreadcrumbRefreshSeconds) return;
  lastBreadcrumbRefresh_ = now;
  writeBreadcrumb();
}

bool RecordingRun::takeHeartbeatDue(platform::Date now) {
  if (now.secondsSince(lastLiveHeartbeatAt_) < kHeartbeatIntervalSeconds) return false;
  // Counted from now, not from the missed due time: after a gap of 200 s one heartbeat is due, and
  // the next 60 s later.
  lastLiveHeartbeatAt_ = now;
  return true;
}

void RecordingRun::noteRecordNotWritten(const std::string& recordingID) { unrecordedID_ = recordingID; }

void RecordingRun::writeBreadcrumb() {
  if (!breadcrumbStore) return;
  RecordingBreadcrumb breadcrumb;
  breadcrumb.phase = std::string(rawValue(recording_.phase()));
  // The unrecorded ID is named only while no recording is current.
  breadcrumb.recordingID = recording_.currentID() ? recording_.currentID() : unrecordedID_;
  breadcrumb.recordingStartedAt = startDate_;
  breadcrumb.updatedAt = clock_.date();
  breadcrumb.lastStopReason = breadcrumbStopReason_;
  if (appVersion_) breadcrumb.appVersion = appVersion_();
  if (processID_) breadcrumb.pid = processID_();
  breadcrumbStore->write(breadcrumb);
}

}  // namespace ostrel
