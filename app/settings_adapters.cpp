/*
 * Connects the settings, setup and screen-recording screens to the app's services. Each of the
 * three environments holds its own copy of the dependencies and asks the service concerned on
 * every read, so it caches next to nothing; the folder problems of the speech models are the
 * exception. Service signals come back as a single changed(), which tells a screen to read again,
 * while speech jobs report one by one. Work that may wait on the user, the keyring or the disk
 * runs in coroutines. SettingsScreens owns the environments and builds the view models over them,
 * so it has to outlive the screens it makes.
 */
#include "app/settings_adapters.h"

#include <QGuiApplication>
#include <QUrl>
#include <QWindow>

#include "activity/activity_log_controller.h"
#include "app/activity_log_reader.h"
#include "app/global_hotkey_controller.h"
#include "app/recording_hud_shell.h"
#include "app/stand_ins.h"
#include "app/updater_controller.h"
#include "backend/backend_session.h"
#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/export/diagnostics_export_controller.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "meetings/controllers/caption_receiver.h"
#include "meetings/mic_usage_snapshot.h"
#include "people/counterparty_backfill_controller.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/core/bundle_info.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/capture_authorization.h"
#include "platform/permissions/screen_capture_access.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/system/workspace.h"
#include "platform/ui/login_item.h"
#include "platform/ui/open_panel.h"
#include "platform/ui/save_panel.h"
#include "transcription/model_manifests.h"
#include "transcription/models/speech_jobs.h"
#include "ui/hud_windows.h"
#include "ui/people/glossary_management_view_model.h"
#include "ui/settings/recording_cleanup_sheet.h"
#include "ui/settings/settings_view_model.h"
#include "ui/settings_views.h"
#include "ui/setup_window_model.h"

namespace ostrel {
namespace {

// Signed out leaves the switch and shares the final return, which also covers any value outside
// the enumeration. With no default label, a compiler can still warn when a new kind is not
// handled.
SettingsCards::SignIn signInOf(const BackendSession& session) {
  switch (session.state().kind) {
    case BackendSession::State::Kind::signedIn: return SettingsCards::SignIn::signedIn;
    case BackendSession::State::Kind::signingIn: return SettingsCards::SignIn::signingIn;
    case BackendSession::State::Kind::signedOut: break;
  }
  return SettingsCards::SignIn::signedOut;
}

// Nothing is returned to the caller: the outcome is read from the session's state, whose
// stateChanged both the settings and the setup environment relay. The task is spawned on the
// session, not on the environment that asked for it.
void signInThroughBrowser(BackendSession& backend) {
  BackendSession* session = &backend;
  platform::spawn(session, [session](platform::CancellationToken) -> QCoro::Task<void> {
    auto signingIn = session->signIn();
    co_await signingIn;
  });
}

// A microphone authorization given with the desktop takes precedence over the system's. The status
// crosses to the screens as the enumeration's integer value, so renumbering that enumeration
// changes what they see.
int micStatus(const SettingsDesktop& desktop) {
  const auto microphone = desktop.microphone ? desktop.microphone : platform::permissions::CaptureAuthorization::system();
  return static_cast<int>(microphone->status());
}

// Only the capture address has a page on this desktop; the others go to the stand-in.
void openSettingsPage(const SettingsDesktop& desktop, const std::string& address) {
  if (address == SetupSteps::kSystemAudioSettings && desktop.openScreenCaptureSettings) {
    desktop.openScreenCaptureSettings();
    return;
  }
  StandIns::openSystemSettings()(address);
}

DeviceTestController::Dependencies deviceTests(platform::Clock& clock, const SettingsDesktop& desktop) {
  // The closure takes a new snapshot of microphone use at each call, so the test sees a browser
  // that took the microphone after these dependencies were made.
  auto dependencies = DeviceTestController::systemDependencies(
      clock, [] { return isBrowserMicActive(MicUsageSnapshot::currentInputBundleIDs().activeBundleIDs); });
  // Replaces the authorization alone; the other dependencies stay the system's. This keeps the
  // device test on the same source as micStatus().
  if (desktop.microphone) dependencies.authorization = desktop.microphone;
  return dependencies;
}

// Has `receiver`'s changed() sent on every change that `watches` see.
template <typename Receiver, typename... Watches>
void relayWatches(Receiver* receiver, const Watches&... watches) {
  (watches(receiver, [receiver] { Q_EMIT receiver->changed(); }), ...);
}

// Connects every signal of `sender` in `signals` to `receiver`'s changed().
template <typename Sender, typename Receiver, typename... Signals>
void relay(Sender* sender, Receiver* receiver, Signals... signals) {
  // A null sender connects nothing. Otherwise the fold below makes one connection per signal,
  // directly to the receiver's changed() signal, and Qt drops them when either end is destroyed.
  if (!sender) return;
  (QObject::connect(sender, signals, receiver, &Receiver::changed), ...);
}

}  // namespace

// ---- Settings screen

AppSettingsEnvironment::AppSettingsEnvironment(SettingsDependencies deps, QObject* parent)
    : SettingsEnvironment(parent), deps_(std::move(deps)) {
  // These watches match the recorder values read below: phase(), isStarting() and the system audio
  // label. A new getter needs its watch or signal in this constructor too, or its card stays stale
  // until something else emits changed().
  relayWatches(this, deps_.recorder.watchPhase, deps_.recorder.watchIsStarting, deps_.recorder.watchSystemAudio);
  relay(&deps_.session, this, &BackendSession::stateChanged, &BackendSession::waitingForKeyringChanged);
  relay(&deps_.backfill, this, &CounterpartyBackfillController::progressChanged,
        &CounterpartyBackfillController::phaseChanged, &CounterpartyBackfillController::waitingForRecordingChanged);
  relay(&deps_.activityLog, this, &ActivityLogController::permissionGrantedChanged,
        &ActivityLogController::screenRecordingIneffectiveChanged, &ActivityLogController::uploadLastSuccessAtChanged,
        &ActivityLogController::uploadLastFailureChanged);
  // Each job's row follows its own job: an install's progress remakes no other card.
  connect(&deps_.speechModels, &SpeechJobs::jobChanged, this, &SettingsEnvironment::speechJobChanged);
  relay(&deps_.updater, this, &UpdaterController::canCheckForUpdatesChanged, &UpdaterController::reminderStateChanged);
  relay(&deps_.hotkey, this, &GlobalHotkeyController::registrationFailedChanged);
  // The cast gives null under a plain QCoreApplication, and then applicationActivated() is simply
  // not sent from here.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      // Other states, such as inactive or hidden, are dropped, so listeners hear about the return
      // to the app and not about leaving it.
      if (state == Qt::ApplicationActive) Q_EMIT applicationActivated();
    });
  }
}

