#include "app/recorder_hud_adapters.h"

#include "app/recorder_control.h"
#include "backend/backend_session.h"
#include "platform/qt/task_handle.h"
#include "session/recorder_view_model.h"

namespace ostrel {

namespace {

void stopManually(QObject* context, RecorderControl* control) {
  if (!control) return;
  QPointer<RecorderControl> weak(control);
  platform::spawn(context, [weak](platform::CancellationToken) -> QCoro::Task<void> {
    if (!weak) co_return;
    auto stop = weak->stop(StopReason::manual);
    co_await stop;
  });
}

}  // namespace

void observeNotices(RecorderViewModel& recorder, QObject* context, const std::function<void()>& changed) {
  using R = RecorderViewModel;
  for (auto signal : {&R::phaseChanged, &R::lastErrorChanged, &R::micSuspendedNoticeChanged,
                      &R::systemAudioNoticeChanged, &R::autoStopNoticeChanged, &R::continuationNoticeChanged,
                      &R::diskSpaceNoticeChanged, &R::stopNoticeChanged, &R::meetingDetectionNoticeChanged,
                      &R::storeRecoveryNoticeChanged}) {
    QObject::connect(&recorder, signal, context, changed);
  }
  BackendSession& session = recorder.backendSession;
  for (auto signal : {&BackendSession::stateChanged, &BackendSession::sessionExpiredChanged,
                      &BackendSession::userSignedOutChanged}) {
    QObject::connect(&session, signal, context, changed);
  }
}

RecorderHudAdapter::RecorderHudAdapter(RecorderViewModel& recorder, RecorderControl& control, QObject* parent)
    : HudRecorder(parent), recorder_(&recorder), control_(&control) {
  using R = RecorderViewModel;
  connect(&recorder, &R::phaseChanged, this, &HudRecorder::phaseChanged);
  connect(&recorder, &R::elapsedChanged, this, &HudRecorder::elapsedChanged);
  for (auto signal : {&MuteControl::micMuteChanged, &MuteControl::speakerMuteChanged}) {
    connect(&recorder.mute(), signal, this, &HudRecorder::muteChanged);
  }
  connect(&recorder.speaker(), &SpeakerChannel::hasSpeakerChanged, this, &HudRecorder::muteChanged);
  for (auto signal : {&R::meetLeaveCountdownChanged, &R::continuationCandidateChanged, &R::continuationModeChanged,
                      &R::splitSuggestionChanged}) {
    connect(&recorder, signal, this, &HudRecorder::promptsChanged);
  }
  connect(&recorder.mute(), &MuteControl::meetMutePromptChanged, this, &HudRecorder::promptsChanged);
  for (auto signal : {&R::linkagePeekTokenChanged, &R::currentTitleChanged, &R::activeLinkedEventChanged}) {
    connect(&recorder, signal, this, &HudRecorder::linkageChanged);
  }
}

RecorderPhase RecorderHudAdapter::phase() const { return recorder_ ? recorder_->phase() : RecorderPhase::idle; }
double RecorderHudAdapter::elapsed() const { return recorder_ ? recorder_->elapsed() : 0; }
MuteState RecorderHudAdapter::micMute() const { return recorder_ ? recorder_->mute().micMute() : MuteState{}; }
MuteState RecorderHudAdapter::speakerMute() const { return recorder_ ? recorder_->mute().speakerMute() : MuteState{}; }
bool RecorderHudAdapter::canToggleMicMute() const {
  return recorder_ && phase() == RecorderPhase::recording && recorder_->mute().micMuteGate != nullptr;
}
bool RecorderHudAdapter::canToggleSpeakerMute() const {
  return recorder_ && recorder_->mute().canToggleSpeakerMute();
}
std::optional<int> RecorderHudAdapter::meetLeaveCountdown() const {
  return recorder_ ? recorder_->meetLeaveCountdown() : std::nullopt;
}
bool RecorderHudAdapter::hasContinuationCandidate() const {
  return recorder_ && recorder_->continuationCandidate().has_value();
}
ContinuationMode RecorderHudAdapter::continuationMode() const {
  return recorder_ ? recorder_->continuationMode() : ContinuationMode::off;
}
std::optional<SplitSuggestion> RecorderHudAdapter::splitSuggestion() const {
  return recorder_ ? recorder_->splitSuggestion() : std::nullopt;
}
std::optional<MeetMutePrompt> RecorderHudAdapter::meetMutePrompt() const {
  return recorder_ ? recorder_->mute().meetMutePrompt() : std::nullopt;
}
std::int64_t RecorderHudAdapter::linkagePeekToken() const { return recorder_ ? recorder_->linkagePeekToken() : 0; }
std::optional<std::string> RecorderHudAdapter::currentTitle() const {
  return recorder_ ? recorder_->currentTitle() : std::nullopt;
}
std::optional<LinkedEventSnapshot> RecorderHudAdapter::activeLinkedEvent() const {
  return recorder_ ? recorder_->activeLinkedEvent() : std::nullopt;
}

std::vector<CalendarEvent> RecorderHudAdapter::eventsOverlappingCurrentRecording() const {
  return recorder_ ? recorder_->linkableEventsForCurrentRecording() : std::vector<CalendarEvent>{};
}

void RecorderHudAdapter::toggleMicMute() {
  if (recorder_) recorder_->mute().toggleMicMute();
}
void RecorderHudAdapter::toggleSpeakerMute() {
  // The button acts only while the speaker can be muted at the moment of the click.
  if (recorder_ && recorder_->mute().canToggleSpeakerMute()) recorder_->mute().toggleManualMute(MuteSpan::Channel::speaker);
}
void RecorderHudAdapter::stopFromUser() { stopManually(this, control_); }
void RecorderHudAdapter::keepRecordingAfterLeave() {
  if (recorder_) recorder_->keepRecordingAfterLeave();
}
void RecorderHudAdapter::acceptSplitSuggestion() {
  // The recorder ends the recording and starts the next one; the button does not wait.
  if (!recorder_) return;
  QPointer<RecorderViewModel> recorder = recorder_;
  platform::spawn(recorder_.data(), [recorder](platform::CancellationToken) -> QCoro::Task<void> {
    if (!recorder) co_return;
    auto splitting = recorder->acceptSplitSuggestion();
    co_await splitting;
  });
}
void RecorderHudAdapter::chooseMeetMuteSync(bool stop) {
  if (recorder_) recorder_->mute().chooseMeetMuteSync(stop ? MeetMuteSyncPolicy::Choice::stop : MeetMuteSyncPolicy::Choice::record);
}

void RecorderHudAdapter::relinkCurrentRecording(const std::optional<CalendarEvent>& event) {
  if (recorder_) recorder_->relinkCurrentRecording(event);
}

RecorderMainWindowAdapter::RecorderMainWindowAdapter(RecorderViewModel& recorder, RecorderControl& control,
                                                     QObject* parent)
    : MainWindowRecorder(parent), recorder_(&recorder), control_(&control) {
  connect(&recorder, &RecorderViewModel::phaseChanged, this, &MainWindowRecorder::phaseChanged);
  connect(&recorder, &RecorderViewModel::isStartingChanged, this, &MainWindowRecorder::isStartingChanged);
  connect(&recorder, &RecorderViewModel::lastFinishedRecordingGenerationChanged, this,
          &MainWindowRecorder::lastFinishedRecordingGenerationChanged);
  observeNotices(recorder, this, [this] { Q_EMIT noticesChanged(); });
}

RecorderPhase RecorderMainWindowAdapter::phase() const { return recorder_ ? recorder_->phase() : RecorderPhase::idle; }
bool RecorderMainWindowAdapter::isStarting() const { return recorder_ && recorder_->isStarting(); }
std::optional<std::string> RecorderMainWindowAdapter::lastFinishedRecordingID() const {
  return recorder_ ? recorder_->lastFinishedRecordingID() : std::nullopt;
}
void RecorderMainWindowAdapter::startFromUser() {
  if (!control_) return;
  QPointer<RecorderControl> weak(control_);
  platform::spawn(this, [weak](platform::CancellationToken) -> QCoro::Task<void> {
    if (!weak) co_return;
    auto start = weak->startFromUser();
    co_await start;
  });
}
void RecorderMainWindowAdapter::stopFromUser() { stopManually(this, control_); }
void RecorderMainWindowAdapter::importAudioFiles(const std::vector<std::string>& paths) {
  if (import_) import_(paths);
}
void RecorderMainWindowAdapter::setLastError(const std::string& text) {
  if (recorder_) recorder_->setLastError(text);
}
std::vector<Notice> RecorderMainWindowAdapter::notices() const {
  return recorder_ ? recorder_->notices() : std::vector<Notice>{};
}
void RecorderMainWindowAdapter::performNoticeAction(const Notice::Action& action, Notice::Kind kind) {
  if (recorder_) recorder_->performNoticeAction(action, kind);
}

}  // namespace ostrel
