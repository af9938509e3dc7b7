/*
 * Decides what the main window shows and passes the user's actions on to the recorder, the app
 * state and injected callbacks. The rules are pure functions; the model feeds them the current
 * mode, selection, phase and flags each time a property is read, so it stores no derived texts.
 * Signals from the app state and the recorder are forwarded as changed or noticesChanged, which
 * makes the bound views read again. Selection changes and finished recordings pass through
 * handlers first, because they can release playback or move the selection. Callbacks that are not
 * set are skipped.
 */
#include "ui/main_window_model.h"

#include <algorithm>

#include <QPointer>

#include "platform/qt/task_handle.h"
#include "platform/settings/defaults_store.h"
#include "ui/notice_stack.h"

namespace ostrel {

namespace MainWindowRules {

// The order of the tests is the precedence: settings hide everything else, then the work log. Work
// log mode without the feature falls through to the selection, so a selected recording still shows
// its detail and no selection gives the placeholder.
DetailArea detailArea(AppState::WindowMode mode, bool hasWorklogFeature, const std::optional<AppState::Selection>& selection) {
  if (mode == AppState::WindowMode::settings) return DetailArea::settings;
  if (mode == AppState::WindowMode::worklog && hasWorklogFeature) return DetailArea::worklog;
  if (!selection) return DetailArea::placeholder;
  return selection->kind == AppState::Selection::Kind::live ? DetailArea::live : DetailArea::recordingDetail;
}

// A banner appears in library mode only. Without the permission the second text is used whatever
// ineffective says; the first needs a permission that is granted but ineffective.
std::optional<Banner> screenRecordingBanner(AppState::WindowMode mode, bool permissionGranted, bool ineffective) {
  if (mode != AppState::WindowMode::library) return std::nullopt;
  if (permissionGranted && !ineffective) return std::nullopt;
  if (permissionGranted && ineffective) {
    return Banner{"画面収録の許可が反映されていません", "システム設定を開く",
                  "システム設定では許可済みでも、ostrel レコーダー側にはまだ反映されていない場合があります。アプリを再起動すると解消することがあります。"};
  }
  return Banner{"画面収録が許可されていません", "許可の手順を見る",
                "システム音声の録音と日報の活動ログに使います。許可の変更後、アプリの再起動が必要になることがあります。"};
}

// Starting takes precedence over the phase for title and icon, while red follows the phase alone.
// During finalizing the button already reads "録音を開始" but stays disabled.
RecordButton recordButton(RecorderPhase phase, bool isStarting) {
  RecordButton b;
  if (isStarting) {
    b.title = "開始中…";
  } else if (phase == RecorderPhase::recording) {
    b.title = "録音を停止";
    b.systemImage = "stop.fill";
  } else {
    b.title = "録音を開始";
    b.systemImage = "record.circle";
  }
  b.red = phase == RecorderPhase::recording;
  b.enabled = !isStarting && phase != RecorderPhase::finalizing;
  return b;
}

std::string unlistedImportFilesText(std::size_t count) {
  return "ファイルの選択画面に出せないファイルが " + std::to_string(count) +
         " 件あります（名前に改行か UTF-8 ではない文字を含むため）。一覧にドラッグ＆ドロップするとインポートできます。";
}

AppState::WindowMode toggledSettingsMode(AppState::WindowMode mode) {
  return mode == AppState::WindowMode::settings ? AppState::WindowMode::library : AppState::WindowMode::settings;
}

}  // namespace MainWindowRules

// The app state, recorder and defaults are held by reference and must outlive the model.
// lastSelection_ starts from the current selection, so the first change is compared with what was
// really selected.
MainWindowModel::MainWindowModel(AppState& appState, MainWindowRecorder& recorder, platform::DefaultsStore& defaults,
                                 QObject* parent)
    : QObject(parent), appState_(appState), recorder_(recorder), defaults_(defaults),
      lastSelection_(appState.selection()) {
  connect(&appState_, &AppState::modeChanged, this, &MainWindowModel::changed);
  // Goes through the handler instead of straight to changed, because playback may have to be
  // released first.
  connect(&appState_, &AppState::selectionChanged, this, [this] { selectionChanged(); });
  connect(&recorder_, &MainWindowRecorder::phaseChanged, this, &MainWindowModel::changed);
  connect(&recorder_, &MainWindowRecorder::isStartingChanged, this, &MainWindowModel::changed);
  connect(&recorder_, &MainWindowRecorder::noticesChanged, this, &MainWindowModel::noticesChanged);
  connect(&recorder_, &MainWindowRecorder::lastFinishedRecordingGenerationChanged, this,
          [this] { finishedRecordingChanged(); });
}

QVariantList MainWindowModel::notices() const {
  return NoticeStack::viewRows(
      NoticeStack::visibleNotices(recorder_.notices(), NoticeStack::mainWindowKinds(), std::nullopt),
      NoticeStack::Placement::banner);
}

// Filters the notices exactly as notices() does, so kind and index refer to what the banner draws.
// The list is read afresh, so a click on a notice that has gone in the meantime finds no action.
void MainWindowModel::performNoticeAction(int kind, int actionIndex) {
  const auto shown = NoticeStack::visibleNotices(recorder_.notices(), NoticeStack::mainWindowKinds(), std::nullopt);
  if (auto action = NoticeStack::actionAt(shown, kind, actionIndex)) {
    recorder_.performNoticeAction(*action, static_cast<Notice::Kind>(kind));
  }
}

void MainWindowModel::setHasWorklogFeature(bool value) {
  if (hasWorklog_ == value) return;
  hasWorklog_ = value;
  Q_EMIT changed();
}

// The flags start as granted and effective, so no banner shows until a different state is reported
// here.
void MainWindowModel::setScreenRecordingState(bool granted, bool ineffective) {
  if (granted_ == granted && ineffective_ == ineffective) return;
  granted_ = granted;
  ineffective_ = ineffective;
  Q_EMIT changed();
}

void MainWindowModel::setSetupShowing(bool value) {
  if (setupShowing_ == value) return;
  setupShowing_ = value;
  Q_EMIT changed();
}

// Emits both signals: changed is the one askOptIn is bound to, the other is for listeners that
// follow this flag alone.
void MainWindowModel::setPendingPostSignInSetup(bool value) {
  if (pendingPostSignInSetup_ == value) return;
  pendingPostSignInSetup_ = value;
  Q_EMIT pendingPostSignInSetupChanged();
  Q_EMIT changed();
}

// Drops the selection when its recording has left the library: with "b" selected, a list of "a"
// alone clears it. A live selection is left as it is.
void MainWindowModel::setRecordingIDs(const std::vector<std::string>& ids) {
  const bool first = !appeared_;
  appeared_ = true;
  // The first call must not stop here. An empty first list equals the initial ids_, yet a
  // selection made before the window appeared still has to be checked against it.
  if (!first && ids == ids_) return;
  ids_ = ids;
  const auto& sel = appState_.selection();
  if (sel && sel->kind == AppState::Selection::Kind::recording &&
      std::find(ids_.begin(), ids_.end(), sel->id) == ids_.end()) {
    appState_.setSelection(std::nullopt);
  }
}

// Playback survives only when the same recording is selected again. Going from "a" to "b", to
// nothing or to the live screen releases it, and so does any change that starts from the live
// screen.
void MainWindowModel::selectionChanged() {
  auto now = appState_.selection();
  const bool sameRecording = lastSelection_ && now && lastSelection_->kind == AppState::Selection::Kind::recording &&
                             now->kind == AppState::Selection::Kind::recording && lastSelection_->id == now->id;
  // Stored before the callback runs, so a selection change made from within it is compared with
  // the new value.
  lastSelection_ = now;
  if (!sameRecording && unloadPlayback_) unloadPlayback_();
  Q_EMIT changed();
}

// Moves from the live screen to the recording that just finished. Any other selection is kept, so
// a user reading another recording is not pulled away.
void MainWindowModel::finishedRecordingChanged() {
  const auto& sel = appState_.selection();
  auto finished = recorder_.lastFinishedRecordingID();
  if (sel && sel->kind == AppState::Selection::Kind::live && finished) {
    appState_.setSelection(AppState::Selection::recording(*finished));
  }
}

MainWindowRules::DetailArea MainWindowModel::detailArea() const {
  return MainWindowRules::detailArea(appState_.mode(), hasWorklog_, appState_.selection());
}

QString MainWindowModel::detailAreaName() const {
  switch (detailArea()) {
    case MainWindowRules::DetailArea::settings: return QStringLiteral("settings");
    case MainWindowRules::DetailArea::worklog: return QStringLiteral("worklog");
    case MainWindowRules::DetailArea::recordingDetail: return QStringLiteral("detail");
    case MainWindowRules::DetailArea::live: return QStringLiteral("live");
    case MainWindowRules::DetailArea::placeholder: return QStringLiteral("placeholder");
  }
  return {};
}

QString MainWindowModel::detailRecordingID() const {
  if (detailArea() != MainWindowRules::DetailArea::recordingDetail) return {};
  // The selection needs no test of its own, since detailArea gives recordingDetail only when there
  // is one.
  return QString::fromStdString(appState_.selection()->id);
}

// This getter and the three below evaluate the same rule on the same inputs, so visibility and
// texts agree within one update. Without a banner the texts are empty.
bool MainWindowModel::bannerVisible() const {
  return MainWindowRules::screenRecordingBanner(appState_.mode(), granted_, ineffective_).has_value();
}
QString MainWindowModel::bannerText() const {
  auto b = MainWindowRules::screenRecordingBanner(appState_.mode(), granted_, ineffective_);
  return b ? QString::fromStdString(b->text) : QString();
}
QString MainWindowModel::bannerActionTitle() const {
  auto b = MainWindowRules::screenRecordingBanner(appState_.mode(), granted_, ineffective_);
  return b ? QString::fromStdString(b->actionTitle) : QString();
}
QString MainWindowModel::bannerExplanation() const {
  auto b = MainWindowRules::screenRecordingBanner(appState_.mode(), granted_, ineffective_);
  return b ? QString::fromStdString(b->explanation) : QString();
}

namespace {
RecorderPhase phaseOf(const MainWindowRecorder& r) { return r.phase(); }
}  // namespace

// The four record properties each rebuild the button from the live phase and starting flag. Both
// recorder signals are forwarded to changed, which keeps them current.
QString MainWindowModel::recordTitle() const {
  return QString::fromStdString(MainWindowRules::recordButton(phaseOf(recorder_), recorder_.isStarting()).title);
}
QString MainWindowModel::recordIcon() const {
  return QString::fromStdString(MainWindowRules::recordButton(phaseOf(recorder_), recorder_.isStarting()).systemImage);
}
bool MainWindowModel::recordRed() const { return MainWindowRules::recordButton(phaseOf(recorder_), recorder_.isStarting()).red; }
bool MainWindowModel::recordEnabled() const {
  return MainWindowRules::recordButton(phaseOf(recorder_), recorder_.isStarting()).enabled;
}

void MainWindowModel::toggleSettings() { appState_.setMode(MainWindowRules::toggledSettingsMode(appState_.mode())); }

void MainWindowModel::openSettings() { appState_.setMode(AppState::WindowMode::settings); }

void MainWindowModel::quit() {
  if (quit_) quit_();
}

// Refuses clicks while the recorder is starting or finalizing. The action is queued, so the click
// handler returns before the recorder is called, and Qt drops the call if the model is destroyed
// first.
void MainWindowModel::record() {
  if (!recordEnabled()) return;
  // The phase is read when the action runs.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (recorder_.phase() == RecorderPhase::recording) recorder_.stopFromUser();
        else recorder_.startFromUser();
      },
      Qt::QueuedConnection);
}

