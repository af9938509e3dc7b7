#include "app/app_composition.h"
#include "app/status_label.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

#include "activity/activity_health.h"
#include "activity/activity_log_controller.h"
#include "activity/activity_log_store.h"
#include "activity/activity_sampler.h"
#include "activity/activity_upload.h"
#include "activity/content_sampler.h"
#include "app/app_defaults.h"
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
#include "backend/assist_clients.h"
#include "backend/backend_calendar_client.h"
#include "backend/backend_drive_client.h"
#include "backend/backend_session.h"
#include "backend/backend_summarizer.h"
#include "backend/backend_worklog_client.h"
#include "backend/live_recording_api.h"
#include "backend/live_recording_reporter.h"
#include "backend/live_recording_spool.h"
#include "backend/summary_model.h"
#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/launch_reports.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "diagnostics/crash_diagnostics_reporter.h"
#include "diagnostics/disk_space_monitor.h"
#include "diagnostics/telemetry_upload.h"
#include "library/index_store.h"
#include "library/library_store.h"
#include "library/mixed_playback_controller.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "meetings/controllers/caption_receiver.h"
#include "meetings/controllers/meet_leave_stop_controller.h"
#include "meetings/controllers/meeting_detector.h"
#include "meetings/controllers/next_event_store.h"
#include "meetings/mic_usage_snapshot.h"
#include "people/counterparty_backfill_controller.h"
#include "people/customer_store.h"
#include "people/glossary_store.h"
#include "platform/audio/playback_engine.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/core/bundle_info.h"
#include "platform/core/host_info.h"
#include "platform/core/memory.h"
#include "platform/core/standard_paths.h"
#include "platform/log/log_store.h"
#include "platform/log/logger.h"
#include "platform/log/recent_log.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/screen_capture_access.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "platform/settings/defaults_store.h"
#include "platform/system/idle_monitor.h"
#include "platform/system/running_apps.h"
#include "platform/system/screen_lock_monitor.h"
#include "platform/system/workspace.h"
#include "platform/ui/login_item.h"
#include "platform/ui/open_panel.h"
#include "platform/ui/pasteboard.h"
#include "platform/ui/url_scheme_handler.h"
#include "platform/update/updater.h"
#include "platform/web/single_instance.h"
#include "platform/web/url_session.h"
#include "platform/web/web_auth_session.h"
#include "platform/x11/window_system.h"
#include "session/finishing/finishing_pipeline.h"
#include "session/finishing/recorder_continuation_handling.h"
#include "session/finishing/recorder_finishing_steps.h"
#include "session/finishing/recorder_speaker_labels.h"
#include "session/finishing/recorder_summaries.h"
#include "session/finishing/recording_file_transcription.h"
#include "session/finishing/waveform_peaks_regeneration.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recorder/auto_stop_monitor.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_document_runs.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_publishing_marks.h"
#include "session/recorder/recorder_summary_texts.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/screen_lock_monitor.h"
#include "session/recorder/sleep_wake_notices.h"
#include "session/recorder/stored_recording_work.h"
#include "session/shared/recording_busy_sets.h"
#include "transcription/model_manifests.h"
#include "transcription/models/diarization_model_manager.h"
#include "transcription/models/hub_environment.h"
#include "transcription/models/model_file_fetcher.h"
#include "transcription/models/speech_models.h"
#include "transcription/offline_vantrel_diarizer.h"
#include "transcription/speech/model_preparation.h"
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
#include "worklog/worklog_memory.h"
#include "worklog/worklog_recordings.h"
#include "worklog/worklog_store.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;

// In the base folder, beside the older file of the same name with ".1".
constexpr const char* kRecentLogFile = "logs/recent.log";

const platform::log::Logger& logger() {
  static const platform::log::Logger instance("App");
  return instance;
}

QCoro::Task<FinishingPipeline::RangeResult> modelUnavailable() {
  co_return platform::fail(FileTranscriber::FileTranscriptionError::modelUnavailable);
}

// What the activity log's environment snapshot reads of this machine: the program, the screens
// Qt knows and the windows of the window server.
ActivityEnvironmentSnapshot::Probe activityEnvironmentProbe(std::shared_ptr<platform::x11::WindowSystem> windows) {
  ActivityEnvironmentSnapshot::Probe probe;
  probe.appVersion = [] { return currentAppShortVersion(); };
  probe.appBuild = []() -> std::optional<std::string> {
    if (*platform::BundleInfo::kBuildVersion == '\0') return std::nullopt;
    return std::string(platform::BundleInfo::kBuildVersion);
  };
  probe.displays = [] {
    std::vector<ActivityEnvironmentSnapshot::Probe::ScreenFrame> frames;
    for (const QScreen* screen : QGuiApplication::screens()) {
      const QRect frame = screen->geometry();
      frames.push_back({static_cast<double>(frame.width()), static_cast<double>(frame.height()),
                        screen->devicePixelRatio()});
    }
    return frames;
  };
  probe.windowCount = [windows = std::move(windows)]() -> std::optional<std::int64_t> {
    if (!windows) return std::nullopt;
    const auto list = windows->windowList(0);
    if (!list) return std::nullopt;
    return static_cast<std::int64_t>(list->size());
  };
  return probe;
}

// The activity log reads the desktop's windows through X11; without it, it says why.
std::optional<ActivityCollectorBlocker> activityCollectorBlocker(bool windowServerReached) {
  if (windowServerReached) return std::nullopt;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return ActivityCollectorBlocker::waylandWithoutX11;
  return ActivityCollectorBlocker::noDisplay;
}

void registerUrlSchemeHandler(std::vector<std::string> command) {
  const platform::ui::XdgUrlSchemeHandler handler(platform::web::WebAuthSession::kCallbackScheme, std::move(command));
  switch (handler.ensureRegistered()) {
    case platform::ui::XdgUrlSchemeHandler::Outcome::unchanged: return;
    case platform::ui::XdgUrlSchemeHandler::Outcome::updated:
      logger().notice("the sign-in's links now open " + handler.entryFile().string());
      return;
    case platform::ui::XdgUrlSchemeHandler::Outcome::failed:
      logger().error("cannot register the handler of the sign-in's links in " + handler.entryFile().string());
      return;
  }
}

bool mayPost(platform::notify::AuthorizationStatus status) {
  return status == platform::notify::AuthorizationStatus::authorized ||
         status == platform::notify::AuthorizationStatus::provisional;
}

}  // namespace

platform::Result<std::unique_ptr<AppComposition>, std::string> AppComposition::create(AppEnvironment environment) {
  // The base folder, the defaults, the folders and the index.
  configureTestBaseDirectoryIfNeeded();
  registerAppDefaults(*environment.defaults);
  ensureStorageDirectories();
  // From here on the program's lines outlast the run, for an archive made after a crash.
  if (environment.recentLog) (void)environment.recentLog->persistTo(appBaseDirectory() / kRecentLogFile);
  const platform::Date now = environment.clock->date();
  auto opened = openIndexModelContainer(appBaseDirectory() / recording_files::kIndexStore, now);
  if (!opened) return platform::fail("ModelContainer の生成に失敗しました: " + opened.error().description());
  std::unique_ptr<AppComposition> app(new AppComposition(std::move(environment)));
  std::optional<std::pair<std::string, std::vector<stdfs::path>>> recovery;
  if (opened->recovery) recovery.emplace(opened->recovery->failure, opened->recovery->movedFiles);
  app->build(std::move(opened->container), std::move(recovery));
  return app;
}

AppComposition::AppComposition(AppEnvironment environment) : env_(std::move(environment)) {}

AppComposition::~AppComposition() {
  // Users before what they use: the windows and controllers that call into the recorder
  // go first.
  mainWindow_.reset();
  worklogScreen_.reset();
  termsWindow_.reset();
  libraryList_.reset();
  detailScreen_.reset();
  libraryEnvironment_.reset();
  setupWindow_.reset();
  settingsScreens_.reset();
  balloon_.reset();
  balloonPanel_.reset();
  hudShell_.reset();
  hotkey_.reset();
  delegate_.reset();
  diskSpaceMonitor_.reset();
  activityLog_.reset();
  captionReceiver_.reset();
  meetingDetector_.reset();
  nextEvents_.reset();
  meetLeaveStop_.reset();
  counterpartyBackfill_.reset();
  updaterController_.reset();
  releaseRecorder();
  liveRecordingReporter_.reset();
}

