#include <QWindow>

#include "activity/activity_log_controller.h"
#include "app/app_composition_parts.h"
#include "app/app_shell.h"
#include "app/global_hotkey_controller.h"
#include "app/recorder_bridges.h"
#include "app/recorder_detail_adapter.h"
#include "app/recorder_hud_adapters.h"
#include "app/recorder_library_adapter.h"
#include "app/recorder_terms_adapter.h"
#include "app/recorder_views.h"
#include "app/recording_hud_shell.h"
#include "app/settings_adapters.h"
#include "app/updater_controller.h"
#include "backend/assist_clients.h"
#include "backend/backend_calendar_client.h"
#include "backend/backend_session.h"
#include "library/library_store.h"
#include "library/mixed_playback_controller.h"
#include "people/counterparty_backfill_controller.h"
#include "people/customer_store.h"
#include "people/glossary_store.h"
#include "platform/audio/playback_engine.h"
#include "platform/clock/clock.h"
#include "platform/log/recent_log.h"
#include "platform/settings/defaults_store.h"
#include "platform/system/workspace.h"
#include "platform/ui/login_item.h"
#include "platform/ui/open_panel.h"
#include "platform/ui/pasteboard.h"
#include "session/finishing/recorder_speaker_labels.h"
#include "session/finishing/recorder_summaries.h"
#include "session/finishing/recording_file_transcription.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/speaker_channel.h"
#include "session/recorder/stored_recording_work.h"
#include "transcription/models/speech_jobs.h"
#include "transcription/models/model_preparation.h"
#include "ui/hud_windows.h"
#include "ui/library/library_list_view_model.h"
#include "ui/live/live_screen_models.h"
#include "ui/main_window_model.h"
#include "ui/menu_bar_balloon_controller.h"
#include "ui/model_views.h"
#include "ui/onboarding_state.h"
#include "ui/people/terms_window_view_model.h"
#include "ui/setup_window_model.h"
#include "ui/worklog/worklog_mode_view_model.h"
#include "worklog/worklog_store.h"