RecorderPhase AppSettingsEnvironment::phase() const { return deps_.recorder.phase(); }

bool AppSettingsEnvironment::isStarting() const { return deps_.recorder.isStarting(); }

std::optional<std::string> AppSettingsEnvironment::systemAudioBackendLabel() const {
  return deps_.recorder.systemAudioBackendLabel();
}

SettingsCards::SignIn AppSettingsEnvironment::signInState() const { return signInOf(deps_.session); }

std::string AppSettingsEnvironment::email() const { return deps_.session.state().email; }

void AppSettingsEnvironment::signIn() { signInThroughBrowser(deps_.session); }

void AppSettingsEnvironment::cancelSignIn() { deps_.session.cancelSignIn(); }

void AppSettingsEnvironment::signOut() { deps_.session.signOut(); }

bool AppSettingsEnvironment::waitingForKeyring() const { return deps_.session.waitingForKeyring(); }

std::optional<std::string> AppSettingsEnvironment::backfillStatusText() const {
  return deps_.backfill.statusText();
}

bool AppSettingsEnvironment::backfillCanResume() const { return deps_.backfill.canResume(); }

void AppSettingsEnvironment::resumeBackfill(const std::string& reason) { deps_.backfill.resume(reason); }

bool AppSettingsEnvironment::screenRecordingGranted() const { return deps_.activityLog.permissionGranted(); }

bool AppSettingsEnvironment::screenRecordingIneffective() const {
  return deps_.activityLog.screenRecordingIneffective();
}

std::optional<platform::Date> AppSettingsEnvironment::activityUploadLastSuccess() const {
  return deps_.activityLog.uploadLastSuccessAt();
}

std::optional<std::string> AppSettingsEnvironment::activityUploadFailureMessage() const {
  const auto& failure = deps_.activityLog.uploadLastFailure();
  // Just the message of the failure crosses over. No recorded failure becomes an empty optional,
  // which keeps it distinct from a failure whose message is empty.
  return failure ? std::optional<std::string>(failure->message) : std::nullopt;
}