LibraryListEnvironment* AppComposition::libraryEnvironment() const { return libraryEnvironment_.get(); }

DetailViewModel* AppComposition::detail() const { return detailScreen_ ? &detailScreen_->viewModel() : nullptr; }

RecorderViewModel* AppComposition::recorder() const { return recorder_.data(); }

RecorderControl* AppComposition::recorderControl() const { return recorderControl_.data(); }

RecorderShellView AppComposition::recorderShellView() const { return shellView(recorder_.data()); }

const std::optional<RecordingBreadcrumb>& AppComposition::previousBreadcrumb() const { return previousBreadcrumb_; }

void AppComposition::build(std::unique_ptr<IndexModelContainer> container,
                           std::optional<std::pair<std::string, std::vector<stdfs::path>>> recovery) {
  buildWebAccess();
  buildLibrary(std::move(container));
  buildBackendSession();
  buildTelemetry();
  buildCalendar();
  buildWorklog();
  buildModels();
  buildRecorder();
  buildCounterpartyBackfill();
  buildFinishing();
  buildLibraryEnvironment();
  buildLiveRecordingReports();
  buildUpdater();
  // The index that had to be made anew.
  if (recovery) showStoreRecovery(recovery->first, recovery->second);
  buildScreenLock();
  wireCalendarToRecorder();
  buildMeetings();
  buildCaptionReceiver();
  // Telemetry uploads every 60 s.
  telemetryController_->start();
  buildActivityLog();
  wireRecorderNotifications();
  // Calendar polling.
  nextEvents_->begin();
  buildDiskSpaceMonitor();
  startMeetingWatch();
  buildShells();
  startLaunchRecovery();
  startCounterpartyBackfill();
  buildSettingsScreens();
}

// The HTTP session and the browser sign-in.
void AppComposition::buildWebAccess() {
  platform::Clock& clock = *env_.clock;
  urlSession_ = std::make_unique<platform::web::UrlSession>(clock);
  webAuth_ = std::make_unique<platform::web::WebAuthSession>(clock, env_.openURL);
  // The browser ends the sign-in with a link of our scheme, which the desktop hands to the
  // program that the user's entry names: this one, wherever it was started from.
  registerUrlSchemeHandler(env_.urlHandlerCommand.empty() ? platform::ui::XdgAutostartLoginItem::currentExecutable()
                                                          : env_.urlHandlerCommand);
}

// The index, the library over it, the glossary and the customers.
void AppComposition::buildLibrary(std::unique_ptr<IndexModelContainer> container) {
  platform::Clock& clock = *env_.clock;
  const stdfs::path base = appBaseDirectory();
  container_ = std::move(container);
  // The library's repair reads every folder, so the reads run on a worker and the rows come
  // once it is repaired; the launch recovery waits for it.
  store_ = std::make_unique<LibraryStore>(container_->mainContext(), clock);
  // The previous run's breadcrumb tells the repair which stop it decided and did not see
  // through.
  previousBreadcrumb_ = RecordingBreadcrumbStore::inBaseDirectory().read();
  store_->recoverOnLaunchInBackground(InterruptedStop::of(previousBreadcrumb_));
  glossaryStore_ = std::make_unique<GlossaryStore>(container_->database(), clock);
  glossaryStore_->reload();
  customerStore_ = std::make_unique<CustomerStore>(base / "customers.json", clock);
}

// The backend session, restored in a task of its own.
void AppComposition::buildBackendSession() {
  platform::DefaultsStore& defaults = *env_.defaults;
  BackendSession::setStandardDefaults(&defaults);
  backendSession_ = std::make_unique<BackendSession>(
      defaults, *env_.keychain, *urlSession_, *webAuth_, [this] {
        platform::spawn(this, [this](platform::CancellationToken) -> QCoro::Task<void> {
          auto posting = BackendSession::postExpiredNotification(*env_.notifications);
          co_await posting;
        });
      });
  platform::spawn(backendSession_.get(), [session = backendSession_.get()](platform::CancellationToken) -> QCoro::Task<void> {
    auto restoring = session->restore();
    co_await restoring;
  });
}

// Telemetry: the spool and its uploads, the previous run's breadcrumb and the crash
// diagnostics of earlier runs.
void AppComposition::buildTelemetry() {
  platform::Clock& clock = *env_.clock;
  const stdfs::path base = appBaseDirectory();
  // The uploads start later.
  telemetrySpool_ = std::make_shared<TelemetrySpoolStore>(base / "telemetry");
  uploadGate_ = std::make_unique<UploadGate>();
  telemetryClient_ = std::make_unique<BackendTelemetryClient>([this] { return sessionToken(); },
                                                              [this] { expireSession(); }, *urlSession_);
  telemetryController_ = std::make_unique<TelemetryController>(
      TelemetryUploader(*telemetryClient_, *telemetrySpool_, *uploadGate_, 50, 204800), clock, platform::seconds(60));

  // The previous run's breadcrumb and a fresh idle one; its report waits for the launch
  // recovery, which settles the state of that run's recording.
  {
    (void)writeFreshBreadcrumbAtLaunch(RecordingBreadcrumbStore::inBaseDirectory(), previousBreadcrumb_, clock.date(),
                                       currentAppShortVersion(), env_.processID);
    platform::spawn(this, [self = QPointer<AppComposition>(this), recovered = store_->recovered(),
                           launchedAt = clock.date()](platform::CancellationToken) -> QCoro::Task<void> {
      auto repaired = platform::CompletionAwaiter(recovered);
      co_await repaired;
      if (!self) co_return;
      auto report = interruptedRecordingReportAfterRecovery(self->previousBreadcrumb_, self->crashDiagnosticsEnabled(),
                                                            launchedAt, currentAppShortVersion());
      if (report) self->spoolAndUpload(std::move(*report));
    });
  }

  // Crash diagnostics of earlier runs go to the same spool.
  crashDiagnosticsReporter_ = std::make_unique<CrashDiagnosticsReporter>(
      [this] { return crashDiagnosticsEnabled(); },
      [this](TelemetryEvent event) -> QCoro::Task<void> {
        auto appending = appendToTelemetrySpool(std::move(event));
        (void)co_await appending;
      },
      [this] { uploadTelemetrySoon(); }, clock);
}

// The calendar and the next events; the store's hooks are set once the recorder stands.
void AppComposition::buildCalendar() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  calendarClient_ = std::make_unique<BackendCalendarClient>([this] { return sessionToken(); }, *urlSession_);
  nextEvents_ = std::make_unique<NextEventStore>(
      *calendarClient_, *backendSession_, clock, defaults,
      [open = env_.openURL](const std::string& url) { return open && open(QUrl(QString::fromStdString(url))); },
      env_.sleepWake);
}

// The work log; its per-week memory replaced the old list of excluded keys.
void AppComposition::buildWorklog() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  defaults.removeObject(WorklogMemory::kLegacyExcludedKey);
  worklogClient_ = std::make_unique<BackendWorklogClient>([this] { return sessionToken(); }, *urlSession_);
  worklog_ = std::make_unique<WorklogStore>(
      *worklogClient_, *backendSession_,
      // Held strongly: the store lives as long as the work log.
      [store = store_.get()](const WorklogWeek::Interval& week) {
        return WorklogRecordings::candidates(store->recordings(), week);
      },
      [session = backendSession_.get()]() -> QCoro::Task<bool> {
        auto granting = session->grantCalendarWrite();
        co_return co_await granting;
      },
      clock, WorklogMemory(defaults, clock));
}