// An empty list ends here and does not reach the recorder.
void MainWindowModel::importFiles(const QStringList& paths) {
  std::vector<std::string> files;
  for (const auto& p : paths) files.push_back(p.toStdString());
  if (!files.empty()) recorder_.importAudioFiles(files);
}

void MainWindowModel::chooseImportFiles() {
  // One question at a time: a second click while the dialog is open asks nothing more.
  if (!chooseAudioFiles_ || choosingImportFiles_) return;
  // Set before the task is spawned, so a second click is already refused while the first is still
  // on its way to the dialog.
  choosingImportFiles_ = true;
  QPointer<MainWindowModel> self(this);
  platform::spawn(this, [self, choose = chooseAudioFiles_](platform::CancellationToken) -> QCoro::Task<void> {
    auto choosing = choose();
    const platform::ui::OpenPanelAnswer answer = co_await choosing;
    // The window's model may be gone by the time the user answers, so nothing of it is touched
    // before this test.
    if (!self) co_return;
    self->choosingImportFiles_ = false;
    // The dialog cannot offer every name the file system holds: the window says which way
    // such files come in.
    if (!answer.unlisted.empty()) {
      self->recorder_.setLastError(MainWindowRules::unlistedImportFilesText(answer.unlisted.size()));
    }
    // Independent of the message above: one answer can both report unlisted files and import the
    // chosen ones. A cancelled dialog leaves the list empty and imports nothing.
    std::vector<std::string> paths;
    for (const auto& path : answer.chosen) paths.push_back(path.string());
    if (!paths.empty()) self->recorder_.importAudioFiles(paths);
  });
}

void MainWindowModel::importFailed(const QString& description) {
  recorder_.setLastError(MainWindowRules::kImportFailurePrefix + description.toStdString());
}

void MainWindowModel::fixScreenRecording() {
  if (fixPermission_) fixPermission_();
}

// Switches the three automatic features on, then asks for the permission, and closes the question
// last. Declining closes it too but leaves the stored settings untouched.
void MainWindowModel::acceptOptIn() {
  defaults_.setBool("autoStopWhenAway", true);
  defaults_.setBool("autoOpenMeet", true);
  defaults_.setBool("autoStartRecordingOnMeet", true);
  if (requestPermission_) requestPermission_();
  setPendingPostSignInSetup(false);
}

void MainWindowModel::declineOptIn() { setPendingPostSignInSetup(false); }

// The mode returns to the library so that the window does not reopen on settings or the work log.
// Playback is released even when the mode was already right, and the selection stays.
void MainWindowModel::windowClosed() {
  if (appState_.mode() != AppState::WindowMode::library) appState_.setMode(AppState::WindowMode::library);
  if (unloadPlayback_) unloadPlayback_();
}

}  // namespace ostrel