std::optional<std::string> AppSettingsEnvironment::activityLogBlockedText() const {
  const auto& blocker = deps_.activityLog.blocker();
  return blocker ? std::optional<std::string>(userMessage(*blocker)) : std::nullopt;
}

void AppSettingsEnvironment::fixScreenRecordingPermission() { deps_.activityLog.fixScreenRecordingPermission(); }

namespace {

// Translates the manifest choice into the card's own type, so the card does not depend on
// ModelManifests. A new source needs a case here; until it has one, the card shows it as none.
SettingsCards::ModelManifest cardManifest(const ModelManifests::Choice& choice) {
  using Source = ModelManifests::Choice::Source;
  using CardSource = SettingsCards::ModelManifest::Source;
  CardSource source = CardSource::none;
  switch (choice.source) {
    case Source::none: source = CardSource::none; break;
    case Source::configured: source = CardSource::configured; break;
    case Source::runtime: source = CardSource::runtime; break;
    case Source::refused: source = CardSource::refused; break;
  }
  SettingsCards::ModelManifest card;
  card.source = source;
  card.file = choice.file;
  card.problem = choice.problem;
  // Host and size come from the manifest, so without one they keep the card's defaults, while file
  // and problem above are copied in either case.
  if (choice.hasManifest()) {
    // Keeps the host and drops scheme, path and port. QUrl finds a host only after a scheme and
    // two slashes, so a root written as a bare name gives an empty string.
    card.host = QUrl(QString::fromStdString(choice.manifest.hubRoot)).host().toStdString();
    card.bytes = choice.manifest.totalBytes();
  }
  return card;
}

// Asks for one folder; none when the user chose nothing.
QCoro::Task<std::optional<std::filesystem::path>> askForFolder(std::shared_ptr<platform::ui::OpenPanel> panel) {
  platform::ui::OpenPanelOptions options;
  options.choosesFolders = true;
  options.allowsMultipleSelection = false;
  auto asking = panel->present(options);
  const auto answer = co_await std::move(asking);
  // This check has to come before front(), which is undefined on an empty list. With multiple
  // selection off, the first entry is the whole answer.
  if (answer.chosen.empty()) co_return std::nullopt;
  co_return answer.chosen.front();
}

}  // namespace

// Joins two sources: where the manifest came from, and what the speaker-label job currently has
// chosen. The folder is copied even when no set is chosen; name, maker, licence, attribution and
// repository then keep their defaults.
SettingsCards::ModelManifest AppSettingsEnvironment::diarizationManifest() const {
  SettingsCards::ModelManifest card = cardManifest(deps_.modelManifests.choice(ModelManifests::kDiarizationFolder));
  const SpeechJobStatus& status = deps_.speechModels.status(platform::speech::SpeechJob::speakerLabels);
  card.folder = status.chosenFolder;
  if (status.set) {
    card.setName = status.set->name;
    card.maker = status.set->maker;
    card.licence = status.set->licence;
    card.attribution = status.set->attribution;
    card.repository = status.set->repository;
  }
  return card;
}

const SpeechJobStatus& AppSettingsEnvironment::speechJob(platform::speech::SpeechJob job) const {
  return deps_.speechModels.status(job);
}

// A job without an entry has no problem to show and gives an empty string. Entries are written by
// chooseSpeechModelFolder() and removed when a later folder or set is chosen.
std::string AppSettingsEnvironment::speechJobFolderProblem(platform::speech::SpeechJob job) const {
  const auto found = folderProblems_.find(job);
  return found == folderProblems_.end() ? std::string() : found->second;
}

void AppSettingsEnvironment::chooseSpeechModel(platform::speech::SpeechJob job, const std::string& set) {
  // erase() returns how many entries it removed, 0 or 1, so the row is told to update here only if
  // there was a message to clear. That message concerned a folder tried earlier and would mislead
  // beside the new choice.
  if (folderProblems_.erase(job)) Q_EMIT speechJobChanged(job);
  deps_.speechModels.choose(job, set);
}

