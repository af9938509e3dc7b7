/*
 * Builds what the recording card shows from the recorder's present state and turns its buttons
 * into recorder calls. Meter rows are first made as plain structs by DualLevelMeter and then
 * flattened into maps for QML. The model caches nothing: the recorder's changed signal is passed
 * on, and each property is computed again when read. Button handlers test their condition once
 * more before acting, since the state may have moved on after the view was drawn.
 */
#include "ui/live/recording_card.h"

#include "library/model/time_texts.h"
#include "ui/live/recording_controls.h"
#include "ui/notice_stack.h"

namespace ostrel {

namespace {

LabeledMeterRow makeRow(std::string title, MutePresentation presentation, float level, std::string color, bool active,
                        bool canToggle) {
  // The row starts with an empty gray bar; only the last step fills it in. The presentation has
  // been moved into the row, so the code below must read row.presentation and not the parameter.
  LabeledMeterRow row{std::move(title), std::move(presentation), active, canToggle, {}, !active, 0, "gray", false};
  row.iconColor = !active ? "gray" : row.presentation.flattensMeter ? "orange" : color;
  // A flattened channel keeps its active title but gets no level: a speaker row at level 0.6 that
  // is flattened has an orange icon and a gray bar with level 0.
  if (active && !row.presentation.flattensMeter) {
    row.barLevel = level;
    row.barColor = color;
    row.barActive = true;
  }
  return row;
}

QVariantMap rowMap(const LabeledMeterRow& row) {
  return {{"title", QString::fromStdString(row.title)},
          {"systemImage", QString::fromStdString(row.presentation.systemImage)},
          {"toggleTitle", QString::fromStdString(row.presentation.toggleTitle)},
          {"caption", row.presentation.caption ? QString::fromStdString(*row.presentation.caption) : QString()},
          {"showsMeetBadge", row.presentation.showsMeetBadge},
          {"canToggle", row.canToggle},
          {"iconColor", QString::fromStdString(row.iconColor)},
          {"titleTertiary", row.titleTertiary},
          {"fill", BarMeter::fillFraction(row.barLevel, row.barActive)},
          {"barColor", QString::fromStdString(row.barColor)}};
}

}  // namespace

namespace DualLevelMeter {

// The microphone row is always active, so its icon is blue or orange, never gray. It can be
// toggled only in the recording phase and only with a mute gate present.
LabeledMeterRow microphoneRow(const LiveRecorder& recorder) {
  return makeRow("マイク", MutePresentation(MuteSpan::Channel::mic, recorder.micMute()), recorder.micLevel(), "blue",
                 true, recorder.phase() == RecorderPhase::recording && recorder.hasMicMuteGate());
}

LabeledMeterRow speakerRow(const LiveRecorder& recorder) {
  const bool hasSpeaker = recorder.hasSpeaker();
  return makeRow("相手の声", MutePresentation(MuteSpan::Channel::speaker, recorder.speakerMute()),
                 hasSpeaker ? recorder.speakerLevel() : 0.0f, hasSpeaker ? "teal" : "gray", hasSpeaker,
                 recorder.canToggleSpeakerMute());
}

}  // namespace DualLevelMeter

namespace RecordingCard {
StatusLine statusLine(RecorderPhase phase, double elapsed) {
  // Every phase other than finalizing reads as recording, so the text alone doesn't prove that a
  // recording runs.
  const bool finalizing = phase == RecorderPhase::finalizing;
  return {finalizing ? "保存中…" : "録音中", finalizing, formatElapsedDuration(elapsed)};
}
}  // namespace RecordingCard

RecordingCardModel::RecordingCardModel(LiveRecorder& recorder, AppState* appState, Actions actions, QObject* parent)
    : QObject(parent), recorder_(recorder), appState_(appState), actions_(std::move(actions)) {
  // A signal connected to a signal: one change in the recorder makes all the card's properties be
  // read again.
  connect(&recorder_, &LiveRecorder::changed, this, &RecordingCardModel::changed);
}

QVariantMap RecordingCardModel::micRow() const { return rowMap(DualLevelMeter::microphoneRow(recorder_)); }
QVariantMap RecordingCardModel::speakerRow() const { return rowMap(DualLevelMeter::speakerRow(recorder_)); }

QString RecordingCardModel::statusText() const {
  return QString::fromStdString(RecordingCard::statusLine(recorder_.phase(), recorder_.elapsed()).text);
}
bool RecordingCardModel::finalizing() const { return recorder_.phase() == RecorderPhase::finalizing; }
QString RecordingCardModel::elapsedText() const {
  return QString::fromStdString(RecordingCard::statusLine(recorder_.phase(), recorder_.elapsed()).elapsedText);
}
bool RecordingCardModel::stopEnabled() const { return recorder_.phase() != RecorderPhase::finalizing; }

QVariantList RecordingCardModel::notices() const {
  return NoticeStack::viewRows(recorder_.notices(), NoticeStack::Placement::panel);
}

void RecordingCardModel::performNoticeAction(int kind, int actionIndex) {
  // The pair from the view is looked up in the recorder's current notices, and when that finds no
  // action the press does nothing. The cast to Notice::Kind happens only after a successful
  // lookup.
  if (auto action = NoticeStack::actionAt(recorder_.notices(), kind, actionIndex)) {
    recorder_.performNoticeAction(*action, static_cast<Notice::Kind>(kind));
  }
}

void RecordingCardModel::toggleMic() {
  // Uses the row's own canToggle, so the button shown and the action taken follow one condition.
  if (!DualLevelMeter::microphoneRow(recorder_).canToggle) return;
  recorder_.toggleMicMute();
}

void RecordingCardModel::toggleSpeaker() {
  if (!recorder_.canToggleSpeakerMute()) return;
  recorder_.toggleSpeakerMute();
}

void RecordingCardModel::openDetails() {
  if (appState_) {
    // The mode is set before the selection, and only if it differs. The window is opened and
    // activated after that, and the presenting window is closed last. The app state and each
    // callback are optional and skipped when absent.
    if (appState_->mode() != AppState::WindowMode::library) appState_->setMode(AppState::WindowMode::library);
    appState_->setSelection(AppState::Selection::live());
  }
  if (actions_.openMainWindow) actions_.openMainWindow();
  if (actions_.activate) actions_.activate();
  if (actions_.dismiss) actions_.dismiss();
}

void RecordingCardModel::stop() {
  // A second press while the recording is being saved must not start another stop. The dismissal
  // below runs without awaiting the stop.
  if (!stopEnabled()) return;
  stopRecordingFromUI(recorder_);
  if (actions_.dismiss) actions_.dismiss();
}

}  // namespace ostrel