// The diarization models, and the speech models that live beside them and install the same
// way; each folder's manifest is the build's, else the run-time one.
void AppComposition::buildModels() {
  platform::Clock& clock = *env_.clock;
  modelManifests_ = ModelManifests::read(ModelManifests::runtimeFolder(), &ModelManifests::configured);
  diarizationModel_ = std::make_unique<DiarizationModelManager>(
      modelManifests_.choice(ModelManifests::kDiarizationFolder).manifest, *urlSession_, clock);
  diarizationModel_->refreshStatus();
  // What a dead install left is removed before anything installs again; its partial downloads
  // stay for the next install to resume.
  ModelFileFetcher::removeLeftovers(diarizationModelsDirectory());
  HubEnvironment hub = HubEnvironment::read(&std::getenv, platform::StandardPaths::cacheHome());
  modelFiles_ = std::make_unique<ModelFileFetcher>(
      *urlSession_, hub,
      diarizationModelsDirectory(), [](const stdfs::path& folder) -> std::optional<std::int64_t> {
        std::error_code error;
        const auto space = stdfs::space(folder, error);
        if (error) return std::nullopt;
        return std::int64_t(space.available);
      });
  std::vector<TdtSetFolder> tdtSets;
  for (const auto& set : ModelCatalogue::builtIn().sets()) {
    if (set.family == "tdt") tdtSets.push_back({set.folder, set.languages.empty() ? std::string() : set.languages.front()});
  }
  // The token the user entered in the card, while the environment names none; the keyring may
  // ask the user first, so it is read off the main thread.
  if (env_.keychain && !hub.token) {
    platform::spawn(this, [keychain = env_.keychain, files = modelFiles_.get()](platform::CancellationToken)
                              -> QCoro::Task<void> {
      auto reading = platform::runOn(platform::ThreadPool::background(), [keychain] {
        return keychain->read(AppSettingsEnvironment::kHubTokenService, AppSettingsEnvironment::kHubTokenAccount);
      });
      const auto kept = co_await std::move(reading);
      if (kept) files->useKeptToken(std::string(kept->begin(), kept->end()));
    });
  }
  speechModels_ = std::make_unique<SpeechModels>(SpeechModels::Dependencies{
      .catalogue = ModelCatalogue::builtIn(),
      .overrides = modelManifests_,
      .modelsDirectory = diarizationModelsDirectory(),
      .installer = *diarizationModel_,
      .fetcher = *modelFiles_,
      .session = *urlSession_,
      .host = {platform::HostInfo::activeProcessorCount(),
               std::int64_t(platform::HostInfo::physicalMemoryBytes().value_or(0) / (1024 * 1024))},
      .choices = SpeechModels::choicesIn(*env_.defaults),
      .preparations = makeModelPreparations(std::move(tdtSets)),
  });
  decodeScheduler_ = makeDecodeScheduler();
  speechModels_->configureAssets(decodeScheduler_);
}

// The recorder, its shell control and its views for the meeting side and the disk-space monitor.
void AppComposition::buildRecorder() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  summarizer_ = std::make_unique<BackendSummarizer>([this] { return sessionToken(); }, *urlSession_);
  driveClient_ = std::make_unique<BackendDriveClient>([this] { return sessionToken(); }, *urlSession_);
  RecorderEnvironment recorderEnvironment;
  recorderEnvironment.clock = &clock;
  recorderEnvironment.defaults = &defaults;
  recorderEnvironment.telemetrySpool = telemetrySpool_;
  recorderEnvironment.heavyJobBudget = decodeScheduler_;
  modelProvisioner_ = std::make_shared<ModelProvisioner>(speechModels_->install());
  recorderEnvironment.screenRecordingGranted = [access = env_.screenCapture] { return access && access->preflight(); };
  if (env_.sleepWake) recorderEnvironment.sleepWake = std::make_shared<SleepWakeNotices>(env_.sleepWake);
  recorderEnvironment.browserMicActive = [] {
    return isBrowserMicActive(MicUsageSnapshot::currentInputBundleIDs().activeBundleIDs);
  };
  recorderEnvironment.run = systemRecordingRunFacilities(clock, appBaseDirectory(), recorderEnvironment.sleepWake,
                                                         modelProvisioner_);
  recorderEnvironment.run.processID = [pid = env_.processID] { return pid; };
  ownedRecorder_ = std::make_unique<RecorderViewModel>(*store_, *backendSession_, *driveClient_,
                                                       [this] { return upcomingMeetEvents(); }, recorderEnvironment);
  recorder_ = ownedRecorder_.get();
  recorder_->telemetry().controller = telemetryController_.get();
  recorder_->storedWork().workspace = platform::system::Workspace::system();
  recorder_->storedWork().peaksRegenerator = [](const std::string& id) { WaveformPeaksRegeneration::regenerate(id); };
  recorder_->notifications = env_.notifications;
  recorder_->linkage().postRecordSuggestion = [this](const std::string& title, const std::string& eventID) {
    platform::notify::NotificationCenter* center = env_.notifications;
    platform::spawn(this, [center, title, eventID](platform::CancellationToken) -> QCoro::Task<void> {
      auto posting = postRecordSuggestionNotification(*center, title, eventID);
      co_await posting;
    });
  };
  recorderControl_ = new RecorderShellControl(shellControlRecording(*recorder_), *recorder_);
  meetingBridge_ =
      std::make_unique<RecorderMeetingBridge>(meetingRecording(*recorder_), recorder_->mute(), recorder_->meters());
  diskSpaceBridge_ = std::make_unique<RecorderDiskSpaceBridge>(diskSpaceRecording(*recorder_));
}

// The counterparty backfill of stored recordings.
void AppComposition::buildCounterpartyBackfill() {
  platform::Clock& clock = *env_.clock;
  const stdfs::path base = appBaseDirectory();
  CustomerStore* customers = customerStore_.get();
  counterpartyExtractor_ = std::make_unique<BackendCounterpartyExtractor>([this] { return sessionToken(); }, *urlSession_);
  CounterpartyBackfillController::Hooks hooks;
  hooks.recordingsProvider = [this] { return libraryRecordingDates(); };
  hooks.tokenAvailable = [this] { return hasSessionToken(); };
  hooks.onUnauthorized = [this] { expireSession(); };
  hooks.knownNames = [customers] { return customers->knownNames(); };
  hooks.canonicalize = [this](const std::string& name) { return canonicalCounterpartyName(name); };
  hooks.noteUsed = [customers](const std::string& name, platform::Date date) { (void)customers->noteUsed(name, date); };
  hooks.isBusy = [this](const std::string& id) { return isSummarizing(id); };
  hooks.isRecording = [this] { return recorderIsRecording(); };
  hooks.appendTelemetry = [this](TelemetryEvent event) { spoolAndUpload(std::move(event)); };
  hooks.onApplied = [this](const std::string& id) { reindexAfterBackfill(id); };
  counterpartyBackfill_ = std::make_unique<CounterpartyBackfillController>(*counterpartyExtractor_, clock, std::move(hooks),
                                                                           base / "counterparty-backfill.json");
}