void AppSettingsEnvironment::chooseSpeechModelFolder(platform::speech::SpeechJob job) {
  // Without an open panel there is no way to ask, so the request ends here and the row keeps its
  // state.
  if (!deps_.desktop.openPanel) return;
  // The folder is checked against the set the row shows, and never bound to another.
  platform::spawn(this, [this, job, panel = deps_.desktop.openPanel](platform::CancellationToken) -> QCoro::Task<void> {
    auto asking = askForFolder(panel);
    const auto folder = co_await std::move(asking);
    // Cancelling the panel changes nothing: an earlier folder problem stays on the row, and no
    // signal is sent.
    if (!folder) co_return;
    auto choosing = deps_.speechModels.chooseFolder(job, *folder);
    const auto chosen = co_await std::move(choosing);
    // The outcome is stored before the signal below, so a listener that calls
    // speechJobFolderProblem() in response reads the new result. The signal is sent on success and
    // on failure, since both can change the row.
    if (chosen) {
      folderProblems_.erase(job);
    } else {
      folderProblems_[job] = chosen.error();
    }
    Q_EMIT speechJobChanged(job);
  });
}

void AppSettingsEnvironment::installSpeechModel(platform::speech::SpeechJob job) { deps_.speechModels.install(job); }

bool AppSettingsEnvironment::hubTokenKept() const { return deps_.speechModels.hubTokenKept(); }

void AppSettingsEnvironment::keepHubToken(const std::string& token) {
  // Without a keychain the token is not taken into use either, so it cannot work for this run and
  // then be missing after the next launch.
  if (!deps_.keychain) return;
  // An empty token means forget the kept one, and is passed on as no value. The speech models and
  // the screen learn of the change before the keyring write has finished.
  deps_.speechModels.useKeptHubToken(token.empty() ? std::nullopt : std::optional<std::string>(token));
  Q_EMIT changed();
  // The keyring may ask the user first: it is written off the main thread.
  platform::spawn(this, [keychain = deps_.keychain, token](platform::CancellationToken) -> QCoro::Task<void> {
    // The keychain and the token are captured by value because the work runs on another thread,
    // possibly after the caller's string is gone. The old entry is removed before the new one is
    // added, so an empty token leaves just the removal: "abc" replaces the entry, "" deletes it.
    auto writing = platform::runOn(platform::ThreadPool::background(), [keychain, token] {
      keychain->remove(kHubTokenService, kHubTokenAccount);
      if (!token.empty()) keychain->add(kHubTokenService, kHubTokenAccount, platform::secrets::Bytes(token.begin(), token.end()));
    });
    co_await std::move(writing);
  });
}

bool AppSettingsEnvironment::canCheckForUpdates() const { return deps_.updater.canCheckForUpdates(); }

std::optional<std::string> AppSettingsEnvironment::pendingUpdateVersion() const {
  const auto& pending = deps_.updater.reminderState().pending;
  return pending ? std::optional<std::string>(pending->displayVersion) : std::nullopt;
}

void AppSettingsEnvironment::checkForUpdates() { deps_.updater.updater().checkForUpdates(); }

std::optional<std::string> AppSettingsEnvironment::shortVersion() const {
  const std::string version = platform::BundleInfo::kShortVersion;
  // An empty build constant is reported as no version, so callers have one case to test instead of
  // two. buildVersion() does the same.
  return version.empty() ? std::nullopt : std::optional<std::string>(version);
}

std::optional<std::string> AppSettingsEnvironment::buildVersion() const {
  const std::string build = platform::BundleInfo::kBuildVersion;
  return build.empty() ? std::nullopt : std::optional<std::string>(build);
}

bool AppSettingsEnvironment::hotkeyRegistrationFailed() const { return deps_.hotkey.registrationFailed(); }

void AppSettingsEnvironment::applyHotkeyPreference() { deps_.hotkey.applyPreference(deps_.defaults); }

void AppSettingsEnvironment::refreshDockPolicy() {
  // The callback is optional; while none is set, a refresh does nothing.
  if (refreshDockPolicy_) refreshDockPolicy_();
}

// A desktop without a login item reads as not enabled, and the short circuit keeps the null
// pointer from being used.
bool AppSettingsEnvironment::loginItemEnabled() const { return deps_.desktop.loginItem && deps_.desktop.loginItem->isEnabled(); }

// The result of registering is dropped here. Whether the change took effect is read back through
// loginItemEnabled(), which asks the login item itself.
void AppSettingsEnvironment::setLaunchAtLogin(bool enabled) {
  if (!deps_.desktop.loginItem) return;
  (void)(enabled ? deps_.desktop.loginItem->registerItem() : deps_.desktop.loginItem->unregisterItem());
}

