#include "app/recorder_bridges.h"

#include "session/publishing/recorder_publishing.h"
#include "session/recorder_meters.h"
#include "session/recorder_view_model.h"

namespace ostrel {

RecorderShellControl::RecorderShellControl(RecorderViewModel& recorder) : RecorderControl(&recorder), recorder_(recorder) {
  connect(&recorder, &RecorderViewModel::phaseChanged, this, &RecorderControl::phaseChanged);
  connect(&recorder, &RecorderViewModel::isStartingChanged, this, &RecorderControl::isStartingChanged);
}

RecorderPhase RecorderShellControl::phase() const { return recorder_.phase(); }

bool RecorderShellControl::isStarting() const { return recorder_.isStarting(); }

std::optional<std::string> RecorderShellControl::lastError() const { return recorder_.lastError(); }

bool RecorderShellControl::screenRecordingGranted() {
  return recorder_.screenRecordingGranted ? recorder_.screenRecordingGranted() : false;
}

bool RecorderShellControl::hasActionablePendingStartRequest() const {
  return recorder_.hasActionablePendingStartRequest();
}

QCoro::Task<void> RecorderShellControl::startFromUser() {
  auto start = recorder_.start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
  co_await start;
}

QCoro::Task<void> RecorderShellControl::stop(StopReason reason) {
  auto stop = recorder_.stop(reason, std::nullopt);
  co_await stop;
}

void RecorderShellControl::setPublishing(RecorderPublishing* publishing) { publishing_ = publishing; }

bool RecorderShellControl::hasPendingDraftPublishes() const {
  return publishing_ && publishing_->hasPendingDraftPublishes();
}

bool RecorderShellControl::continuationMergeTailRunning() const {
  return publishing_ && publishing_->continuationMergeTailGeneration.has_value();
}

QCoro::Task<void> RecorderShellControl::resumeDraftBackendMutations() {
  QPointer<RecorderPublishing> publishing = publishing_;
  if (!publishing) co_return;
  auto resuming = publishing->resumeDraftBackendMutations();
  co_await resuming;
}

// ---- Meetings.

RecorderPhase RecorderMeetingBridge::phase() const { return recorder_.phase(); }

std::optional<std::string> RecorderMeetingBridge::currentID() const { return recorder_.currentID(); }

std::optional<std::string> RecorderMeetingBridge::currentMeetCode() const { return recorder_.currentMeetCode(); }

void RecorderMeetingBridge::noteCaptionMeetCode(const std::string& code) { recorder_.noteCaptionMeetCode(code); }

void RecorderMeetingBridge::applyLiveMeetCode(const std::string& code) { recorder_.applyLiveMeetCode(code); }

std::map<std::string, MeetMicReport>& RecorderMeetingBridge::meetMicReports() { return recorder_.mute().meetMicReports; }

std::optional<std::string> RecorderMeetingBridge::activeMeetCode(platform::Date) const {
  return recorder_.currentMeetCode();
}

std::optional<MeetMuteChoice>& RecorderMeetingBridge::meetMuteChoice() { return recorder_.mute().meetMuteChoice; }

void RecorderMeetingBridge::forgetMeetMutePrompt(const std::string& code) { recorder_.mute().meetMutePromptedCodes.erase(code); }

// The microphone follows the Meet tab once the recorder synchronises its mute.
void RecorderMeetingBridge::syncMicMuteWithMeet(platform::Date, std::optional<double>) {}

std::optional<ContinuationCandidate> RecorderMeetingBridge::continuationCandidate() const {
  return recorder_.continuationCandidate();
}

bool RecorderMeetingBridge::continuationLeftBeforeStart() const { return recorder_.continuationLeftBeforeStart; }

void RecorderMeetingBridge::setContinuationLeftBeforeStart(bool left) { recorder_.continuationLeftBeforeStart = left; }

void RecorderMeetingBridge::markContinuationEvidence() { recorder_.continuationCaptionSeen = true; }

double RecorderMeetingBridge::audioPosition() const { return recorder_.audioActivity.currentAudioSeconds; }

AudioActivitySnapshot RecorderMeetingBridge::audioActivity() const { return recorder_.audioActivity; }

float RecorderMeetingBridge::speakerLevel() const { return recorder_.meters().speakerLevel(); }

bool RecorderMeetingBridge::isSpeakerMuted() const { return recorder_.mute().speakerMute().isEffectivelyMuted(); }

std::optional<int> RecorderMeetingBridge::meetLeaveCountdown() const { return recorder_.meetLeaveCountdown(); }

void RecorderMeetingBridge::setMeetLeaveCountdown(std::optional<int> seconds) { recorder_.setMeetLeaveCountdown(seconds); }

std::optional<std::string> RecorderMeetingBridge::autoStopNotice() const { return recorder_.autoStopNotice(); }

void RecorderMeetingBridge::setAutoStopNotice(std::optional<std::string> notice) {
  recorder_.setAutoStopNotice(std::move(notice));
}

std::optional<std::string> RecorderMeetingBridge::meetingDetectionNotice() const {
  return recorder_.meetingDetectionNotice();
}

void RecorderMeetingBridge::setMeetingDetectionNotice(std::optional<std::string> notice) {
  recorder_.setMeetingDetectionNotice(std::move(notice));
}

void RecorderMeetingBridge::insertEagerPublishID(const std::string& id) {
  recorder_.editEagerPublishIDs([&](std::set<std::string>& ids) { ids.insert(id); });
}

QCoro::Task<void> RecorderMeetingBridge::start(StartRequest request) {
  ostrel::StartOrigin origin = ostrel::StartOrigin::user;
  if (request.origin == StartOrigin::calendarMeetAutoStart) origin = ostrel::StartOrigin::automatic;
  if (request.origin == StartOrigin::split) origin = ostrel::StartOrigin::split;
  auto start = recorder_.start(std::move(request.event), request.systemAudioStart, origin, request.resumingPending,
                               request.linkCurrentEvent);
  co_await start;
}

QCoro::Task<void> RecorderMeetingBridge::stop(StopReason reason, std::optional<MeetLeaveSource> leaveSource) {
  auto stop = recorder_.stop(reason, leaveSource);
  co_await stop;
}

// ---- Disk space.

bool RecorderDiskSpaceBridge::isRecording() const { return recorder_.phase() == RecorderPhase::recording; }

std::optional<std::string> RecorderDiskSpaceBridge::currentID() const { return recorder_.currentID(); }

std::optional<std::string> RecorderDiskSpaceBridge::diskSpaceNotice() const { return recorder_.diskSpaceNotice(); }

void RecorderDiskSpaceBridge::setDiskSpaceNotice(std::optional<std::string> notice) {
  recorder_.setDiskSpaceNotice(std::move(notice));
}

QCoro::Task<void> RecorderDiskSpaceBridge::stop(StopReason reason) {
  auto stop = recorder_.stop(reason, std::nullopt);
  co_await stop;
}

}  // namespace ostrel
