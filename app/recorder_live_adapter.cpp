#include "app/recorder_live_adapter.h"

#include "app/recorder_control.h"
#include "app/recorder_hud_adapters.h"
#include "session/recorder_meters.h"
#include "session/recorder_view_model.h"
#include "transcription/live/live_transcript.h"

namespace ostrel {

RecorderLiveAdapter::RecorderLiveAdapter(RecorderViewModel& recorder, RecorderControl& control, QObject* parent)
    : LiveRecorder(parent), recorder_(recorder), control_(&control) {
  using R = RecorderViewModel;
  for (auto signal : {&R::phaseChanged, &R::elapsedChanged, &R::currentTitleChanged,
                      &R::meetLeaveCountdownChanged, &R::activeLinkedEventChanged, &R::currentSummaryStyleChanged,
                      &R::continuationCandidateChanged, &R::continuationModeChanged, &R::currentContextTermsChanged,
                      &R::currentMeetingNotesChanged}) {
    connect(&recorder, signal, this, &LiveRecorder::changed);
  }
  for (auto signal : {&MuteControl::micMuteChanged, &MuteControl::speakerMuteChanged}) {
    connect(&recorder.mute(), signal, this, &LiveRecorder::changed);
  }
  connect(&recorder.speaker(), &SpeakerChannel::hasSpeakerChanged, this, &LiveRecorder::changed);
  // The card's stack shows every kind.
  observeNotices(recorder, this, [this] { Q_EMIT changed(); });
  connect(&recorder, &R::currentIDChanged, this, &LiveRecorder::currentIDChanged);
  connect(&recorder, &R::currentIDChanged, this, &LiveRecorder::changed);
  connect(&recorder.meters(), &RecorderMeters::micLevelChanged, this, &LiveRecorder::changed);
  connect(&recorder.meters(), &RecorderMeters::speakerLevelChanged, this, &LiveRecorder::changed);
}

RecorderPhase RecorderLiveAdapter::phase() const { return recorder_.phase(); }
double RecorderLiveAdapter::elapsed() const { return recorder_.elapsed(); }
bool RecorderLiveAdapter::hasSpeaker() const { return recorder_.speaker().hasSpeaker(); }
std::optional<std::string> RecorderLiveAdapter::currentID() const { return recorder_.currentID(); }
std::optional<std::string> RecorderLiveAdapter::currentTitle() const { return recorder_.currentTitle(); }
std::optional<int> RecorderLiveAdapter::meetLeaveCountdown() const { return recorder_.meetLeaveCountdown(); }
LiveTranscript& RecorderLiveAdapter::live() const { return recorder_.live(); }
float RecorderLiveAdapter::micLevel() const { return recorder_.meters().micLevel(); }
float RecorderLiveAdapter::speakerLevel() const { return recorder_.meters().speakerLevel(); }
MuteState RecorderLiveAdapter::micMute() const { return recorder_.mute().micMute(); }
MuteState RecorderLiveAdapter::speakerMute() const { return recorder_.mute().speakerMute(); }
bool RecorderLiveAdapter::hasMicMuteGate() const { return recorder_.mute().micMuteGate != nullptr; }
bool RecorderLiveAdapter::canToggleSpeakerMute() const { return recorder_.mute().canToggleSpeakerMute(); }
std::optional<LinkedEventSnapshot> RecorderLiveAdapter::activeLinkedEvent() const {
  return recorder_.activeLinkedEvent();
}
std::vector<CalendarEvent> RecorderLiveAdapter::eventsOverlappingCurrentRecording() const {
  return operations_.eventsOverlappingCurrentRecording ? operations_.eventsOverlappingCurrentRecording()
                                                       : std::vector<CalendarEvent>{};
}
SummaryStyle RecorderLiveAdapter::currentSummaryStyle() const { return recorder_.currentSummaryStyle(); }
std::optional<platform::Date> RecorderLiveAdapter::continuationCandidateEndedAt() const {
  const auto& candidate = recorder_.continuationCandidate();
  if (!candidate) return std::nullopt;
  return candidate->endedAt;
}
ContinuationMode RecorderLiveAdapter::continuationMode() const { return recorder_.continuationMode(); }
int RecorderLiveAdapter::contextTermCount() const { return static_cast<int>(recorder_.currentContextTerms().size()); }
std::string RecorderLiveAdapter::currentMeetingNotes() const { return recorder_.currentMeetingNotes(); }
std::vector<Notice> RecorderLiveAdapter::notices() const { return recorder_.notices(); }

QCoro::Task<void> RecorderLiveAdapter::stopManually() {
  QPointer<RecorderControl> control = control_;
  if (!control) co_return;
  auto stopping = control->stop(StopReason::manual);
  co_await stopping;
}

void RecorderLiveAdapter::renameCurrentRecording(const std::string& title) {
  if (operations_.renameCurrentRecording) operations_.renameCurrentRecording(title);
}
void RecorderLiveAdapter::keepRecordingAfterLeave() { recorder_.keepRecordingAfterLeave(); }
void RecorderLiveAdapter::toggleMicMute() { recorder_.mute().toggleMicMute(); }
void RecorderLiveAdapter::toggleSpeakerMute() { recorder_.mute().toggleManualMute(MuteSpan::Channel::speaker); }
void RecorderLiveAdapter::setSummaryStyle(SummaryStyle style) {
  if (operations_.setSummaryStyle) operations_.setSummaryStyle(style);
}
void RecorderLiveAdapter::chooseContinuation(bool join) { recorder_.chooseContinuation(join, true); }
void RecorderLiveAdapter::relinkCurrentRecording(const std::optional<CalendarEvent>& event) {
  recorder_.relinkCurrentRecording(event);
}
void RecorderLiveAdapter::updateMeetingNotes(const std::string& notes) { recorder_.updateMeetingNotes(notes); }
void RecorderLiveAdapter::setOperations(Operations operations) {
  operations_ = std::move(operations);
  if (operations_.watchTranscriptionNote) {
    operations_.watchTranscriptionNote(this, [this] { Q_EMIT changed(); });
  }
}

LiveRecorder::TranscriptionNote RecorderLiveAdapter::transcriptionNote() const {
  if (!operations_.transcriptionNote || recorder_.phase() != RecorderPhase::recording) return {};
  return operations_.transcriptionNote(recorder_.live().detectedLocale());
}

std::optional<std::string> RecorderLiveAdapter::liveTranscriptText() const {
  return operations_.liveTranscriptText ? operations_.liveTranscriptText() : std::nullopt;
}
void RecorderLiveAdapter::performNoticeAction(const Notice::Action& action, Notice::Kind kind) {
  recorder_.performNoticeAction(action, kind);
}

}  // namespace ostrel