void AppSettingsEnvironment::openSetupWindow() { deps_.openWindow("setup"); }

int AppSettingsEnvironment::micAuthorizationStatus() const { return micStatus(deps_.desktop); }

// The conversion goes by number. If one enumeration gained a state at position 1 and the other did
// not, the old state 1 would arrive as 2 and be shown as its neighbour, with no compile error.
// Change both together.
QCoro::Task<SettingsCards::NotificationStatus> AppSettingsEnvironment::notificationStatus() {
  auto asking = deps_.notifications.authorizationStatus();
  const auto status = co_await asking;
  // The two enumerations list the same states in the same order.
  co_return static_cast<SettingsCards::NotificationStatus>(static_cast<int>(status));
}

// The user's answer is not passed on; call notificationStatus() afterwards to learn the resulting
// state.
QCoro::Task<void> AppSettingsEnvironment::requestNotificationAuthorization() {
  auto asking = deps_.notifications.requestAuthorization();
  (void)co_await asking;
}

void AppSettingsEnvironment::openSystemSettings(const std::string& address) { openSettingsPage(deps_.desktop, address); }

std::filesystem::path AppSettingsEnvironment::recordingsFolder() const { return recordingsDirectory(); }

void AppSettingsEnvironment::revealRecordingsFolder() {
  if (deps_.desktop.workspace) deps_.desktop.workspace->activateFileViewerSelecting({recordingsDirectory()});
}

// The measuring runs on the background pool, so the calling thread is not held up meanwhile. The
// coroutine yields the finished figures as its result.
QCoro::Task<StorageUsage> AppSettingsEnvironment::measureStorage() {
  auto measuring = platform::runOn(platform::ThreadPool::background(), [] { return StorageUsage::measure(); });
  co_return co_await measuring;
}

DeviceTestController::Dependencies AppSettingsEnvironment::deviceTestDependencies() {
  return deviceTests(deps_.clock, deps_.desktop);
}

// Each call makes a new controller, owned by the caller. It receives plain pointers to the clock,
// the notifications and the defaults, so those services must outlive it.
std::unique_ptr<DiagnosticsExportController> AppSettingsEnvironment::makeDiagnosticsExport() {
  DiagnosticsExportController::Dependencies d;
  d.clock = &deps_.clock;
  d.savePanel = platform::ui::SavePanel::system();
  d.workspace = deps_.desktop.workspace;
  d.logStore = deps_.journal;
  d.recentLog = deps_.recentLog;
  d.snapshotSources.clock = &deps_.clock;
  d.snapshotSources.notifications = &deps_.notifications;
  d.snapshotSources.microphone = deps_.desktop.microphone;
  d.snapshotSources.defaults = &deps_.defaults;
  return std::make_unique<DiagnosticsExportController>(std::move(d));
}

// The recording index, the session and a reader over the activity log are handed over per export,
// unlike the services set in makeDiagnosticsExport().
void AppSettingsEnvironment::exportDiagnostics(DiagnosticsExportController& controller, bool includeTranscripts) {
  controller.exportDiagnostics(includeTranscripts, deps_.index, deps_.session,
                               activityLogReader(deps_.activityLog));
}

std::unique_ptr<RecordingCleanupSheet> AppSettingsEnvironment::makeCleanupSheet() {
  // The closure holds a copy of the recorder's access functions rather than a result, so each call
  // collects the holds as they are at that moment. Work that begins while the sheet is open is
  // seen at the next call.
  auto work = [recorder = deps_.recorder] {
    CleanupFilter::Busy busy;
    const RecordingHolds* sets = recorder.busy();
    // With no holds to ask, the filter comes back empty and nothing counts as busy, including a
    // current recording.
    if (sets == nullptr) return busy;
    // The current recording counts when the phase is not idle and it has an ID. At idle it is left
    // out, even if currentID() still names one.
    if (recorder.phase() != RecorderPhase::idle && recorder.currentID()) busy.recording.insert(*recorder.currentID());
    // Each kind is copied into its own set, so the filter can tell why a recording is busy. A new
    // HoldKind needs its own line here, or cleanup will not know that such recordings are in use.
    busy.transcribing = sets->ids(HoldKind::transcribing);
    busy.summarizing = sets->ids(HoldKind::summarizing);
    busy.trimming = sets->ids(HoldKind::trimming);
    busy.diarizing = sets->ids(HoldKind::diarizing);
    busy.exporting = sets->ids(HoldKind::exporting);
    busy.merging = sets->ids(HoldKind::merging);
    return busy;
  };
  return std::make_unique<RecordingCleanupSheet>(deps_.index, deps_.deletion, std::move(work), deps_.clock,
                                                 platform::ThreadPool::background());
}