// Publishing and continuation work beside the recorder, over the finishing steps there are;
// then a stopped recording's road, and the transcription of stored recordings and imports.
void AppComposition::buildFinishing() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  finishingSteps_ = std::make_unique<RecorderFinishingSteps>(recorder_->documentRuns());
  finishingSteps_->renameHandler = [recorder = recorder_](const std::string& recordingID) {
    if (recorder) recorder->storedWork().renameOnDrive(recordingID);
  };
  publishing_ = std::make_unique<RecorderPublishing>(RecorderPublishing::Dependencies{
      .store = *store_,
      .driveStore = *driveClient_,
      .backendSession = *backendSession_,
      .clock = clock,
      .busy = recorder_->busy(),
      .continuation = recorder_->continuation(),
      .marks = recorder_->marks(),
      .notices = *recorder_,
      .recording = *recorder_,
      .documentRuns = recorder_->documentRuns(),
      .noteDocumentTitle = [work = &recorder_->storedWork()](const std::string& id, const std::string& title) {
        work->noteDocumentTitle(id, title);
      },
      .seams = recorder_->continuation().seams,
      .seamsOwner = &recorder_->continuation(),
      .counterpartyCanonicalizer = [this](const std::string& name) { return canonicalCounterpartyName(name); },
      .spoolTelemetry = [recorder = recorder_](TelemetryEvent event) {
        if (recorder) recorder->telemetry().spool(std::move(event));
      },
      .reportLiveRecording = [recorder = recorder_](LiveRecordingReport report) {
        if (recorder && recorder->liveRecordingReporter != nullptr) recorder->liveRecordingReporter->submit(std::move(report));
      },
      .steps = *finishingSteps_,
      .budget = decodeScheduler_,
  });
  summaries_ = std::make_unique<RecorderSummaries>(RecorderSummaries::Dependencies{
      .store = *store_,
      .busy = recorder_->busy(),
      .summaryTexts = recorder_->summaryTexts(),
      .documentRuns = recorder_->documentRuns(),
      .continuation = recorder_->continuation(),
      .marks = recorder_->marks(),
      .recording = *recorder_,
      .summarizer = *summarizer_,
      .backendSession = *backendSession_,
      .clock = clock,
      .defaults = &defaults,
      .glossaryProvider = [glossary = glossaryStore_.get()] { return glossary->termTexts(); },
      .knownCounterpartiesProvider = [customers = customerStore_.get()] { return customers->knownNames(); },
      .counterpartyResolver = [this](const std::string& name) { noteCounterpartyUsed(name); },
      .publishing = *publishing_,
  });
  finishingSteps_->summaries = summaries_.get();
  speakerLabels_ = std::make_unique<RecorderSpeakerLabels>(RecorderSpeakerLabels::Dependencies{
      .store = *store_,
      .busy = recorder_->busy(),
      .summaryTexts = recorder_->summaryTexts(),
      .clock = clock,
      .diarizationReady = [this] { return diarizationModelReady(); },
      .diarizationBackend = [budget = decodeScheduler_]() -> std::shared_ptr<DiarizerBackend> {
        return std::make_shared<OfflineVantrelDiarizer>(budget);
      },
      .rejectedCaptionLines = [this](const std::string& code) -> std::int64_t {
        if (!captionReceiver_) return 0;
        const auto& counts = captionReceiver_->rejectedCaptionCounts();
        const auto it = counts.find(code);
        return it == counts.end() ? 0 : it->second;
      },
      .spoolTelemetryEvent = [recorder = recorder_](const std::string& type, const std::optional<std::string>& id,
                                                    const std::optional<std::string>& code, JSONValue::Object payload) {
        if (recorder) recorder->telemetry().spoolEvent(type, id, code, std::move(payload));
      },
      .cancelSummary = [summaries = summaries_.get()](const std::string& id) { summaries->cancelSummary(id); },
  });
  continuationHandling_ = std::make_unique<RecorderContinuationHandling>(
      recorder_->continuation().handling,
      ContinuationJudgement::Dependencies{.state = recorder_->continuation(),
                                          .notices = *recorder_,
                                          .clock = clock,
                                          .publishing = *publishing_,
                                          .notifications = *env_.notifications,
                                          .noticesOwner = recorder_.data()});
  finishing_ = std::make_unique<FinishingPipeline>(FinishingPipeline::Dependencies{
      .attachment = recorder_->finalizeHandler,
      .store = *store_,
      .busy = recorder_->busy(),
      .continuation = recorder_->continuation(),
      .continuationHandling = recorder_->continuation(),
      .documentRuns = recorder_->documentRuns(),
      .clock = clock,
      .publishing = *publishing_,
      .steps = *finishingSteps_,
  });
  finishing_->runSpeakerLabels = [labels = speakerLabels_.get()](std::string id, double offset) {
    return labels->runSpeakerLabels(std::move(id), offset);
  };
  fileTranscription_ = std::make_unique<RecordingFileTranscription>(RecordingFileTranscription::Dependencies{
      .store = *store_,
      .busy = recorder_->busy(),
      .summaryTexts = recorder_->summaryTexts(),
      .notices = *recorder_,
      .clock = clock,
      .provisioner = modelProvisioner_,
      .pipeline = *finishing_,
      .budget = decodeScheduler_,
  });
  fileTranscription_->unavailableReason = [models = speechModels_.get()] {
    return models->unavailableReason(platform::speech::SpeechJob::japaneseStored);
  };
  fileTranscription_->onUnfinished = [this](const RecordingFileTranscription::Unfinished& unfinished) {
    postStopNotification(unfinished.announcement(), unfinished.recordingID);
  };
  // What a live path never decoded comes from the stored track, as a retranscription reads it.
  finishing_->transcribeTrackRange = [models = speechModels_.get(), provisioner = modelProvisioner_, &clock](
                                         std::string id, TranscriptChannel channel, FileRange range) {
    if (!models->unavailableReason(platform::speech::SpeechJob::japaneseStored).empty()) return modelUnavailable();
    const auto file = recordingFileURL(id, channel == TranscriptChannel::speaker ? recording_files::kSpeaker
                                                                                  : recording_files::kMic);
    return FileTranscriber::transcribe(file, provisioner, channel, RecordingFileTranscription::kLocale,
                                       RecordingFileTranscription::stallPolicy(), clock, range);
  };
  finishing_->storedSetDiffers = [](const std::string& locale) {
    const auto live = platform::speech::AssetInventory::installedSet(platform::speech::recognitionJob(locale, false));
    const auto stored = platform::speech::AssetInventory::installedSet(platform::speech::recognitionJob(locale, true));
    return live && stored && live->folder != stored->folder;
  };
  recorderControl_->setPublishing(publishing_.get());
  recorderControl_->setFinishing(finishing_.get());
}

// The main window's playback, and the library list's view of the recorder. The store refuses
// to delete a recording while the recorder still writes into its folder.
void AppComposition::buildLibraryEnvironment() {
  platform::Clock& clock = *env_.clock;
  playback_ = std::make_unique<MixedPlaybackController>(platform::audio::makePulsePlaybackEngine(), clock);
  RecorderLibraryAdapter::Operations libraryOperations;
  libraryOperations.renameRecording = [recorder = recorder_](const std::string& id, const std::string& typed) {
    if (recorder) recorder->storedWork().renameRecording(id, typed);
  };
  libraryOperations.importAudioFiles = [files = fileTranscription_.get()](const std::vector<std::string>& paths) {
    files->importAudioFiles(std::vector<std::filesystem::path>(paths.begin(), paths.end()));
  };
  libraryEnvironment_ = std::make_unique<RecorderLibraryAdapter>(libraryRecording(*recorder_), recorder_->busy(),
                                                                 *publishing_, *playback_, *backendSession_,
                                                                 *counterpartyBackfill_, std::move(libraryOperations));
  // The recorder's work that writes into a folder keeps the recording from being deleted.
  store_->setFolderWorkCheck([environment = QPointer<RecorderLibraryAdapter>(libraryEnvironment_.get())](
                                 const std::string& id) { return environment && environment->isWorkingOn(id); });
}

// Live-recording reports; what an earlier run left is sent now.
void AppComposition::buildLiveRecordingReports() {
  platform::Clock& clock = *env_.clock;
  const stdfs::path base = appBaseDirectory();
  liveRecordingSpool_ = std::make_unique<LiveRecordingSpool>(base / LiveRecordingSpool::kFileName);
  liveRecordingClient_ = std::make_unique<BackendLiveRecordingClient>([this] { return sessionToken(); },
                                                                      [this] { expireSession(); }, *urlSession_);
  liveRecordingReporter_ = std::make_unique<LiveRecordingReporter>(
      *liveRecordingClient_, *liveRecordingSpool_, clock, [] { return currentAppShortVersion(); },
      [](const std::string& id) { return readRecordingMeta(id); }, platform::seconds(60));
  recorder_->liveRecordingReporter = liveRecordingReporter_.get();
  platform::spawn(liveRecordingReporter_.get(), [reporter = liveRecordingReporter_.get()](platform::CancellationToken)
                                                    -> QCoro::Task<void> {
    auto flushing = reporter->requestFlush();
    co_await flushing;
  });
}

// The update controller. Packages are updated by the system's package manager, so its updater
// never finds anything; its reminders still wait while the recorder is busy.
void AppComposition::buildUpdater() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  updaterBackend_ = env_.updater ? env_.updater : std::make_shared<platform::update::NullUpdater>();
  journal_ = env_.journal ? env_.journal : platform::log::LogStore::journal();
  updaterController_ = std::make_unique<UpdaterController>(*updaterBackend_, defaults, *env_.notifications, clock);
  updaterController_->setIsBusy([this] { return recorderIsBusy(); });
  updaterController_->observeBusy(recorderControl_.data());
}

