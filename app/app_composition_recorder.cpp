#include "app/app_composition_parts.h"
#include "app/recorder_bridges.h"
#include "app/recorder_views.h"
#include "app/status_label.h"
#include "app/updater_controller.h"
#include "backend/assist_clients.h"
#include "backend/backend_drive_client.h"
#include "backend/backend_session.h"
#include "backend/backend_summarizer.h"
#include "backend/live_recording_api.h"
#include "backend/live_recording_reporter.h"
#include "backend/live_recording_spool.h"
#include "capture/session/system_audio_capture_session.h"
#include "diagnostics/core/launch_reports.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "diagnostics/telemetry_upload.h"
#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "meetings/mic_usage_snapshot.h"
#include "people/counterparty_backfill_controller.h"
#include "people/customer_store.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/core/memory.h"
#include "platform/log/log_store.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/screen_capture_access.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/system/workspace.h"
#include "platform/update/updater.h"
#include "session/finishing/recording_file_transcription.h"
#include "session/finishing/waveform_peaks_regeneration.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/sleep_wake_notices.h"
#include "session/recorder/stored_recording_work.h"
#include "transcription/live/speech_analyzer_session.h"
#include "transcription/models/model_preparation.h"

namespace ostrel {

namespace stdfs = std::filesystem;

AppComposition::RecorderSide::RecorderSide() = default;

AppComposition::RecorderSide::~RecorderSide() {
  counterpartyBackfill.reset();
  updaterController.reset();
  releaseRecorder();
  liveRecordingReporter.reset();
}

void AppComposition::RecorderSide::releaseRecorder() {
  if (!ownedRecorder) return;
  ownedRecorder->hooks.liveRecordingReporter = nullptr;
  ownedRecorder->telemetry().controller = nullptr;
  ownedRecorder.reset();
  modelProvisioner.reset();
}

RecorderViewModel* AppComposition::recorder() const { return recorder_.data(); }

RecorderControl* AppComposition::recorderControl() const { return recorderControl_.data(); }

RecorderShellView AppComposition::recorderShellView() const { return shellView(recorder_.data()); }

UpdaterController& AppComposition::updater() const { return *recorderSide_->updaterController; }

// The recorder, its shell control and its views for the meeting side and the disk-space monitor.
void AppComposition::buildRecorder() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  Services& s = *services_;
  RecorderSide& r = *recorderSide_;
  r.summarizer = std::make_unique<BackendSummarizer>([this] { return sessionToken(); }, *s.urlSession);
  r.driveClient = std::make_unique<BackendDriveClient>([this] { return sessionToken(); }, *s.urlSession);
  RecorderEnvironment recorderEnvironment;
  recorderEnvironment.clock = &clock;
  recorderEnvironment.defaults = &defaults;
  recorderEnvironment.telemetrySpool = s.telemetrySpool;
  recorderEnvironment.heavyJobBudget = s.decodeScheduler;
  r.modelProvisioner = s.modelProvisioner;
  recorderEnvironment.screenRecordingGranted = [access = env_.screenCapture] { return access && access->preflight(); };
  if (env_.sleepWake) recorderEnvironment.sleepWake = std::make_shared<SleepWakeNotices>(env_.sleepWake);
  recorderEnvironment.browserMicActive = [] {
    return isBrowserMicActive(MicUsageSnapshot::currentInputBundleIDs().activeBundleIDs);
  };
  recorderEnvironment.run = systemRecordingRunFacilities(clock, appBaseDirectory(), recorderEnvironment.sleepWake,
                                                         r.modelProvisioner);
  recorderEnvironment.run.processID = [pid = env_.processID] { return pid; };
  recorderEnvironment.run.echoCancelledCopies = s.echoCancelledCopies;
  LibraryStore& library = *s.store;
  r.ownedRecorder = std::make_unique<RecorderViewModel>(
      RecorderViewModel::Library{
          .index = library.index(),
          .edits = library.edits(),
          .work = library.work(),
          .journals = library.journals(),
          .repair = library.repair(),
      },
      *s.holds, *s.backendSession, *r.driveClient, [this] { return upcomingMeetEvents(); }, recorderEnvironment);
  recorder_ = r.ownedRecorder.get();
  recorder_->telemetry().controller = s.telemetryController.get();
  recorder_->storedWork().workspace = platform::system::Workspace::system();
  recorder_->storedWork().peaksRegenerator = [budget = s.decodeScheduler](const std::string& id) {
    WaveformPeaksRegeneration::regenerate(id, budget);
  };
  recorder_->linkage().postRecordSuggestion = [this](const std::string& title, const std::string& eventID) {
    platform::notify::NotificationCenter* center = env_.notifications;
    platform::spawn(this, [center, title, eventID](platform::CancellationToken) -> QCoro::Task<void> {
      auto posting = postRecordSuggestionNotification(*center, title, eventID);
      co_await posting;
    });
  };
  recorderControl_ = new RecorderShellControl(shellControlRecording(*recorder_), *recorder_);
  r.meetingBridge =
      std::make_unique<RecorderMeetingBridge>(meetingRecording(*recorder_), recorder_->mute(), recorder_->meters());
  r.diskSpaceBridge = std::make_unique<RecorderDiskSpaceBridge>(diskSpaceRecording(*recorder_, library.edits()));
}