// ---- Setup window

AppSetupEnvironment::AppSetupEnvironment(SettingsDependencies deps, QObject* parent)
    : SetupEnvironment(parent), deps_(std::move(deps)) {
  // Follows fewer changes than the settings environment, matching what setup reads: the phase, the
  // sign-in with its follow-up step, and the screen-recording permission.
  relayWatches(this, deps_.recorder.watchPhase);
  relay(&deps_.session, this, &BackendSession::stateChanged, &BackendSession::pendingPostSignInSetupChanged,
        &BackendSession::waitingForKeyringChanged);
  relay(&deps_.activityLog, this, &ActivityLogController::permissionGrantedChanged);
}

RecorderPhase AppSetupEnvironment::phase() const { return deps_.recorder.phase(); }

int AppSetupEnvironment::micAuthorizationStatus() const { return micStatus(deps_.desktop); }

bool AppSetupEnvironment::screenRecordingGranted() const { return deps_.activityLog.permissionGranted(); }

void AppSetupEnvironment::requestScreenRecordingPermission() { deps_.activityLog.requestScreenRecordingPermission(); }

void AppSetupEnvironment::fixScreenRecordingPermission() { deps_.activityLog.fixScreenRecordingPermission(); }

SettingsCards::SignIn AppSetupEnvironment::signInState() const { return signInOf(deps_.session); }

std::string AppSetupEnvironment::email() const { return deps_.session.state().email; }

bool AppSetupEnvironment::pendingPostSignInSetup() const { return deps_.session.pendingPostSignInSetup(); }

// The flag lives in the session, not here, so clearing it holds for every environment over that
// session.
void AppSetupEnvironment::clearPendingPostSignInSetup() { deps_.session.setPendingPostSignInSetup(false); }

void AppSetupEnvironment::signIn() { signInThroughBrowser(deps_.session); }

void AppSetupEnvironment::cancelSignIn() { deps_.session.cancelSignIn(); }

bool AppSetupEnvironment::waitingForKeyring() const { return deps_.session.waitingForKeyring(); }

void AppSetupEnvironment::openSystemSettings(const std::string& address) { openSettingsPage(deps_.desktop, address); }

void AppSetupEnvironment::openExtensionStore() {
  // Does nothing when the desktop has no way to open addresses. Whether the page opened is not
  // reported to the setup screen.
  if (deps_.desktop.openURL) (void)deps_.desktop.openURL(CaptionReceiver::extensionStorePageURL());
}

DeviceTestController::Dependencies AppSetupEnvironment::deviceTestDependencies() { return deviceTests(deps_.clock, deps_.desktop); }

// ---- Screen-recording window

AppScreenRecordingEnvironment::AppScreenRecordingEnvironment(SettingsDependencies deps, QObject* parent)
    : ScreenRecordingPermissionEnvironment(parent), deps_(std::move(deps)) {
  // The pending start request is watched as well because this window offers to act on it. Without
  // that watch, hasActionablePendingStartRequest() could change with no sign to the screen.
  relayWatches(this, deps_.recorder.watchPhase, deps_.recorder.watchIsStarting, deps_.recorder.watchPendingStartRequest);
  relay(&deps_.activityLog, this, &ActivityLogController::permissionGrantedChanged,
        &ActivityLogController::screenRecordingIneffectiveChanged);
}

bool AppScreenRecordingEnvironment::permissionGranted() const { return deps_.activityLog.permissionGranted(); }

// Writes to the activity log controller that all three environments read, so the value is shared.
// Each of them relays that controller's permissionGrantedChanged.
void AppScreenRecordingEnvironment::setPermissionGranted(bool granted) {
  deps_.activityLog.setPermissionGranted(granted);
}

bool AppScreenRecordingEnvironment::screenRecordingIneffective() const {
  return deps_.activityLog.screenRecordingIneffective();
}