// The screen lock.
void AppComposition::buildScreenLock() {
  screenLock_ = std::make_unique<ScreenLockMonitor>(env_.makeScreenLockSource ? env_.makeScreenLockSource() : nullptr);
}

// The next-event store starts recordings and ticks into the recorder.
void AppComposition::wireCalendarToRecorder() {
  nextEvents_->startRecording = [this](const CalendarEvent& event, bool linkOpened) {
    startRecordingForEvent(event, linkOpened);
  };
  nextEvents_->isBusy = [this] { return recorderIsBusy(); };
  // The recorder's handling of calendar events that begin joins the store's tick here.
  recorder_->onEventStartedByUser = [this](const CalendarEvent& event) { markEventHandled(event); };
  nextEvents_->isScreenLocked = [this] { return isScreenLocked(); };
  nextEvents_->onTick = [recorder = recorder_](platform::Date now, const std::vector<CalendarEvent>& events,
                                               const std::set<std::string>& handled) {
    if (recorder) recorder->linkage().handleCalendarEventStarted(now, events, handled);
  };
}

// The meet-leave stop, the meeting detector and the auto-stop monitor, which starts later.
void AppComposition::buildMeetings() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  // The meet-leave stop.
  meetLeaveStop_ = std::make_shared<MeetLeaveStopController>(*meetingBridge_, *env_.notifications, clock);
  recorder_->meetLeaveStop = meetLeaveStop_;
  // The meeting detector, and the answers to its notifications.
  meetingDetector_ = std::make_shared<MeetingDetector>(
      *meetingBridge_, env_.micUsageProbe ? env_.micUsageProbe : [] { return MicUsageSnapshot::currentInputBundleIDs(); },
      *env_.notifications, defaults, env_.runningApps ? env_.runningApps : platform::system::RunningApps::system(), clock);
  meetingDetector_->meetLeaveStop = meetLeaveStop_.get();
  recorder_->meetingDetector = meetingDetector_;
  // The auto-stop monitor, the one receiver of every notification answer, and the
  // categories of all the application's notifications.
  idle_ = platform::system::IdleMonitor::system([windows = env_.windowSystem]() -> std::optional<double> {
    if (!windows) return std::nullopt;
    return windows->idleSeconds();
  });
  autoStop_ = std::make_unique<AutoStopMonitor>(
      autoStopRecording(*recorder_), recorder_->mute(), recorder_->speaker(), clock, [this] { return isScreenLocked(); },
      [idle = idle_.get()] { return idle->secondsSinceLastInput(); }, *env_.notifications, &defaults);
  autoStop_->meetLeave = meetLeaveStop_;
  autoStop_->meetingDetector = meetingDetector_;
  AutoStopMonitor::registerNotificationCategories(*env_.notifications);
  connect(recorder_.data(), &RecorderViewModel::phaseChanged, meetingDetector_.get(),
          &MeetingDetector::recordingStateChanged);
}

// The caption endpoint of the browser extension, started at once.
void AppComposition::buildCaptionReceiver() {
  platform::Clock& clock = *env_.clock;
  CaptionReceiver::Options captionOptions;
  captionOptions.port = env_.captionPort;
  captionReceiver_ = std::make_unique<CaptionReceiver>(*meetingBridge_, *env_.notifications, clock, captionOptions);
  std::weak_ptr<MeetLeaveStopController> leaveStop = meetLeaveStop_;
  captionReceiver_->meetLeave.handleLeave = [leaveStop](const std::string& code, MeetLeaveSource source) {
    if (auto controller = leaveStop.lock()) controller->handleLeave(code, source);
  };
  captionReceiver_->meetLeave.handleJoin = [leaveStop](const std::string& code) {
    if (auto controller = leaveStop.lock()) controller->handleJoin(code);
  };
  captionReceiver_->uploadTelemetrySoon = [this] {
    if (telemetryController_) telemetryController_->uploadSoon();
  };
  captionReceiver_->appendTelemetrySpool = [this](TelemetryEvent event) { return appendToTelemetrySpool(std::move(event)); };
  recorder_->captionReceiver = captionReceiver_.get();
  captionReceiver_->start();
}

// The recorder's hooks into the activity log and the notifications.
void AppComposition::wireRecorderNotifications() {
  recorder_->onScreenRecordingPermissionMissing = [this] { requestScreenRecordingGuidance(); };
  recorder_->onAutomaticStartWithoutScreenRecording = [this] { postScreenRecordingMissingNotification(); };
  recorder_->onStopReported = [this](const StopNotification::Decision& decision, const std::string& id) {
    postStopNotification(decision, id);
  };
}

// Free disk space of the recordings volume.
void AppComposition::buildDiskSpaceMonitor() {
  platform::Clock& clock = *env_.clock;
  const stdfs::path base = appBaseDirectory();
  diskSpaceMonitor_ = std::make_unique<DiskSpaceMonitor>(
      *diskSpaceBridge_, clock, [folder = base / recording_files::kRecordingsFolder] {
        return DiskSpaceMonitor::availableBytes(folder);
      });
  diskSpaceMonitor_->start();
}

// The auto-stop loop and its notification routes, then meeting detection.
void AppComposition::startMeetingWatch() {
  autoStop_->start();
  autoStop_->onOpenStoppedRecording = [this](std::optional<std::string> id, std::optional<std::string> target) {
    openRecordingInMainWindow(std::move(id), std::move(target));
  };
  // The update notification's click; the package manager's updater here never finds one to
  // announce, so the route stays quiet until an updater does.
  autoStop_->updaterIsBusy = [this] { return recorderIsBusy(); };
  autoStop_->checkForUpdates = [this] {
    if (delegate_) Q_EMIT delegate_->activationRequested();
    updaterController_->updater().checkForUpdates();
  };
  meetingDetector_->start();
}

// The recording HUDs, the quit path, the hot key and the UI state.
void AppComposition::buildShells() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  // The notch overlay, started at once, then the floating indicator given it.
  hudShell_ = std::make_unique<RecordingHudShell>(hudRecording(*recorder_), recorder_->mute(), recorder_->speaker(),
                                                  *recorderControl_, defaults, clock);

  // The quit path and the hot key reach the recorder weakly.
  quit_ = std::make_unique<QuitController>();
  delegate_ = std::make_unique<AppDelegate>(*quit_, *env_.quitConfirmation, clock);
  delegate_->setRecorder(recorderControl_.data());
  hotkey_ = std::make_unique<GlobalHotkeyController>(*env_.hotKeyGrabber, *env_.sounds, *env_.notifications);
  hotkey_->setRecorder(recorderControl_.data());

  // The UI state and the navigation closures.
  appState_ = std::make_unique<AppState>();
  appState_->setCanonicalizeCounterparty([this](const std::string& name) { return canonicalCounterpartyName(name); });
  recorder_->notices().navigationHandler = [this](const Notice::Action& action) { navigateFromNotice(action); };
}

// Launch recovery, over the repaired library.
void AppComposition::startLaunchRecovery() {
  platform::spawn(this, [recorder = recorder_, recovered = store_->recovered(),
                         steps = launchRecoverySteps()](platform::CancellationToken) -> QCoro::Task<void> {
    auto repaired = platform::CompletionAwaiter(recovered);
    co_await repaired;
    auto recovering = runLaunchRecovery(recorder, steps);
    co_await recovering;
    // What the repair's reads (on the pool's threads) and the steps allocated is free now; the
    // allocator would otherwise keep it resident for the life of the process. Walking the free
    // lists takes a while, so it is not done on the main thread.
    platform::ThreadPool::background().post([] { platform::releaseFreeMemory(); });
  });
}

// The backfill, resumed whenever the user signs in.
void AppComposition::startCounterpartyBackfill() {
  counterpartyBackfill_->start();
  counterpartyBackfill_->observeSignIn([this] { return hasSessionToken(); });
  connect(backendSession_.get(), &BackendSession::tokenChanged, counterpartyBackfill_.get(),
          &CounterpartyBackfillController::signInMayHaveChanged);
}