// The counterparty backfill of stored recordings.
void AppComposition::buildCounterpartyBackfill() {
  platform::Clock& clock = *env_.clock;
  const stdfs::path base = appBaseDirectory();
  CustomerStore* customers = services_->customerStore.get();
  RecorderSide& r = *recorderSide_;
  r.counterpartyExtractor =
      std::make_unique<BackendCounterpartyExtractor>([this] { return sessionToken(); }, *services_->urlSession);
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
  r.counterpartyBackfill = std::make_unique<CounterpartyBackfillController>(
      *r.counterpartyExtractor, clock, std::move(hooks), base / "counterparty-backfill.json");
}

// Live-recording reports; what an earlier run left is sent now.
void AppComposition::buildLiveRecordingReports() {
  platform::Clock& clock = *env_.clock;
  const stdfs::path base = appBaseDirectory();
  RecorderSide& r = *recorderSide_;
  r.liveRecordingSpool = std::make_unique<LiveRecordingSpool>(base / LiveRecordingSpool::kFileName);
  r.liveRecordingClient = std::make_unique<BackendLiveRecordingClient>(
      [this] { return sessionToken(); }, [this] { expireSession(); }, *services_->urlSession);
  r.liveRecordingReporter = std::make_unique<LiveRecordingReporter>(
      *r.liveRecordingClient, *r.liveRecordingSpool, clock, [] { return currentAppShortVersion(); },
      [](const std::string& id) { return readRecordingMeta(id); }, platform::seconds(60));
  platform::spawn(r.liveRecordingReporter.get(), [reporter = r.liveRecordingReporter.get()](platform::CancellationToken)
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
  RecorderSide& r = *recorderSide_;
  r.updaterBackend = env_.updater ? env_.updater : std::make_shared<platform::update::NullUpdater>();
  r.journal = env_.journal ? env_.journal : platform::log::LogStore::journal();
  r.updaterController = std::make_unique<UpdaterController>(*r.updaterBackend, defaults, *env_.notifications, clock);
  r.updaterController->setIsBusy([this] { return recorderIsBusy(); });
  r.updaterController->observeBusy(recorderControl_.data());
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

// Launch recovery, over the repaired library.
void AppComposition::startLaunchRecovery() {
  platform::spawn(this, [recorder = recorder_, recovered = services_->store->repair().recovered(),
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
  CounterpartyBackfillController& backfill = *recorderSide_->counterpartyBackfill;
  backfill.start();
  backfill.observeSignIn([this] { return hasSessionToken(); });
  connect(services_->backendSession.get(), &BackendSession::tokenChanged, &backfill,
          &CounterpartyBackfillController::signInMayHaveChanged);
}

std::vector<AppComposition::LaunchStep> AppComposition::launchRecoverySteps() const {
  // Publishing goes with the recorder, so a step that finds the recorder finds it too. The
  // transcode timers come last.
  QPointer<RecorderPublishing> publishing = finishing_->publishing.get();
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
  QPointer<RecordingFileTranscription> files = finishing_->fileTranscription.get();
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

// ---- Recorder read-outs.

bool AppComposition::recorderIsBusy() const {
  if (!recorder_) return false;
  return recorder_->phase() != RecorderPhase::idle || recorder_->isStarting();
}

bool AppComposition::recorderIsRecording() const {
  return recorder_ && recorder_->phase() == RecorderPhase::recording;
}

bool AppComposition::isSummarizing(const std::string& recordingID) const {
  return recorder_ && recorder_->busy().holds(recordingID, {HoldKind::summarizing});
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

}  // namespace ostrel