namespace ostrel {

AppComposition::Windows::Windows() = default;

AppComposition::Windows::~Windows() {
  mainWindow.reset();
  worklogScreen.reset();
  termsWindow.reset();
  libraryList.reset();
  detailScreen.reset();
  libraryEnvironment.reset();
  setupWindow.reset();
  settingsScreens.reset();
  balloon.reset();
  balloonPanel.reset();
  hudShell.reset();
  hotkey.reset();
  delegate.reset();
}

void AppComposition::Windows::releaseRecorderViews() {
  panelCard.reset();
  panelCardRecorder.reset();
  mainWindow.reset();
  libraryList.reset();
  detailScreen.reset();
}

RecordingHudShell& AppComposition::recordingHud() const { return *windows_->hudShell; }
SettingsScreens& AppComposition::settingsScreens() const { return *windows_->settingsScreens; }
TermsWindowViewModel* AppComposition::termsWindowModel() const { return windows_->termsWindow.get(); }
LibraryListViewModel* AppComposition::libraryList() const { return windows_->libraryList.get(); }
DetailViewModel* AppComposition::detail() const {
  return windows_->detailScreen ? &windows_->detailScreen->viewModel() : nullptr;
}
LibraryListEnvironment* AppComposition::libraryEnvironment() const { return windows_->libraryEnvironment.get(); }
MixedPlaybackController& AppComposition::playback() const { return *windows_->playback; }
QuitController& AppComposition::quitController() const { return *windows_->quit; }
AppDelegate& AppComposition::appDelegate() const { return *windows_->delegate; }
GlobalHotkeyController& AppComposition::hotkey() const { return *windows_->hotkey; }
AppState& AppComposition::appState() const { return *windows_->appState; }

AppShellDependencies AppComposition::shellDependencies() {
  AppShellDependencies::WindowFactories windows;
  windows.main = [this]() -> QWindow* {
    MainWindowShell* shell = mainWindow();
    return shell ? shell->window().window() : nullptr;
  };
  windows.setup = [this]() -> QWindow* { return setupWindow().window().window(); };
  windows.terms = [this]() -> QWindow* { return termsWindow(); };
  windows.screenRecording = [this]() -> QWindow* { return settingsScreens().makeScreenRecordingWindow(); };
  return AppShellDependencies{
      .recorder = recorderShellView(),
      .recorderControl = recorderControl(),
      .publishing = publishing(),
      .index = store().index(),
      .session = backendSession(),
      .updater = updater(),
      .activityLog = activityLog(),
      .nextEvents = nextEvents(),
      .quit = quitController(),
      .delegate = appDelegate(),
      .appState = appState(),
      .hud = recordingHud(),
      .hotkey = hotkey(),
      .settings = settingsScreens().settingsEnvironment(),
      .defaults = defaults(),
      .clock = clock(),
      .balloon = [this]() -> MenuBarBalloonController& { return balloon(); },
      .panelCard = [this](std::function<void()> dismiss) { return panelCard(std::move(dismiss)); },
      .openURL = [this](const std::string& url) { return openURL(url); },
      .setWindowOpener = [this](std::function<void(const std::string&)> opener) { setWindowOpener(std::move(opener)); },
      .windows = std::move(windows),
  };
}

// The main window's playback, and the library list's view of the recorder. The store refuses
// to delete a recording while the recorder still writes into its folder.
void AppComposition::buildLibraryEnvironment() {
  Windows& w = *windows_;
  platform::Clock& clock = *env_.clock;
  w.playback = std::make_unique<MixedPlaybackController>(platform::audio::makePulsePlaybackEngine(), clock);
  RecorderLibraryAdapter::Operations libraryOperations;
  libraryOperations.renameRecording = [recorder = recorder_](const std::string& id, const std::string& typed) {
    if (recorder) recorder->storedWork().renameRecording(id, typed);
  };
  libraryOperations.importAudioFiles = [files = finishing_->fileTranscription.get()](
                                           const std::vector<std::string>& paths) {
    files->importAudioFiles(std::vector<std::filesystem::path>(paths.begin(), paths.end()));
  };
  w.libraryEnvironment = std::make_unique<RecorderLibraryAdapter>(
      libraryRecording(*recorder_), recorder_->busy(), *finishing_->publishing, *w.playback, *services_->backendSession,
      *recorderSide_->counterpartyBackfill, std::move(libraryOperations));
}


// The recording HUDs, the quit path, the hot key and the UI state.
void AppComposition::buildShells() {
  Windows& w = *windows_;
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  // The notch overlay, started at once, then the floating indicator given it.
  w.hudShell = std::make_unique<RecordingHudShell>(hudRecording(*recorder_), recorder_->mute(), recorder_->speaker(),
                                                  *recorderControl_, defaults, clock);

  // The quit path and the hot key reach the recorder weakly.
  w.quit = std::make_unique<QuitController>();
  w.delegate = std::make_unique<AppDelegate>(*w.quit, *env_.quitConfirmation, clock);
  w.delegate->setRecorder(recorderControl_.data());
  w.hotkey = std::make_unique<GlobalHotkeyController>(*env_.hotKeyGrabber, *env_.sounds, *env_.notifications);
  w.hotkey->setRecorder(recorderControl_.data());

  // The UI state and the navigation closures.
  w.appState = std::make_unique<AppState>();
  w.appState->setCanonicalizeCounterparty([this](const std::string& name) { return canonicalCounterpartyName(name); });
  recorder_->notices().navigationHandler = [this](const Notice::Action& action) { navigateFromNotice(action); };
}


// The settings screen, the setup steps and the screen-recording window.
void AppComposition::buildSettingsScreens() {
  Windows& w = *windows_;
  SettingsDesktop desktop{.loginItem = env_.loginItem, .screenCapture = env_.screenCapture};
  if (!desktop.loginItem)
    desktop.loginItem = std::make_shared<platform::ui::XdgAutostartLoginItem>(
        platform::ui::XdgAutostartLoginItem::currentExecutable());
  desktop.workspace = platform::system::Workspace::system();
  desktop.openScreenCaptureSettings = env_.openScreenCaptureSettings;
  desktop.openURL = [open = env_.openURL](const std::string& url) {
    return open && open(QUrl(QString::fromStdString(url)));
  };
  desktop.openPanel = env_.openPanel ? env_.openPanel : platform::ui::OpenPanel::system();
  w.settingsScreens = std::make_unique<SettingsScreens>(SettingsDependencies{
      .recorder = recorderShellView(),
      .session = *services_->backendSession,
      .backfill = *recorderSide_->counterpartyBackfill,
      .activityLog = *meetings_->activityLog,
      .modelManifests = modelManifests_,
      .speechModels = *services_->speechJobs,
      .keychain = env_.keychain,
      .updater = *recorderSide_->updaterController,
      .hotkey = *w.hotkey,
      .index = services_->store->index(),
      .deletion = services_->store->deletion(),
      .glossary = *services_->glossaryStore,
      .clock = *env_.clock,
      .defaults = *env_.defaults,
      .notifications = *env_.notifications,
      .journal = recorderSide_->journal,
      .recentLog = env_.recentLog,
      .openWindow = [this](const std::string& id) { openWindow(id); },
      .desktop = std::move(desktop),
  });
}


// ---- Made on first use.

OnboardingState& AppComposition::onboarding() {
  if (!windows_->onboarding) windows_->onboarding = std::make_unique<OnboardingState>(*env_.defaults);
  return *windows_->onboarding;
}

MenuBarBalloonController& AppComposition::balloon() {
  Windows& w = *windows_;
  if (!w.balloon) {
    w.balloon = std::make_unique<MenuBarBalloonController>(w.hudShell->screens(), w.hudShell->pointer(), *env_.clock);
    w.balloonPanel = makeBalloonPanel();
    w.balloon->setPanel(w.balloonPanel.get(), [panel = w.balloonPanel.get()] { return fittingSize(*panel); });
  }
  return *w.balloon;
}

SetupWindowShell& AppComposition::setupWindow() {
  Windows& w = *windows_;
  if (!w.setupWindow) {
    w.setupWindow = std::make_unique<SetupWindowShell>(onboarding(), balloon());
    w.settingsScreens->attach(*w.setupWindow);
    // One question after a sign-in in the setup, in the setup: the main window leaves it to the
    // setup while it shows, and a setup completed without an answer has put it off, as 「あとで」.
    // Queued: the completion closes the window before it puts the question off.
    if (QWindow* window = w.setupWindow->window().window()) {
      connect(
          window, &QWindow::visibleChanged, this,
          [this] {
            if (windows_ && windows_->mainWindow) windows_->mainWindow->model().setSetupShowing(setupWindowShowing());
          },
          Qt::QueuedConnection);
    }
    connect(&w.setupWindow->model(), &SetupWindowModel::completed, services_->backendSession.get(),
            [session = services_->backendSession.get()] { session->setPendingPostSignInSetup(false); });
  }
  return *w.setupWindow;
}

bool AppComposition::setupWindowShowing() const {
  QWindow* window = windows_->setupWindow ? windows_->setupWindow->window().window() : nullptr;
  return window && window->isVisible();
}

RecorderLiveAdapter::Operations AppComposition::liveRecorderOperations() {
  RecorderLiveAdapter::Operations operations;
  QPointer<RecorderViewModel> recorder = recorder_;
  operations.renameCurrentRecording = [recorder](const std::string& title) {
    if (recorder) recorder->renameCurrentRecording(title);
  };
  operations.liveTranscriptText = [recorder]() -> std::optional<std::string> {
    return recorder ? recorder->liveTranscriptText() : std::nullopt;
  };
  operations.setSummaryStyle = [this](SummaryStyle style) {
    if (finishing_ && finishing_->summaries) finishing_->summaries->setSummaryStyle(style);
  };
  operations.eventsOverlappingCurrentRecording = [recorder] {
    return recorder ? recorder->linkableEventsForCurrentRecording() : std::vector<CalendarEvent>{};
  };
  operations.transcriptionNote = [models = services_->speechJobs](const std::string& locale) {
    const auto job = platform::speech::recognitionJob(locale, false);
    if (auto reason = models->unavailableReason(job); !reason.empty()) {
      return LiveRecorder::TranscriptionNote{reason, true};
    }
    return LiveRecorder::TranscriptionNote{models->installNote(job), false};
  };
  operations.watchTranscriptionNote = [models = services_->speechJobs](QObject* context,
                                                                               std::function<void()> changed) {
    QObject::connect(models, &SpeechJobs::changed, context, std::move(changed));
  };
  return operations;
}

MainWindowShell* AppComposition::mainWindow() {
  Windows& w = *windows_;
  BackendSession& session = *services_->backendSession;
  ActivityLogController& activity = *meetings_->activityLog;
  if (w.mainWindow || !recorder_ || !recorderControl_) return w.mainWindow.get();
  w.mainWindow = std::make_unique<MainWindowShell>(
      MainWindowShell::Recorder{mainWindowRecording(*recorder_), liveRecording(*recorder_), liveParts(*recorder_)},
      *recorderControl_, *w.appState, *env_.defaults, liveRecorderOperations(),
      [this](LiveRecorder& live) { return makeLiveScreenModels(live); });
  MainWindowModel& model = w.mainWindow->model();
  w.mainWindow->recorder().setImport([files = finishing_->fileTranscription.get()](
                                         const std::vector<std::string>& paths) {
    files->importAudioFiles(std::vector<std::filesystem::path>(paths.begin(), paths.end()));
  });
  model.setChooseAudioFiles([panel = env_.openPanel ? env_.openPanel : platform::ui::OpenPanel::system()]()
                                -> QCoro::Task<platform::ui::OpenPanelAnswer> {
    platform::ui::OpenPanelOptions options;
    options.contentTypeName = "音声・動画";
    options.allowedExtensions = {"m4a", "mp3", "wav", "aac", "flac", "ogg", "opus", "mp4", "mov", "mkv", "webm"};
    auto presenting = panel->present(std::move(options));
    platform::ui::OpenPanelAnswer answer = co_await presenting;
    co_return answer;
  });
  // Audio goes quiet with the window: the program lives on in the tray.
  model.setUnloadPlayback([playback = w.playback.get()] { playback->unload(); });
  LibraryStore& library = *services_->store;
  w.libraryList = std::make_unique<LibraryListViewModel>(library.index(), library.search(), library.deletion(),
                                                        *services_->holds, *w.appState, *services_->customerStore,
                                                        *w.libraryEnvironment, *env_.clock);
  w.mainWindow->window().setLibraryList(*w.libraryList);
  w.detailScreen = std::make_unique<RecorderDetailScreen>(RecorderDetailScreen::Dependencies{
      .recording = detailRecording(*recorder_),
      .storedWork = recorder_->storedWork(),
      .publishing = *finishing_->publishing,
      .summaries = *finishing_->summaries,
      .speakerLabels = *finishing_->speakerLabels,
      .fileTranscription = *finishing_->fileTranscription,
      .session = session,
      .sessionToken = [this] { return sessionToken(); },
      .urlSession = *services_->urlSession,
      .calendar = *meetings_->calendarClient,
      .speechModels = *services_->speechJobs,
      .index = library.index(),
      .edits = library.edits(),
      .deletion = library.deletion(),
      .holds = *services_->holds,
      .activityLog = activity,
      .appState = *w.appState,
      .playback = *w.playback,
      .glossary = *services_->glossaryStore,
      .customers = *services_->customerStore,
      .clock = *env_.clock,
      .notifications = *env_.notifications,
      .defaults = *env_.defaults,
      .journal = recorderSide_->journal,
      .recentLog = env_.recentLog,
      .openURL = env_.openURL,
  });
  w.mainWindow->window().setDetail(w.detailScreen->viewModel());
  auto recordings = [this, &model] {
    std::vector<std::string> ids;
    for (const auto& row : services_->store->index().recordings()) ids.push_back(row->id());
    model.setRecordingIDs(ids);
  };
  recordings();
  connect(&services_->store->index(), &RecordingIndex::recordingsChanged, &model, recordings);
  auto features = [session = &session, &model] {
    model.setHasWorklogFeature(session->features().count("worklog") > 0);
  };
  features();
  connect(&session, &BackendSession::featuresChanged, &model, features);
  auto permission = [log = &activity, &model] {
    model.setScreenRecordingState(log->permissionGranted(), log->screenRecordingIneffective());
  };
  permission();
  connect(&activity, &ActivityLogController::permissionGrantedChanged, &model, permission);
  connect(&activity, &ActivityLogController::screenRecordingIneffectiveChanged, &model, permission);
  model.setRequestScreenRecordingPermission([log = &activity] { log->requestScreenRecordingPermission(); });
  model.setFixScreenRecordingPermission([log = &activity] { log->fixScreenRecordingPermission(); });
  model.setQuit([this] { quitController().requestQuit(QuitController::Source::user); });
  // The question after a fresh sign-in is the session's, answered in the window.
  model.setPendingPostSignInSetup(session.pendingPostSignInSetup());
  connect(&session, &BackendSession::pendingPostSignInSetupChanged, &model,
          [session = &session, &model] { model.setPendingPostSignInSetup(session->pendingPostSignInSetup()); });
  connect(&model, &MainWindowModel::pendingPostSignInSetupChanged, &session,
          [session = &session, &model] { session->setPendingPostSignInSetup(model.pendingPostSignInSetup()); });
  model.setSetupShowing(setupWindowShowing());

  w.worklogScreen = std::make_unique<WorklogModeViewModel>(*services_->worklog, *w.appState, clock());
  auto worklogPermission = [screen = w.worklogScreen.get(), log = &activity] {
    screen->setScreenRecordingState(log->permissionGranted(), log->screenRecordingIneffective());
  };
  worklogPermission();
  connect(&activity, &ActivityLogController::permissionGrantedChanged, w.worklogScreen.get(), worklogPermission);
  connect(&activity, &ActivityLogController::screenRecordingIneffectiveChanged, w.worklogScreen.get(),
          worklogPermission);
  w.worklogScreen->setFixScreenRecordingPermission([log = &activity] { log->fixScreenRecordingPermission(); });
  w.worklogScreen->setOpenURL([this](const QUrl& url) { openURL(url.toString().toStdString()); });
  w.mainWindow->window().setWorklog(*w.worklogScreen);
  w.settingsScreens->attach(w.mainWindow->window());
  return w.mainWindow.get();
}

QWindow* AppComposition::termsWindow() {
  Windows& w = *windows_;
  if (!recorder_) return nullptr;
  if (!w.termsWindow) {
    w.termExtractor = std::make_unique<BackendTermExtractor>([this] { return sessionToken(); }, *services_->urlSession);
    w.termsRecorder = std::make_unique<RecorderTermsAdapter>(termsRecording(*recorder_));
    auto extract = [extractor = w.termExtractor.get()](std::string notes)
        -> QCoro::Task<std::optional<std::vector<std::string>>> {
      auto extracting = extractor->extract(std::move(notes), std::nullopt);
      auto result = co_await extracting;
      if (!result) co_return std::nullopt;
      co_return std::move(*result);
    };
    w.termsWindow = std::make_unique<TermsWindowViewModel>(*w.termsRecorder, *services_->glossaryStore,
                                                          *services_->backendSession, *w.appState,
                                                          std::move(extract));
    w.termsWindow->setOpenMainWindow([this] { openMainWindow(); });
  }
  return makeTermsWindowView(*w.termsWindow)->release();
}

LiveScreenModels* AppComposition::panelCard(std::function<void()> dismiss) {
  if (windows_->panelCard || !recorder_ || !recorderControl_) return windows_->panelCard.get();
  windows_->panelCardRecorder =
      std::make_unique<RecorderLiveAdapter>(liveRecording(*recorder_), liveParts(*recorder_), *recorderControl_);
  windows_->panelCardRecorder->setOperations(liveRecorderOperations());
  windows_->panelCard = makeLiveScreenModels(*windows_->panelCardRecorder, std::move(dismiss));
  return windows_->panelCard.get();
}

std::unique_ptr<LiveScreenModels> AppComposition::makeLiveScreenModels(LiveRecorder& live, std::function<void()> dismiss) {
  LiveScreenModels::Dependencies d{.recorder = live, .clock = *env_.clock};
  d.clipboard = [](const std::string& text) {
    platform::ui::Pasteboard pasteboard;
    pasteboard.clearContents();
    pasteboard.writeItem(std::nullopt, QString::fromStdString(text));
  };
  d.appState = windows_->appState.get();
  d.glossary = services_->glossaryStore.get();
  d.signIn.isSignedIn = [this] { return services_->backendSession->state().isSignedIn(); };
  d.signIn.token = [this] { return sessionToken(); };
  d.makeClient = [this](TokenProvider token) -> std::unique_ptr<LiveAssistAPI> {
    return std::make_unique<BackendLiveAssistClient>(std::move(token), *services_->urlSession);
  };
  // The card in the main window: "詳細を開く" shows the window it is in.
  d.cardActions.openMainWindow = [this] { openMainWindow(); };
  d.cardActions.dismiss = dismiss;
  d.openTerms = [this, dismiss] {
    openWindow("terms");
    if (dismiss) dismiss();
  };
  return std::make_unique<LiveScreenModels>(std::move(d));
}


void AppComposition::openMainWindow() { windows_->delegate->requestMainWindow(); }

void AppComposition::openRecordingInMainWindow(std::optional<std::string> openRecordingID,
                                               std::optional<std::string> mergeTargetID) {
  if (!windows_) return;
  windows_->appState->setMode(AppState::WindowMode::library);
  bool selected = false;
  if (openRecordingID) {
    // A recording merged away, or waiting to be, opens as the one that holds its content.
    if (RecorderPublishing* publishing = this->publishing()) {
      openRecordingID = publishing->resolveRecordingID(*openRecordingID);
    }
    if (services_->store && services_->store->index().recording(*openRecordingID)) {
      windows_->appState->setSelection(AppState::Selection::recording(*openRecordingID));
      selected = true;
    } else if (mergeTargetID && services_->store && services_->store->index().recording(*mergeTargetID)) {
      windows_->appState->setSelection(AppState::Selection::recording(*mergeTargetID));
      selected = true;
    }
  }
  if (!selected) windows_->appState->setSelection(std::nullopt);
  openMainWindow();
}

void AppComposition::navigateFromNotice(const Notice::Action& action) {
  if (!windows_) return;
  switch (action.type) {
    case Notice::Action::Type::openRecording: {
      windows_->appState->setMode(AppState::WindowMode::library);
      std::string id = action.recordingID.value_or(std::string());
      RecorderPublishing* publishing = this->publishing();
      if (publishing && !id.empty()) id = publishing->resolveRecordingID(id);
      if (services_->store && !id.empty() && services_->store->index().recording(id)) {
        windows_->appState->setSelection(AppState::Selection::recording(id));
      } else {
        windows_->appState->setSelection(std::nullopt);
      }
      openMainWindow();
      return;
    }
    case Notice::Action::Type::openSettings:
      windows_->appState->setMode(AppState::WindowMode::settings);
      openMainWindow();
      return;
    default:
      return;
  }
}

}  // namespace ostrel