// The settings screen, the setup steps and the screen-recording window.
void AppComposition::buildSettingsScreens() {
  SettingsDesktop desktop{.loginItem = env_.loginItem, .screenCapture = env_.screenCapture};
  if (!desktop.loginItem)
    desktop.loginItem = std::make_shared<platform::ui::XdgAutostartLoginItem>(
        platform::ui::XdgAutostartLoginItem::currentExecutable());
  desktop.workspace = platform::system::Workspace::system();
  desktop.openScreenCaptureSettings = env_.openScreenCaptureSettings;
  desktop.openURL = [open = env_.openURL](const std::string& url) { return open && open(QUrl(QString::fromStdString(url))); };
  desktop.openPanel = env_.openPanel ? env_.openPanel : platform::ui::OpenPanel::system();
  settingsScreens_ = std::make_unique<SettingsScreens>(SettingsDependencies{
      .recorder = recorderShellView(),
      .session = *backendSession_,
      .backfill = *counterpartyBackfill_,
      .activityLog = *activityLog_,
      .diarizationModel = *diarizationModel_,
      .modelManifests = modelManifests_,
      .speechModels = *speechModels_,
      .modelFiles = *modelFiles_,
      .keychain = env_.keychain,
      .updater = *updaterController_,
      .hotkey = *hotkey_,
      .store = *store_,
      .glossary = *glossaryStore_,
      .clock = *env_.clock,
      .defaults = *env_.defaults,
      .notifications = *env_.notifications,
      .journal = journal_,
      .recentLog = env_.recentLog,
      .openWindow = [this](const std::string& id) { openWindow(id); },
      .desktop = std::move(desktop),
  });
}

void AppComposition::buildActivityLog() {
  platform::Clock& clock = *env_.clock;
  const stdfs::path root = appBaseDirectory() / recording_files::kActivityFolder;
  const QTimeZone zone = QTimeZone::systemTimeZone();
  activityAPI_ = std::make_shared<BackendActivityClient>([this] { return sessionToken(); }, [this] { expireSession(); },
                                                         *urlSession_);
  ActivityLogController::Dependencies d{.store = ActivityLogStore(root, zone, clock)};
  d.uploader = std::make_shared<ActivityUploader>(*activityAPI_, ActivityLogStore(root, zone, clock), clock);
  d.healthAPI = std::make_shared<BackendActivityHealthClient>([this] { return sessionToken(); },
                                                              [this] { expireSession(); }, *urlSession_);
  d.isSignedIn = [this] { return hasSessionToken(); };
  auto provider = std::make_shared<SystemFrontmostProvider>(env_.windowSystem, env_.screenCapture);
  d.sampler = std::make_shared<ActivitySampler>(ActivitySampler::Providers{
      provider, [&clock] { return clock.date(); },
      [windows = env_.windowSystem] { return windows ? windows->idleSeconds() : 0.0; },
      [this] { return recorderIsRecording(); }, [] { return currentAppShortVersion(); }, env_.screenCapture});
  d.contentSampler = std::make_shared<ContentSampler>(
      std::make_shared<SystemContentProvider>(env_.windowCapture, env_.recognizer, clock, env_.defaults));
  d.defaults = env_.defaults;
  d.clock = &clock;
  d.openSettings = env_.openScreenCaptureSettings;
  d.access = env_.screenCapture;
  d.environmentProbe = activityEnvironmentProbe(env_.windowSystem);
  d.blocker = activityCollectorBlocker(env_.windowSystem != nullptr);
  activityLog_ = std::make_unique<ActivityLogController>(std::move(d));
  // Coming back to the application may follow a change of the permission.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::applicationStateChanged, activityLog_.get(), [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) activityLog_->refreshScreenRecordingPermission();
    });
  }
}

void AppComposition::showStoreRecovery(const std::string& failure, const std::vector<stdfs::path>& movedFiles) {
  std::string names;
  for (const auto& file : movedFiles) {
    if (!names.empty()) names += ", ";
    names += file.filename().string();
  }
  recorder_->notices().setStoreRecoveryNotice(std::string(kStoreRecoveryNotice) + "退避先: " + names);
  spoolAndUpload(storeRecoveredReport(failure, movedFiles, env_.clock->date()));
}

std::vector<AppComposition::LaunchStep> AppComposition::launchRecoverySteps() const {
  // Publishing goes with the recorder, so a step that finds the recorder finds it too. The
  // transcode timers come last.
  QPointer<RecorderPublishing> publishing = publishing_.get();
  std::vector<LaunchStep> steps;
  steps.push_back([publishing](RecorderViewModel&) -> QCoro::Task<void> {
    if (!publishing) co_return;
    auto reporting = publishing->reportInterruptedDocumentOutcomes();
    co_await reporting;
  });
  steps.push_back([publishing](RecorderViewModel&) -> QCoro::Task<void> {
    if (!publishing) co_return;
    auto resuming = publishing->resumePostMergeCommits();
    co_await resuming;
  });
  // The transcripts an earlier run left unfinished are queued before the plans resume: a merge
  // waits while its earlier recording is still transcribed.
  QPointer<RecordingFileTranscription> files = fileTranscription_.get();
  steps.push_back([files](RecorderViewModel&) -> QCoro::Task<void> {
    if (!files) co_return;
    auto resuming = files->resumeUnfinishedTranscripts();
    co_await resuming;
  });
  steps.push_back([publishing](RecorderViewModel&) -> QCoro::Task<void> {
    if (!publishing) co_return;
    auto resuming = publishing->resumeContinuationPlansAtLaunch();
    co_await resuming;
  });
  steps.push_back([publishing](RecorderViewModel&) -> QCoro::Task<void> {
    if (!publishing) co_return;
    auto resuming = publishing->resumeDraftPublishes();
    co_await resuming;
  });
  steps.push_back([](RecorderViewModel& recorder) -> QCoro::Task<void> {
    recorder.storedWork().startTranscodeTimers();
    co_return;
  });
  return steps;
}

QCoro::Task<void> AppComposition::runLaunchRecovery(QPointer<RecorderViewModel> recorder, std::vector<LaunchStep> steps) {
  // Each step looks through every recording's record on a worker and acts on the few it
  // finds; each gets its own turn of the event loop, the first one once the launch has
  // returned, so none holds up the start-up or another step.
  for (auto& step : steps) {
    auto turn = platform::nextTurn();
    co_await turn;
    if (!recorder) continue;
    auto running = step(*recorder);
    co_await running;
  }
}

void AppComposition::acceptSecondLaunches(platform::web::SingleInstance& instance) {
  connect(&instance, &platform::web::SingleInstance::urlReceived, webAuth_.get(), &platform::web::WebAuthSession::deliver);
  connect(&instance, &platform::web::SingleInstance::argumentsReceived, this, [this](const QStringList& arguments) {
    if (arguments.isEmpty()) delegate_->applicationShouldHandleReopen(false);
  });
}

void AppComposition::releaseRecorder() {
  if (!ownedRecorder_) return;
  panelCard_.reset();
  panelCardRecorder_.reset();
  mainWindow_.reset();
  libraryList_.reset();
  detailScreen_.reset();
  continuationHandling_.reset();
  fileTranscription_.reset();
  finishing_.reset();
  speakerLabels_.reset();
  finishingSteps_->summaries = nullptr;
  summaries_.reset();
  publishing_.reset();
  autoStop_.reset();
  recorder_->liveRecordingReporter = nullptr;
  recorder_->telemetry().controller = nullptr;
  ownedRecorder_.reset();
  modelProvisioner_.reset();
}

// ---- Made on first use.

OnboardingState& AppComposition::onboarding() {
  if (!onboarding_) onboarding_ = std::make_unique<OnboardingState>(*env_.defaults);
  return *onboarding_;
}

MenuBarBalloonController& AppComposition::balloon() {
  if (!balloon_) {
    balloon_ = std::make_unique<MenuBarBalloonController>(hudShell_->screens(), hudShell_->pointer(), *env_.clock);
    balloonPanel_ = makeBalloonPanel();
    balloon_->setPanel(balloonPanel_.get(), [panel = balloonPanel_.get()] { return fittingSize(*panel); });
  }
  return *balloon_;
}

