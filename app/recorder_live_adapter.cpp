/*
 * Gives the live screens one object to read and one `changed` signal to follow, while the state
 * stays in the recorder. Reads and commands go to three places: the closures of the recording, the
 * references in the parts, and the operations set later through setOperations. The constructor
 * funnels the signals of all the sources into `changed`, and only the current ID has a signal of
 * its own besides. An operation that was not handed over does nothing or gives an empty value, so
 * the screens can use the adapter before setOperations is called.
 */
#include "app/recorder_live_adapter.h"

#include "app/recorder_control.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_meters.h"
#include "session/recorder/speaker_channel.h"
#include "transcription/live/live_transcript.h"

namespace ostrel {

// The control is kept as a weak pointer, unlike the parts, which are references and are used
// without a check.
RecorderLiveAdapter::RecorderLiveAdapter(Recording recording, Parts parts, RecorderControl& control, QObject* parent)
    : LiveRecorder(parent), recording_(std::move(recording)), parts_(parts), control_(&control) {
  recording_.watch(this, [this] { Q_EMIT changed(); });
  // Both mute signals go straight to `changed`; a listener can't tell which channel it was and
  // reads both states again.
  for (auto signal : {&MuteControl::micMuteChanged, &MuteControl::speakerMuteChanged}) {
    connect(&parts_.mute, signal, this, &LiveRecorder::changed);
  }
  connect(&parts_.speaker, &SpeakerChannel::hasSpeakerChanged, this, &LiveRecorder::changed);
  // The card's stack shows every kind.
  recording_.watchNotices(this, [this] { Q_EMIT changed(); });
  // The specific signal goes out first, so a listener to currentIDChanged has reacted to the new
  // recording before the general refresh follows.
  recording_.watchCurrentID(this, [this] {
    Q_EMIT currentIDChanged();
    Q_EMIT changed();
  });
  // Each level change also emits `changed`, so slots connected to it run as often as the meters
  // report and should stay cheap.
  connect(&parts_.meters, &RecorderMeters::micLevelChanged, this, &LiveRecorder::changed);
  connect(&parts_.meters, &RecorderMeters::speakerLevelChanged, this, &LiveRecorder::changed);
}

RecorderPhase RecorderLiveAdapter::phase() const { return recording_.phase(); }
double RecorderLiveAdapter::elapsed() const { return recording_.elapsed(); }
bool RecorderLiveAdapter::hasSpeaker() const { return parts_.speaker.hasSpeaker(); }
std::optional<std::string> RecorderLiveAdapter::currentID() const { return recording_.currentID(); }
std::optional<std::string> RecorderLiveAdapter::currentTitle() const { return recording_.currentTitle(); }
std::optional<int> RecorderLiveAdapter::meetLeaveCountdown() const { return recording_.meetLeaveCountdown(); }
LiveTranscript& RecorderLiveAdapter::live() const { return parts_.live; }
float RecorderLiveAdapter::micLevel() const { return parts_.meters.micLevel(); }
float RecorderLiveAdapter::speakerLevel() const { return parts_.meters.speakerLevel(); }
MuteState RecorderLiveAdapter::micMute() const { return parts_.mute.micMute(); }
MuteState RecorderLiveAdapter::speakerMute() const { return parts_.mute.speakerMute(); }
bool RecorderLiveAdapter::hasMicMuteGate() const { return parts_.mute.hasMicGate(); }
bool RecorderLiveAdapter::canToggleSpeakerMute() const { return parts_.mute.canToggleSpeakerMute(); }
std::optional<LinkedEventSnapshot> RecorderLiveAdapter::activeLinkedEvent() const {
  return recording_.activeLinkedEvent();
}
// Without the operation the list is empty, which looks the same as no overlapping events.
std::vector<CalendarEvent> RecorderLiveAdapter::eventsOverlappingCurrentRecording() const {
  return operations_.eventsOverlappingCurrentRecording ? operations_.eventsOverlappingCurrentRecording()
                                                       : std::vector<CalendarEvent>{};
}
SummaryStyle RecorderLiveAdapter::currentSummaryStyle() const { return recording_.currentSummaryStyle(); }
// Only the end time of the candidate is passed on; no candidate gives nullopt.
std::optional<platform::Date> RecorderLiveAdapter::continuationCandidateEndedAt() const {
  const auto candidate = recording_.continuationCandidate();
  if (!candidate) return std::nullopt;
  return candidate->endedAt;
}
ContinuationMode RecorderLiveAdapter::continuationMode() const { return recording_.continuationMode(); }
int RecorderLiveAdapter::contextTermCount() const { return static_cast<int>(recording_.contextTermCount()); }
std::string RecorderLiveAdapter::currentMeetingNotes() const { return recording_.currentMeetingNotes(); }
std::vector<Notice> RecorderLiveAdapter::notices() const { return recording_.notices(); }

// Waits for the recorder's stop to finish, always with the manual reason. A control that has gone
// ends the task at once, and nothing of the adapter is read after the wait.
QCoro::Task<void> RecorderLiveAdapter::stopManually() {
  QPointer<RecorderControl> control = control_;
  if (!control) co_return;
  auto stopping = control->stop(StopReason::manual);
  co_await stopping;
}

void RecorderLiveAdapter::renameCurrentRecording(const std::string& title) {
  if (operations_.renameCurrentRecording) operations_.renameCurrentRecording(title);
}
void RecorderLiveAdapter::keepRecordingAfterLeave() { recording_.keepRecordingAfterLeave(); }
void RecorderLiveAdapter::toggleMicMute() { parts_.mute.toggleMicMute(); }
// The speaker goes through the mute control's general toggle and names its channel, where the
// microphone has a toggle of its own.
void RecorderLiveAdapter::toggleSpeakerMute() { parts_.mute.toggleManualMute(MuteSpan::Channel::speaker); }
void RecorderLiveAdapter::setSummaryStyle(SummaryStyle style) {
  if (operations_.setSummaryStyle) operations_.setSummaryStyle(style);
}
void RecorderLiveAdapter::chooseContinuation(bool join) { recording_.chooseContinuation(join); }
void RecorderLiveAdapter::relinkCurrentRecording(const std::optional<CalendarEvent>& event) {
  recording_.relinkCurrentRecording(event);
}
void RecorderLiveAdapter::updateMeetingNotes(const std::string& notes) { recording_.updateMeetingNotes(notes); }
// Replaces the whole set, so an operation left empty in the new one stops having an effect. The
// watch is started from the stored copy, after the move, and is optional like the others.
void RecorderLiveAdapter::setOperations(Operations operations) {
  operations_ = std::move(operations);
  if (operations_.watchTranscriptionNote) {
    operations_.watchTranscriptionNote(this, [this] { Q_EMIT changed(); });
  }
}

// A note is given only while the phase is `recording`; in any other phase the result is the
// default, empty note. The locale is the one the live transcript has detected at the time of the
// call.
LiveRecorder::TranscriptionNote RecorderLiveAdapter::transcriptionNote() const {
  if (!operations_.transcriptionNote || recording_.phase() != RecorderPhase::recording) return {};
  return operations_.transcriptionNote(parts_.live.detectedLocale());
}

std::optional<std::string> RecorderLiveAdapter::liveTranscriptText() const {
  return operations_.liveTranscriptText ? operations_.liveTranscriptText() : std::nullopt;
}
void RecorderLiveAdapter::performNoticeAction(const Notice::Action& action, Notice::Kind kind) {
  recording_.performNoticeAction(action, kind);
}

}  // namespace ostrel
