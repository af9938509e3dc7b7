/*
 * Turns calls on three recorder interfaces into calls on the std::function members of each class's
 * Recording struct, on the mute control and meters, or on the publishing and finishing objects.
 * Queries are answered afresh from those sources on each call, so no recorder state is cached
 * here. The shell control holds publishing and finishing weakly and tests them before use, whereas
 * the meeting bridge holds plain references that must outlive it. A std::function left unset
 * throws std::bad_function_call when called, except for the two that the disk-space bridge tests
 * first. Starts and stops are coroutines that finish when the recorder's own task does.
 */
#include "app/recorder_bridges.h"

#include "session/finishing/finishing_pipeline.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_meters.h"

namespace ostrel {

// The struct is moved into recording_ first, so the watches have to be reached through the member:
// the parameter is already moved from in the body. Passing the recorder to the base as parent
// means its destruction deletes this object too.
RecorderShellControl::RecorderShellControl(Recording recording, QObject& recorder)
    : RecorderControl(&recorder), recording_(std::move(recording)) {
  recording_.watchPhase(this, [this] { Q_EMIT phaseChanged(); });
  recording_.watchIsStarting(this, [this] { Q_EMIT isStartingChanged(); });
}

RecorderPhase RecorderShellControl::phase() const { return recording_.phase(); }

bool RecorderShellControl::isStarting() const { return recording_.isStarting(); }

std::optional<std::string> RecorderShellControl::lastError() const { return recording_.lastError(); }

bool RecorderShellControl::screenRecordingGranted() { return recording_.screenRecordingGranted(); }

bool RecorderShellControl::hasActionablePendingStartRequest() const {
  return recording_.hasActionablePendingStartRequest();
}

// A QCoro task starts running when it is called, so the recorder's start has run up to its first
// suspension before this coroutine waits for it. The local keeps the task in the coroutine's frame
// meanwhile.
QCoro::Task<void> RecorderShellControl::startFromUser() {
  auto start = recording_.startFromUser();
  co_await start;
}

QCoro::Task<void> RecorderShellControl::stop(StopReason reason) {
  auto stop = recording_.stop(reason);
  co_await stop;
}

// Passing null detaches publishing again; the queries then answer false and resuming drafts does
// nothing. The same happens by itself when the object is destroyed, since the QPointer empties.
void RecorderShellControl::setPublishing(RecorderPublishing* publishing) { publishing_ = publishing; }

bool RecorderShellControl::hasPendingDraftPublishes() const {
  return publishing_ && publishing_->hasPendingDraftPublishes();
}

bool RecorderShellControl::continuationMergeTailRunning() const {
  // Whether the optional holds a value is what counts, not the number: a generation of 0 still
  // means a running tail.
  return publishing_ && publishing_->continuationMergeTailGeneration.has_value();
}

void RecorderShellControl::setFinishing(FinishingPipeline* finishing) { finishing_ = finishing; }

bool RecorderShellControl::savingTranscripts() const { return finishing_ && finishing_->savingTranscripts(); }

void RecorderShellControl::leaveStoredPassesToNextLaunch() {
  if (finishing_) finishing_->leaveStoredPassesToNextLaunch();
}

void RecorderShellControl::cutFinishingShort() {
  if (finishing_) finishing_->cutShort();
}

QCoro::Task<void> RecorderShellControl::resumeDraftBackendMutations() {
  // There is no suspension between this test and the call, so the object cannot go away in between
  // on this thread. No member is read after the co_await.
  QPointer<RecorderPublishing> publishing = publishing_;
  if (!publishing) co_return;
  auto resuming = publishing->resumeDraftBackendMutations();
  co_await resuming;
}

// ---- Meetings.

RecorderPhase RecorderMeetingBridge::phase() const { return recording_.phase(); }

std::optional<std::string> RecorderMeetingBridge::currentID() const { return recording_.currentID(); }

std::optional<std::string> RecorderMeetingBridge::currentMeetCode() const { return recording_.currentMeetCode(); }

void RecorderMeetingBridge::noteCaptionMeetCode(const std::string& code) { recording_.noteCaptionMeetCode(code); }

void RecorderMeetingBridge::applyLiveMeetCode(const std::string& code) { recording_.applyLiveMeetCode(code); }

// Hands out a reference rather than a snapshot; copy the map before making calls that keep or drop
// reports while walking it.
const std::map<std::string, MeetMicReport>& RecorderMeetingBridge::meetMicReports() const {
  return mute_.meetMicReports();
}

void RecorderMeetingBridge::keepMeetMicReport(const std::string& code, MeetMicReport report) {
  mute_.keepMeetMicReport(code, std::move(report));
}

void RecorderMeetingBridge::dropMeetMicReport(const std::string& code) { mute_.dropMeetMicReport(code); }

// The date is ignored: the answer equals currentMeetCode() whatever time is passed.
std::optional<std::string> RecorderMeetingBridge::activeMeetCode(platform::Date) const {
  return recording_.currentMeetCode();
}

const std::optional<MeetMuteChoice>& RecorderMeetingBridge::meetMuteChoice() const { return mute_.meetMuteChoice(); }

void RecorderMeetingBridge::clearMeetMuteChoice() { mute_.clearMeetMuteChoice(); }

void RecorderMeetingBridge::forgetMeetMutePrompt(const std::string& code) { mute_.forgetMeetMutePrompt(code); }

// The microphone follows the Meet tab once the recorder synchronises its mute.
void RecorderMeetingBridge::syncMicMuteWithMeet(platform::Date, std::optional<double>) {}

std::optional<ContinuationCandidate> RecorderMeetingBridge::continuationCandidate() const {
  return recording_.continuationCandidate();
}

bool RecorderMeetingBridge::continuationLeftBeforeStart() const { return recording_.continuationLeftBeforeStart(); }

void RecorderMeetingBridge::setContinuationLeftBeforeStart(bool left) {
  recording_.setContinuationLeftBeforeStart(left);
}

void RecorderMeetingBridge::markContinuationEvidence() { recording_.markContinuationEvidence(); }

// Takes a whole activity snapshot for one field. A caller that needs the position to agree with
// other activity values should read them all from a single audioActivity() result.
double RecorderMeetingBridge::audioPosition() const { return recording_.audioActivity().currentAudioSeconds; }

AudioActivitySnapshot RecorderMeetingBridge::audioActivity() const { return recording_.audioActivity(); }

float RecorderMeetingBridge::speakerLevel() const { return meters_.speakerLevel(); }

bool RecorderMeetingBridge::isSpeakerMuted() const { return mute_.speakerMute().isEffectivelyMuted(); }

std::optional<int> RecorderMeetingBridge::meetLeaveCountdown() const { return recording_.meetLeaveCountdown(); }

// An empty optional is passed on as it is, so it stays distinct from a countdown of 0.
void RecorderMeetingBridge::setMeetLeaveCountdown(std::optional<int> seconds) {
  recording_.setMeetLeaveCountdown(seconds);
}

std::optional<std::string> RecorderMeetingBridge::autoStopNotice() const { return recording_.autoStopNotice(); }

void RecorderMeetingBridge::setAutoStopNotice(std::optional<std::string> notice) {
  recording_.setAutoStopNotice(std::move(notice));
}

std::optional<std::string> RecorderMeetingBridge::meetingDetectionNotice() const {
  return recording_.meetingDetectionNotice();
}

void RecorderMeetingBridge::setMeetingDetectionNotice(std::optional<std::string> notice) {
  recording_.setMeetingDetectionNotice(std::move(notice));
}

void RecorderMeetingBridge::insertEagerPublishID(const std::string& id) { recording_.insertEagerPublishID(id); }

QCoro::Task<void> RecorderMeetingBridge::start(StartRequest request) {
  // The request belongs to this coroutine and is moved on here, so it must not be read after this
  // line.
  auto start = recording_.start(std::move(request));
  co_await start;
}

QCoro::Task<void> RecorderMeetingBridge::stop(StopReason reason, std::optional<MeetLeaveSource> leaveSource) {
  auto stop = recording_.stop(reason, leaveSource);
  co_await stop;
}

// ---- Disk space.

bool RecorderDiskSpaceBridge::isRecording() const { return recording_.phase() == RecorderPhase::recording; }

std::optional<std::string> RecorderDiskSpaceBridge::currentID() const { return recording_.currentID(); }

std::optional<std::string> RecorderDiskSpaceBridge::diskSpaceNotice() const { return recording_.diskSpaceNotice(); }

void RecorderDiskSpaceBridge::setDiskSpaceNotice(std::optional<std::string> notice) {
  recording_.setDiskSpaceNotice(std::move(notice));
}

QCoro::Task<void> RecorderDiskSpaceBridge::stop(StopReason reason) {
  auto stop = recording_.stop(reason);
  co_await stop;
}

void RecorderDiskSpaceBridge::diskHasRoom() {
  // This callback is optional: when unset, news of free room is ignored.
  if (recording_.writeHeldRecords) recording_.writeHeldRecords();
}

bool RecorderDiskSpaceBridge::stopKeptAudio(const std::string& recordingID) const {
  // With no callback, or no outcome known for the ID, this is an empty optional. It equals none of
  // the values below, so the answer is false: an unknown outcome never counts as kept audio.
  const auto outcome = recording_.stopOutcome ? recording_.stopOutcome(recordingID) : std::nullopt;
  // A stop that hit a write error can still count: keptAfterWriteError gives true just as saved
  // does. An outcome added to the enum later gives false until it is listed here.
  return outcome == StopSaveOutcome::saved || outcome == StopSaveOutcome::preserved ||
         outcome == StopSaveOutcome::keptAfterWriteError;
}

}  // namespace ostrel