SetupWindowShell& AppComposition::setupWindow() {
  if (!setupWindow_) {
    setupWindow_ = std::make_unique<SetupWindowShell>(onboarding(), balloon());
    settingsScreens_->attach(*setupWindow_);
    // One question after a sign-in in the setup, in the setup: the main window leaves it to the
    // setup while it shows, and a setup completed without an answer has put it off, as 「あとで」.
    // Queued: the completion closes the window before it puts the question off.
    if (QWindow* window = setupWindow_->window().window()) {
      connect(
          window, &QWindow::visibleChanged, this,
          [this] {
            if (mainWindow_) mainWindow_->model().setSetupShowing(setupWindowShowing());
          },
          Qt::QueuedConnection);
    }
    connect(&setupWindow_->model(), &SetupWindowModel::completed, backendSession_.get(),
            [session = backendSession_.get()] { session->setPendingPostSignInSetup(false); });
  }
  return *setupWindow_;
}

bool AppComposition::setupWindowShowing() const {
  QWindow* window = setupWindow_ ? setupWindow_->window().window() : nullptr;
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
    if (summaries_) summaries_->setSummaryStyle(style);
  };
  operations.eventsOverlappingCurrentRecording = [recorder] {
    return recorder ? recorder->linkableEventsForCurrentRecording() : std::vector<CalendarEvent>{};
  };
  operations.transcriptionNote = [models = speechModels_.get()](const std::string& locale) {
    const auto job = platform::speech::recognitionJob(locale, false);
    if (auto reason = models->unavailableReason(job); !reason.empty()) {
      return LiveRecorder::TranscriptionNote{reason, true};
    }
    return LiveRecorder::TranscriptionNote{models->installNote(job), false};
  };
  operations.watchTranscriptionNote = [models = speechModels_.get()](QObject* context, std::function<void()> changed) {
    QObject::connect(models, &SpeechModels::changed, context, std::move(changed));
  };
  return operations;
}