bool AppScreenRecordingEnvironment::preflightScreenCaptureAccess() const {
  // Asks the desktop's screen-capture access directly, while permissionGranted() gives the value
  // held by the activity log controller; the two can differ. Without an access object the answer
  // is no.
  return deps_.desktop.screenCapture && deps_.desktop.screenCapture->preflight();
}

bool AppScreenRecordingEnvironment::hasActionablePendingStartRequest() const {
  return deps_.recorder.hasActionablePendingStartRequest();
}

void AppScreenRecordingEnvironment::clearPendingStartRequest() { deps_.recorder.clearPendingStartRequest(); }

// Resumed as a start that no longer waits for the permission: the microphone alone.
void AppScreenRecordingEnvironment::startPendingRecordingMicOnly() { deps_.recorder.resumePendingStartRequest(); }

void AppScreenRecordingEnvironment::openSettings() {
  if (deps_.desktop.openScreenCaptureSettings) deps_.desktop.openScreenCaptureSettings();
}

void AppScreenRecordingEnvironment::revealBundle() {
  if (deps_.desktop.workspace) deps_.desktop.workspace->activateFileViewerSelecting({bundlePath()});
}

std::optional<std::string> AppScreenRecordingEnvironment::bundleDisplayName() const { return std::nullopt; }

// The command is a list whose first element is the program. An empty list gives the executable's
// name instead, and front() is not reached.
std::string AppScreenRecordingEnvironment::bundlePath() const {
  const auto command = platform::ui::XdgAutostartLoginItem::currentExecutable();
  return command.empty() ? std::string(platform::BundleInfo::kExecutableName) : command.front();
}

// ---- The screens

SettingsScreens::SettingsScreens(SettingsDependencies deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  // The environments have no Qt parent; the unique_ptr members own them. The glossary model is
  // made once here and shared by every settings screen, so it is not rebuilt when a screen is.
  settings_ = std::make_unique<AppSettingsEnvironment>(deps_);
  setup_ = std::make_unique<AppSetupEnvironment>(deps_);
  screenRecording_ = std::make_unique<AppScreenRecordingEnvironment>(deps_);
  glossary_ = std::make_unique<GlossaryManagementViewModel>(deps_.glossary);
}

SettingsScreens::~SettingsScreens() = default;

// Each call gives a new view model owned by the caller, over the shared environment. The glossary
// is passed as a plain pointer, so the screen must be gone before this object is.
std::unique_ptr<SettingsViewModel> SettingsScreens::makeSettingsScreen() {
  auto screen = std::make_unique<SettingsViewModel>(*settings_, deps_.defaults, deps_.clock);
  screen->setGlossary(glossary_.get());
  return screen;
}

void SettingsScreens::attach(MainWindow& window) {
  // The factory captures this object, so it must still exist whenever the window asks for a
  // settings screen.
  window.setSettingsFactory([this] { return makeSettingsScreen(); });
}

void SettingsScreens::attach(SetupWindowShell& setup) {
  // The steps model is kept here and the window gets a reference to it. It also refers to the
  // setup shell's own model, so the shell must stay alive while the steps are in use. Attaching
  // again replaces the earlier steps.
  steps_ = std::make_unique<SetupStepsModel>(setup.model(), *setup_, deps_.defaults);
  setup.window().setSteps(*steps_);
  // Captures the login item itself rather than this object, so the callback does not depend on how
  // long the screens live. A null item makes it do nothing.
  setup.model().setRegisterLoginItem([item = deps_.desktop.loginItem] {
    if (item) (void)item->registerItem();
  });
}

QWindow* SettingsScreens::makeScreenRecordingWindow() {
  // The permission model is made at the first request and used again for later windows, so its
  // state carries over from one window to the next.
  if (!permission_) permission_ = std::make_unique<ScreenRecordingPermissionModel>(*screenRecording_);
  // release() takes the window out of the temporary view, and the caller receives it as a plain
  // pointer.
  QWindow* window = makeScreenRecordingPermissionView(*permission_)->release();
  // The registry hides the window on close: every showing reads the permission again and
  // every hiding drops the held start.
  connect(window, &QWindow::visibleChanged, permission_.get(), [permission = permission_.get()](bool visible) {
    // The model is also the context of this connection, so Qt disconnects it when the model is
    // destroyed and the captured pointer is not used after that.
    if (visible)
      permission->shown();
    else
      permission->hidden();
  });
  return window;
}

}  // namespace ostrel
