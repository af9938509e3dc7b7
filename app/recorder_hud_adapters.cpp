/*
 * Presents the recorder to the HUDs and to the main window through two adapters that keep no
 * recording state of their own. Reads go to closures from the composition root or to the weakly
 * held mute control, and changes come back as signals without values, after which the listener
 * reads again. Starting and stopping go through RecorderControl in spawned tasks, so a button
 * press does not wait for them.
 */
#include "app/recorder_hud_adapters.h"

#include "app/recorder_control.h"
#include "platform/qt/task_handle.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/speaker_channel.h"

namespace ostrel {

namespace {

// Shared by the stop buttons of both adapters. The task is spawned on `context`, the adapter that
// was clicked, and captures a weak pointer, so it does not rely on the control outliving the
// click.
void stopManually(QObject* context, RecorderControl* control) {
  if (!control) return;
  QPointer<RecorderControl> weak(control);
  platform::spawn(context, [weak](platform::CancellationToken) -> QCoro::Task<void> {
    // Tested again inside the task, because the test before the spawn says nothing about the
    // moment the body runs.
    if (!weak) co_return;
    auto stop = weak->stop(StopReason::manual);
    co_await stop;
  });
}

}  // namespace

// The closures are moved into the member first and the watches are then set through it, as the
// parameter is empty of them by that time. All of them are called without a test, so the
// composition has to fill each one.
RecorderHudAdapter::RecorderHudAdapter(Recording recording, MuteControl& mute, SpeakerChannel& speaker,
                                       RecorderControl& control, QObject* parent)
    : HudRecorder(parent), recording_(std::move(recording)), mute_(&mute), speaker_(&speaker), control_(&control) {
  recording_.watchPhase(this, [this] { Q_EMIT phaseChanged(); });
  recording_.watchElapsed(this, [this] { Q_EMIT elapsedChanged(); });
  for (auto signal : {&MuteControl::micMuteChanged, &MuteControl::speakerMuteChanged}) {
    connect(&mute, signal, this, &HudRecorder::muteChanged);
  }
  // A speaker appearing or going is reported as a mute change too, so one signal makes the HUD
  // read the mute states and the toggle checks again.
  connect(&speaker, &SpeakerChannel::hasSpeakerChanged, this, &HudRecorder::muteChanged);
  recording_.watchPrompts(this, [this] { Q_EMIT promptsChanged(); });
  // The prompts have two sources: the closures, and the mute control for the Meet mute prompt.
  // Both raise the same signal.
  connect(&mute, &MuteControl::meetMutePromptChanged, this, &HudRecorder::promptsChanged);
  recording_.watchLinkage(this, [this] { Q_EMIT linkageChanged(); });
}

RecorderPhase RecorderHudAdapter::phase() const { return recording_.phase(); }
double RecorderHudAdapter::elapsed() const { return recording_.elapsed(); }
// Once the mute control has gone, a default MuteState stands in for both channels.
MuteState RecorderHudAdapter::micMute() const { return mute_ ? mute_->micMute() : MuteState{}; }
MuteState RecorderHudAdapter::speakerMute() const { return mute_ ? mute_->speakerMute() : MuteState{}; }
// Needs all three: a mute control, a recording under way and a microphone gate. In any phase other
// than recording the answer is false, even with a gate in place.
bool RecorderHudAdapter::canToggleMicMute() const {
  return mute_ && phase() == RecorderPhase::recording && mute_->hasMicGate();
}
// The phase is not looked at here; the mute control decides alone, and toggleSpeakerMute asks it
// the same question.
bool RecorderHudAdapter::canToggleSpeakerMute() const { return mute_ && mute_->canToggleSpeakerMute(); }
std::optional<int> RecorderHudAdapter::meetLeaveCountdown() const { return recording_.meetLeaveCountdown(); }
bool RecorderHudAdapter::hasContinuationCandidate() const { return recording_.hasContinuationCandidate(); }
ContinuationMode RecorderHudAdapter::continuationMode() const { return recording_.continuationMode(); }
std::optional<SplitSuggestion> RecorderHudAdapter::splitSuggestion() const { return recording_.splitSuggestion(); }
std::optional<MeetMutePrompt> RecorderHudAdapter::meetMutePrompt() const {
  return mute_ ? mute_->meetMutePrompt() : std::nullopt;
}
std::int64_t RecorderHudAdapter::linkagePeekToken() const { return recording_.linkagePeekToken(); }
std::optional<std::string> RecorderHudAdapter::currentTitle() const { return recording_.currentTitle(); }
std::optional<LinkedEventSnapshot> RecorderHudAdapter::activeLinkedEvent() const {
  return recording_.activeLinkedEvent();
}

std::vector<CalendarEvent> RecorderHudAdapter::eventsOverlappingCurrentRecording() const {
  return recording_.eventsOverlappingCurrentRecording();
}

void RecorderHudAdapter::toggleMicMute() {
  if (mute_) mute_->toggleMicMute();
}
void RecorderHudAdapter::toggleSpeakerMute() {
  // The button acts only while the speaker can be muted at the moment of the click.
  if (mute_ && mute_->canToggleSpeakerMute()) mute_->toggleManualMute(MuteSpan::Channel::speaker);
}
void RecorderHudAdapter::stopFromUser() { stopManually(this, control_); }
void RecorderHudAdapter::keepRecordingAfterLeave() { recording_.keepRecordingAfterLeave(); }
// The recorder ends the recording and starts the next one; the button does not wait.
void RecorderHudAdapter::acceptSplitSuggestion() { recording_.acceptSplitSuggestion(); }
// True picks the `stop` choice and false the `record` choice; the choice is dropped if the mute
// control has gone.
void RecorderHudAdapter::chooseMeetMuteSync(bool stop) {
  if (mute_) mute_->chooseMeetMuteSync(stop ? MeetMuteSyncPolicy::Choice::stop : MeetMuteSyncPolicy::Choice::record);
}

void RecorderHudAdapter::relinkCurrentRecording(const std::optional<CalendarEvent>& event) {
  recording_.relinkCurrentRecording(event);
}

// The import closure is not part of the constructor. It stays empty until setImport is called.
RecorderMainWindowAdapter::RecorderMainWindowAdapter(Recording recording, RecorderControl& control, QObject* parent)
    : MainWindowRecorder(parent), recording_(std::move(recording)), control_(&control) {
  recording_.watchPhase(this, [this] { Q_EMIT phaseChanged(); });
  recording_.watchIsStarting(this, [this] { Q_EMIT isStartingChanged(); });
  // The signal carries no id; a listener gets it from lastFinishedRecordingID, which may be empty.
  recording_.watchLastFinishedRecording(this, [this] { Q_EMIT lastFinishedRecordingGenerationChanged(); });
  recording_.watchNotices(this, [this] { Q_EMIT noticesChanged(); });
}

RecorderPhase RecorderMainWindowAdapter::phase() const { return recording_.phase(); }
bool RecorderMainWindowAdapter::isStarting() const { return recording_.isStarting(); }
std::optional<std::string> RecorderMainWindowAdapter::lastFinishedRecordingID() const {
  return recording_.lastFinishedRecordingID();
}
// Built like stopManually: a test before the spawn, a weak pointer in the task and a second test
// there. The window learns of progress through isStartingChanged and phaseChanged, not from this
// call.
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
  // Paths that arrive before setImport has given a closure are dropped without a notice.
  if (import_) import_(paths);
}
void RecorderMainWindowAdapter::setLastError(const std::string& text) { recording_.setLastError(text); }
std::vector<Notice> RecorderMainWindowAdapter::notices() const { return recording_.notices(); }
void RecorderMainWindowAdapter::performNoticeAction(const Notice::Action& action, Notice::Kind kind) {
  recording_.performNoticeAction(action, kind);
}

}  // namespace ostrel