MainWindowShell* AppComposition::mainWindow() {
  if (mainWindow_ || !recorder_ || !recorderControl_) return mainWindow_.get();
  mainWindow_ = std::make_unique<MainWindowShell>(
      MainWindowShell::Recorder{mainWindowRecording(*recorder_), liveRecording(*recorder_), liveParts(*recorder_)},
      *recorderControl_, *appState_, *env_.defaults, liveRecorderOperations(),
      [this](LiveRecorder& live) { return makeLiveScreenModels(live); });
  MainWindowModel& model = mainWindow_->model();
  mainWindow_->recorder().setImport([files = fileTranscription_.get()](const std::vector<std::string>& paths) {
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
  model.setUnloadPlayback([playback = playback_.get()] { playback->unload(); });
  libraryList_ = std::make_unique<LibraryListViewModel>(*store_, *appState_, *customerStore_, *libraryEnvironment_,
                                                        *env_.clock);
  mainWindow_->window().setLibraryList(*libraryList_);
  detailScreen_ = std::make_unique<RecorderDetailScreen>(RecorderDetailScreen::Dependencies{
      .recording = detailRecording(*recorder_),
      .busy = recorder_->busy(),
      .storedWork = recorder_->storedWork(),
      .publishing = *publishing_,
      .summaries = *summaries_,
      .speakerLabels = *speakerLabels_,
      .fileTranscription = *fileTranscription_,
      .session = *backendSession_,
      .sessionToken = [this] { return sessionToken(); },
      .urlSession = *urlSession_,
      .calendar = *calendarClient_,
      .diarizationModel = *diarizationModel_,
      .speechModels = *speechModels_,
      .store = *store_,
      .activityLog = *activityLog_,
      .appState = *appState_,
      .playback = *playback_,
      .glossary = *glossaryStore_,
      .customers = *customerStore_,
      .clock = *env_.clock,
      .notifications = *env_.notifications,
      .defaults = *env_.defaults,
      .journal = journal_,
      .recentLog = env_.recentLog,
      .openURL = env_.openURL,
  });
  mainWindow_->window().setDetail(detailScreen_->viewModel());
  auto recordings = [this, &model] {
    std::vector<std::string> ids;
    for (const auto& row : store_->recordings()) ids.push_back(row->id());
    model.setRecordingIDs(ids);
  };
  recordings();
  connect(store_.get(), &LibraryStore::recordingsChanged, &model, recordings);
  auto features = [this, &model] { model.setHasWorklogFeature(backendSession_->features().count("worklog") > 0); };
  features();
  connect(backendSession_.get(), &BackendSession::featuresChanged, &model, features);
  auto permission = [this, &model] {
    model.setScreenRecordingState(activityLog_->permissionGranted(), activityLog_->screenRecordingIneffective());
  };
  permission();
  connect(activityLog_.get(), &ActivityLogController::permissionGrantedChanged, &model, permission);
  connect(activityLog_.get(), &ActivityLogController::screenRecordingIneffectiveChanged, &model, permission);
  model.setRequestScreenRecordingPermission([log = activityLog_.get()] { log->requestScreenRecordingPermission(); });
  model.setFixScreenRecordingPermission([log = activityLog_.get()] { log->fixScreenRecordingPermission(); });
  model.setQuit([this] { quitController().requestQuit(QuitController::Source::user); });
  // The question after a fresh sign-in is the session's, answered in the window.
  model.setPendingPostSignInSetup(backendSession_->pendingPostSignInSetup());
  connect(backendSession_.get(), &BackendSession::pendingPostSignInSetupChanged, &model,
          [this, &model] { model.setPendingPostSignInSetup(backendSession_->pendingPostSignInSetup()); });
  connect(&model, &MainWindowModel::pendingPostSignInSetupChanged, backendSession_.get(),
          [this, &model] { backendSession_->setPendingPostSignInSetup(model.pendingPostSignInSetup()); });
  model.setSetupShowing(setupWindowShowing());

  worklogScreen_ = std::make_unique<WorklogModeViewModel>(*worklog_, *appState_, clock());
  auto worklogPermission = [this] {
    worklogScreen_->setScreenRecordingState(activityLog_->permissionGranted(), activityLog_->screenRecordingIneffective());
  };
  worklogPermission();
  connect(activityLog_.get(), &ActivityLogController::permissionGrantedChanged, worklogScreen_.get(), worklogPermission);
  connect(activityLog_.get(), &ActivityLogController::screenRecordingIneffectiveChanged, worklogScreen_.get(),
          worklogPermission);
  worklogScreen_->setFixScreenRecordingPermission([log = activityLog_.get()] { log->fixScreenRecordingPermission(); });
  worklogScreen_->setOpenURL([this](const QUrl& url) { openURL(url.toString().toStdString()); });
  mainWindow_->window().setWorklog(*worklogScreen_);
  settingsScreens_->attach(mainWindow_->window());
  return mainWindow_.get();
}

QWindow* AppComposition::termsWindow() {
  if (!recorder_) return nullptr;
  if (!termsWindow_) {
    termExtractor_ = std::make_unique<BackendTermExtractor>([this] { return sessionToken(); }, *urlSession_);
    termsRecorder_ = std::make_unique<RecorderTermsAdapter>(termsRecording(*recorder_));
    auto extract = [extractor = termExtractor_.get()](std::string notes)
        -> QCoro::Task<std::optional<std::vector<std::string>>> {
      auto extracting = extractor->extract(std::move(notes), std::nullopt);
      auto result = co_await extracting;
      if (!result) co_return std::nullopt;
      co_return std::move(*result);
    };
    termsWindow_ = std::make_unique<TermsWindowViewModel>(*termsRecorder_, *glossaryStore_, *backendSession_, *appState_,
                                                          std::move(extract));
    termsWindow_->setOpenMainWindow([this] { openMainWindow(); });
  }
  return makeTermsWindowView(*termsWindow_)->release();
}

LiveScreenModels* AppComposition::panelCard(std::function<void()> dismiss) {
  if (panelCard_ || !recorder_ || !recorderControl_) return panelCard_.get();
  panelCardRecorder_ =
      std::make_unique<RecorderLiveAdapter>(liveRecording(*recorder_), liveParts(*recorder_), *recorderControl_);
  panelCardRecorder_->setOperations(liveRecorderOperations());
  panelCard_ = makeLiveScreenModels(*panelCardRecorder_, std::move(dismiss));
  return panelCard_.get();
}

std::unique_ptr<LiveScreenModels> AppComposition::makeLiveScreenModels(LiveRecorder& live, std::function<void()> dismiss) {
  LiveScreenModels::Dependencies d{.recorder = live, .clock = *env_.clock};
  d.clipboard = [](const std::string& text) {
    platform::ui::Pasteboard pasteboard;
    pasteboard.clearContents();
    pasteboard.writeItem(std::nullopt, QString::fromStdString(text));
  };
  d.appState = appState_.get();
  d.glossary = glossaryStore_.get();
  d.signIn.isSignedIn = [this] { return backendSession_->state().isSignedIn(); };
  d.signIn.token = [this] { return sessionToken(); };
  d.makeClient = [this](TokenProvider token) -> std::unique_ptr<LiveAssistAPI> {
    return std::make_unique<BackendLiveAssistClient>(std::move(token), *urlSession_);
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

bool AppComposition::openURL(const std::string& url) const {
  return env_.openURL && env_.openURL(QUrl(QString::fromStdString(url)));
}

void AppComposition::setWindowOpener(std::function<void(const std::string&)> opener) { windowOpener_ = std::move(opener); }

void AppComposition::openWindow(const std::string& id) {
  if (windowOpener_) windowOpener_(id);
}

// ---- Credentials.

std::optional<std::string> AppComposition::sessionToken() const { return backendSession_->token(); }

void AppComposition::expireSession() { backendSession_->markExpired(); }

bool AppComposition::hasSessionToken() const { return backendSession_->token().has_value(); }

// ---- Recorder read-outs.

bool AppComposition::recorderIsBusy() const {
  if (!recorder_) return false;
  return recorder_->phase() != RecorderPhase::idle || recorder_->isStarting();
}

bool AppComposition::recorderIsRecording() const {
  return recorder_ && recorder_->phase() == RecorderPhase::recording;
}

bool AppComposition::isSummarizing(const std::string& recordingID) const {
  return recorder_ && recorder_->busy().summarizingIDs().count(recordingID) > 0;
}

// ---- Library and customers.

std::vector<std::pair<std::string, platform::Date>> AppComposition::libraryRecordingDates() const {
  std::vector<std::pair<std::string, platform::Date>> dates;
  if (!store_) return dates;
  for (const auto& row : store_->recordings()) dates.emplace_back(row->id(), row->createdAt());
  return dates;
}

std::optional<std::string> AppComposition::canonicalCounterpartyName(const std::string& name) const {
  auto normalized = normalizedCounterpartyName(name);
  if (!normalized) return std::nullopt;
  auto customer = customerStore_->customerMatching(*normalized);
  if (!customer) return std::nullopt;
  return customer->name;
}

void AppComposition::noteCounterpartyUsed(const std::string& name) { (void)customerStore_->noteUsed(name, env_.clock->date()); }

void AppComposition::reindexAfterBackfill(const std::string& recordingID) {
  if (store_) store_->reindexRecording(recordingID);
}

bool AppComposition::diarizationModelReady() const {
  return diarizationModel_ && diarizationModel_->status().kind == DiarizationModelManager::Status::Kind::ready;
}

std::vector<CalendarEvent> AppComposition::upcomingMeetEvents() const {
  return nextEvents_ ? nextEvents_->events() : std::vector<CalendarEvent>{};
}

void AppComposition::startRecordingForEvent(const CalendarEvent& event, bool linkOpened) {
  QPointer<RecorderViewModel> recorder = recorder_;
  const SystemAudioStartMode mode = linkOpened ? SystemAudioStartMode::afterBrowserMicActive : SystemAudioStartMode::immediate;
  platform::spawn(this, [recorder, event, mode](platform::CancellationToken) -> QCoro::Task<void> {
    if (!recorder) co_return;
    auto starting = recorder->start(event, mode, StartOrigin::automatic, false, true);
    co_await starting;
  });
}

void AppComposition::markEventHandled(const CalendarEvent& event) {
  if (nextEvents_) nextEvents_->handledMeetEventIDs.insert(event.id());
}

bool AppComposition::isScreenLocked() const { return screenLock_ && screenLock_->isLocked(); }

// ---- Notices and notifications.

void AppComposition::requestScreenRecordingGuidance() {
  if (activityLog_) activityLog_->incrementPermissionGuidanceRequestToken();
}

void AppComposition::postScreenRecordingMissingNotification() {
  platform::notify::NotificationCenter* center = env_.notifications;
  platform::spawn(this, [center](platform::CancellationToken) -> QCoro::Task<void> {
    auto asking = center->authorizationStatus();
    const auto status = co_await asking;
    if (!mayPost(status)) co_return;
    platform::notify::NotificationRequest request;
    request.identifier = kScreenRecordingMissingIdentifier;
    request.title = "マイクのみで録音しています";
    request.body = "画面収録が未許可のため相手の声を録音していません。";
    request.sound = true;
    auto adding = center->add(std::move(request));
    (void)co_await adding;
  });
}

void AppComposition::postStopNotification(const StopNotification::Decision& decision, const std::string& recordingID) {
  platform::notify::NotificationCenter* center = env_.notifications;
  platform::spawn(this, [center, decision, recordingID](platform::CancellationToken) -> QCoro::Task<void> {
    auto asking = center->authorizationStatus();
    const auto status = co_await asking;
    StopNotification::post(status, decision, recordingID, *center);
  });
}

void AppComposition::openMainWindow() { delegate_->requestMainWindow(); }

void AppComposition::openRecordingInMainWindow(std::optional<std::string> openRecordingID,
                                               std::optional<std::string> mergeTargetID) {
  appState_->setMode(AppState::WindowMode::library);
  bool selected = false;
  if (openRecordingID) {
    // A recording merged away, or waiting to be, opens as the one that holds its content.
    if (publishing_) openRecordingID = publishing_->resolveRecordingID(*openRecordingID);
    if (store_ && store_->recording(*openRecordingID)) {
      appState_->setSelection(AppState::Selection::recording(*openRecordingID));
      selected = true;
    } else if (mergeTargetID && store_ && store_->recording(*mergeTargetID)) {
      appState_->setSelection(AppState::Selection::recording(*mergeTargetID));
      selected = true;
    }
  }
  if (!selected) appState_->setSelection(std::nullopt);
  openMainWindow();
}

void AppComposition::navigateFromNotice(const Notice::Action& action) {
  switch (action.type) {
    case Notice::Action::Type::openRecording: {
      appState_->setMode(AppState::WindowMode::library);
      std::string id = action.recordingID.value_or(std::string());
      if (publishing_ && !id.empty()) id = publishing_->resolveRecordingID(id);
      if (store_ && !id.empty() && store_->recording(id)) {
        appState_->setSelection(AppState::Selection::recording(id));
      } else {
        appState_->setSelection(std::nullopt);
      }
      openMainWindow();
      return;
    }
    case Notice::Action::Type::openSettings:
      appState_->setMode(AppState::WindowMode::settings);
      openMainWindow();
      return;
    default:
      return;
  }
}

// ---- Telemetry.

bool AppComposition::crashDiagnosticsEnabled() const { return env_.defaults->boolForKey("com.ostrel.shareCrashDiagnostics"); }

QCoro::Task<platform::Result<void, std::string>> AppComposition::appendToTelemetrySpool(TelemetryEvent event) {
  std::shared_ptr<TelemetrySpoolStore> spool = telemetrySpool_;
  const platform::Date now = env_.clock->date();
  auto appending = platform::runOn(spool->strand(), [spool, event = std::move(event), now]() -> platform::Result<void, std::string> {
    auto appended = spool->append(event, now);
    if (!appended) return platform::fail(appended.error().description());
    return {};
  });
  co_return co_await appending;
}

void AppComposition::uploadTelemetrySoon() { telemetryController_->uploadSoon(); }

void AppComposition::spoolAndUpload(TelemetryEvent event) {
  ostrel::spoolAndUpload(*telemetrySpool_, *telemetryController_, *env_.clock, std::move(event));
}

}  // namespace ostrel
