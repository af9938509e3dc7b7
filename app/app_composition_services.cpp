#include <cstdlib>

#include "app/app_composition_parts.h"
#include "app/settings_adapters.h"
#include "backend/backend_session.h"
#include "backend/backend_worklog_client.h"
#include "backend/summary_model.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "diagnostics/crash_diagnostics_reporter.h"
#include "diagnostics/telemetry_upload.h"
#include "library/index_store.h"
#include "library/library_store.h"
#include "library/model/recording_breadcrumb.h"
#include "library/model/storage_locations.h"
#include "library/recording_holds.h"
#include "people/customer_store.h"
#include "people/glossary_store.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/core/host_info.h"
#include "platform/core/standard_paths.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/speech/decode_scheduler.h"
#include "platform/ui/login_item.h"
#include "platform/ui/url_scheme_handler.h"
#include "platform/web/single_instance.h"
#include "platform/web/url_session.h"
#include "platform/web/web_auth_session.h"
#include "capture/disk_space_policy.h"
#include "capture/echo_cancelled_copies.h"
#include "capture/offline_aec.h"
#include "transcription/diarization_model_files.h"
#include "transcription/models/hub_environment.h"
#include "transcription/models/model_catalogue.h"
#include "transcription/models/model_file_fetcher.h"
#include "transcription/models/model_set_installs.h"
#include "transcription/models/speech_models.h"
#include "transcription/models/model_preparation.h"
#include "transcription/speech/speech_engine_provider.h"
#include "worklog/worklog_memory.h"
#include "worklog/worklog_recordings.h"
#include "worklog/worklog_store.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;

// This run's folder of the echo-cancelled microphone copies in the system's temporary one.
constexpr const char* kCopiesPrefix = "ostrel-aec-";

const platform::log::Logger& servicesLogger() {
  static const platform::log::Logger instance("App");
  return instance;
}

void registerUrlSchemeHandler(std::vector<std::string> command) {
  const platform::ui::XdgUrlSchemeHandler handler(platform::web::WebAuthSession::kCallbackScheme, std::move(command));
  switch (handler.ensureRegistered()) {
    case platform::ui::XdgUrlSchemeHandler::Outcome::unchanged: return;
    case platform::ui::XdgUrlSchemeHandler::Outcome::updated:
      servicesLogger().notice("the sign-in's links now open " + handler.entryFile().string());
      return;
    case platform::ui::XdgUrlSchemeHandler::Outcome::failed:
      servicesLogger().error("cannot register the handler of the sign-in's links in " + handler.entryFile().string());
      return;
  }
}

}  // namespace

AppComposition::Services::Services() = default;

AppComposition::Services::~Services() = default;

LibraryStore& AppComposition::store() const { return *services_->store; }
GlossaryStore& AppComposition::glossaryStore() const { return *services_->glossaryStore; }
CustomerStore& AppComposition::customerStore() const { return *services_->customerStore; }
BackendSession& AppComposition::backendSession() const { return *services_->backendSession; }
TelemetryController& AppComposition::telemetryController() const { return *services_->telemetryController; }
SpeechJobs& AppComposition::speechModels() const { return *services_->speechJobs; }

const platform::speech::AssetInventory& AppComposition::speechAssets() const {
  return *services_->speechAssets;
}
CrashDiagnosticsReporter& AppComposition::crashDiagnosticsReporter() const {
  return *services_->crashDiagnosticsReporter;
}

// The HTTP session and the browser sign-in.
void AppComposition::buildWebAccess() {
  platform::Clock& clock = *env_.clock;
  services_->urlSession = std::make_unique<platform::web::UrlSession>(clock);
  services_->webAuth = std::make_unique<platform::web::WebAuthSession>(clock, env_.openURL);
  // The browser ends the sign-in with a link of our scheme, which the desktop hands to the
  // program that the user's entry names: this one, wherever it was started from.
  registerUrlSchemeHandler(env_.urlHandlerCommand.empty() ? platform::ui::XdgAutostartLoginItem::currentExecutable()
                                                          : env_.urlHandlerCommand);
}

// The index, the library over it, the glossary and the customers.
void AppComposition::buildLibrary(std::unique_ptr<IndexModelContainer> container) {
  platform::Clock& clock = *env_.clock;
  const stdfs::path base = appBaseDirectory();
  Services& s = *services_;
  s.container = std::move(container);
  // The library's repair reads every folder, so the reads run on a worker and the rows come
  // once it is repaired; the launch recovery waits for it.
  s.holds = std::make_unique<RecordingHolds>();
  s.store = std::make_unique<LibraryStore>(s.container->mainContext(), *s.holds, clock);
  // The previous run's breadcrumb tells the repair which stop it decided and did not see
  // through.
  previousBreadcrumb_ = RecordingBreadcrumbStore::inBaseDirectory().read();
  s.store->repair().recoverOnLaunchInBackground(InterruptedStop::of(previousBreadcrumb_));
  s.glossaryStore = std::make_unique<GlossaryStore>(s.container->database(), clock);
  s.glossaryStore->reload();
  s.customerStore = std::make_unique<CustomerStore>(base / "customers.json", clock);
}

// The backend session, restored in a task of its own.
void AppComposition::buildBackendSession() {
  platform::DefaultsStore& defaults = *env_.defaults;
  BackendSession::setStandardDefaults(&defaults);
  services_->backendSession = std::make_unique<BackendSession>(
      defaults, *env_.keychain, *services_->urlSession, *services_->webAuth, [this] {
        platform::spawn(this, [this](platform::CancellationToken) -> QCoro::Task<void> {
          auto posting = BackendSession::postExpiredNotification(*env_.notifications);
          co_await posting;
        });
      });
  platform::spawn(services_->backendSession.get(),
                  [session = services_->backendSession.get()](platform::CancellationToken) -> QCoro::Task<void> {
                    auto restoring = session->restore();
                    co_await restoring;
                  });
}

// Telemetry: the spool and its uploads, the previous run's breadcrumb and the crash
// diagnostics of earlier runs.
void AppComposition::buildTelemetry() {
  platform::Clock& clock = *env_.clock;
  const stdfs::path base = appBaseDirectory();
  Services& s = *services_;
  // The uploads start later.
  s.telemetrySpool = std::make_shared<TelemetrySpoolStore>(base / "telemetry");
  s.uploadGate = std::make_unique<UploadGate>();
  s.telemetryClient = std::make_unique<BackendTelemetryClient>([this] { return sessionToken(); },
                                                               [this] { expireSession(); }, *s.urlSession);
  s.telemetryController = std::make_unique<TelemetryController>(
      TelemetryUploader(*s.telemetryClient, *s.telemetrySpool, *s.uploadGate, 50, 204800), clock, platform::seconds(60));

  // The previous run's breadcrumb and a fresh idle one; its report waits for the launch
  // recovery, which settles the state of that run's recording.
  {
    (void)writeFreshBreadcrumbAtLaunch(RecordingBreadcrumbStore::inBaseDirectory(), previousBreadcrumb_, clock.date(),
                                       currentAppShortVersion(), env_.processID);
    platform::spawn(this, [self = QPointer<AppComposition>(this), recovered = s.store->repair().recovered(),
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
  s.crashDiagnosticsReporter = std::make_unique<CrashDiagnosticsReporter>(
      [this] { return crashDiagnosticsEnabled(); },
      [this](TelemetryEvent event) -> QCoro::Task<void> {
        auto appending = appendToTelemetrySpool(std::move(event));
        (void)co_await appending;
      },
      [this] { uploadTelemetrySoon(); }, clock);
}

// The work log; its per-week memory replaced the old list of excluded keys.
void AppComposition::buildWorklog() {
  platform::Clock& clock = *env_.clock;
  platform::DefaultsStore& defaults = *env_.defaults;
  Services& s = *services_;
  defaults.removeObject(WorklogMemory::kLegacyExcludedKey);
  s.worklogClient = std::make_unique<BackendWorklogClient>([this] { return sessionToken(); }, *s.urlSession);
  s.worklog = std::make_unique<WorklogStore>(
      *s.worklogClient, *s.backendSession,
      // The library's index lives as long as the work log.
      [index = &s.store->index()](const WorklogWeek::Interval& week) {
        return WorklogRecordings::candidates(index->recordings(), week);
      },
      [session = s.backendSession.get()]() -> QCoro::Task<bool> {
        auto granting = session->grantCalendarWrite();
        co_return co_await granting;
      },
      clock, WorklogMemory(defaults, clock));
}

// Every model set installs the same way, the speaker labels' models and the speech analyzer's
// jobs over them; each folder's manifest is the build's, else the run-time one.
void AppComposition::buildModels() {
  platform::Clock& clock = *env_.clock;
  Services& s = *services_;
  const ModelCatalogue& catalogue = ModelCatalogue::builtIn();
  std::vector<std::string> folders;
  for (const auto& set : catalogue.sets()) folders.push_back(set.folder);
  modelManifests_ = ModelManifests::read(ModelManifests::runtimeFolder(), folders, &ModelManifests::configured);
  // What a dead install left is removed before anything installs again; its partial downloads
  // stay for the next install to resume.
  ModelFileFetcher::removeLeftovers(modelsDirectory());
  HubEnvironment hub = HubEnvironment::read(&std::getenv, platform::StandardPaths::cacheHome());
  // No install takes the data folder's disk below the level at which recordings stop starting,
  // with a margin, so that a recording started after an install still has room to run.
  constexpr std::int64_t kRecordingMargin = 512LL * 1024 * 1024;
  // The installs' reads, writes and hashes are short jobs of the background pool.
  platform::ThreadPool& files = platform::ThreadPool::background();
  s.modelFiles = std::make_unique<ModelFileFetcher>(
      *s.urlSession, files, hub, modelsDirectory(),
      [](const stdfs::path& folder) { return DiskSpacePolicy::availableBytes(folder); },
      DiskSpacePolicy::kCriticalBelowBytes + kRecordingMargin);
  // The token the user entered in the card, while the environment names none; the keyring may
  // ask the user first, so it is read off the main thread.
  if (env_.keychain && !hub.token) {
    platform::spawn(this, [keychain = env_.keychain, files = s.modelFiles.get()](platform::CancellationToken)
                              -> QCoro::Task<void> {
      auto reading = platform::runOn(platform::ThreadPool::background(), [keychain] {
        return keychain->read(AppSettingsEnvironment::kHubTokenService, AppSettingsEnvironment::kHubTokenAccount);
      });
      const auto kept = co_await std::move(reading);
      if (kept) files->useKeptToken(std::string(kept->begin(), kept->end()));
    });
  }
  s.modelSets = std::make_unique<ModelSetInstalls>(ModelSetInstalls::Dependencies{
      .catalogue = catalogue,
      .overrides = modelManifests_,
      .modelsDirectory = modelsDirectory(),
      .fetcher = *s.modelFiles,
      .session = *s.urlSession,
      .clock = clock,
      .pool = files,
      .preparations = makeModelPreparations(clock, files),
  });
  s.speechModels = std::make_unique<SpeechModels>(SpeechModels::Dependencies{
      .installs = *s.modelSets,
      .defaults = *env_.defaults,
      .host = {platform::HostInfo::activeProcessorCount(),
               std::int64_t(platform::HostInfo::physicalMemoryBytes().value_or(0) / (1024 * 1024))},
      .pool = files,
  });
  s.speechJobs = s.speechModels.get();
  s.speechAssets = s.speechModels->inventory();
  s.decodeScheduler = makeDecodeScheduler();
  {
    std::error_code ignored;
    const auto temporary = std::filesystem::temp_directory_path(ignored);
    // A copy outlives its run only when the run ends without its destructors (a crash, a kill,
    // a power cut): what earlier runs left so goes now, and this run keeps its own in a folder
    // it holds, so that a later launch (or another run beside it) can tell its copies from those.
    if (const int removed = platform::fs::HeldFolder::removeUnheld(temporary, kCopiesPrefix); removed > 0) {
      servicesLogger().notice("removed " + std::to_string(removed) + " folder(s) of echo-cancelled copies that earlier runs left");
    }
    if (auto held = platform::fs::HeldFolder::create(temporary, kCopiesPrefix)) {
      s.copiesFolder.emplace(std::move(*held));
      s.copiesDirectory = s.copiesFolder->path();
    } else {
      servicesLogger().error("no folder of this run's own for the echo-cancelled copies: " + held.error().description());
      s.copiesDirectory = temporary;
    }
    const auto directory = s.copiesDirectory;
    // The copy grows beside the recording's tracks: where they may share a volume, it keeps
    // clear of the level at which the recorder warns of the disk.
    s.echoCancelledCopies = std::make_shared<EchoCancelledCopies>(directory, OfflineAEC::makeProcessor, [directory] {
      const auto free = DiskSpacePolicy::availableBytes(directory);
      return free && DiskSpacePolicy::level(*free) == DiskSpacePolicy::Level::ok;
    });
  }
  auto engines = makeSpeechEngineProvider(s.speechAssets, s.decodeScheduler);
  if (env_.speechEngines) engines = env_.speechEngines(std::move(engines));
  s.modelProvisioner = std::make_shared<ModelProvisioner>(s.speechAssets, std::move(engines), s.speechModels->install());
}

void AppComposition::acceptSecondLaunches(platform::web::SingleInstance& instance) {
  connect(&instance, &platform::web::SingleInstance::urlReceived, services_->webAuth.get(),
          &platform::web::WebAuthSession::deliver);
  connect(&instance, &platform::web::SingleInstance::argumentsReceived, this, [this](const QStringList& arguments) {
    if (arguments.isEmpty()) appDelegate().applicationShouldHandleReopen(false);
  });
}

// ---- Credentials.

std::optional<std::string> AppComposition::sessionToken() const { return services_->backendSession->token(); }

void AppComposition::expireSession() { services_->backendSession->markExpired(); }

bool AppComposition::hasSessionToken() const { return services_->backendSession->token().has_value(); }

// ---- Library, customers and models.

std::vector<std::pair<std::string, platform::Date>> AppComposition::libraryRecordingDates() const {
  std::vector<std::pair<std::string, platform::Date>> dates;
  if (!services_ || !services_->store) return dates;
  for (const auto& row : services_->store->index().recordings()) dates.emplace_back(row->id(), row->createdAt());
  return dates;
}

std::optional<std::string> AppComposition::canonicalCounterpartyName(const std::string& name) const {
  auto normalized = normalizedCounterpartyName(name);
  if (!normalized) return std::nullopt;
  auto customer = services_->customerStore->customerMatching(*normalized);
  if (!customer) return std::nullopt;
  return customer->name;
}

void AppComposition::noteCounterpartyUsed(const std::string& name) {
  (void)services_->customerStore->noteUsed(name, env_.clock->date());
}

void AppComposition::reindexAfterBackfill(const std::string& recordingID) {
  if (services_ && services_->store) services_->store->index().reindexRecording(recordingID);
}

bool AppComposition::diarizationModelReady() const {
  return services_ && services_->speechJobs &&
         services_->speechJobs->status(platform::speech::SpeechJob::speakerLabels).kind == SpeechJobStatus::Kind::installed;
}

// ---- Telemetry.

bool AppComposition::crashDiagnosticsEnabled() const { return env_.defaults->boolForKey("com.ostrel.shareCrashDiagnostics"); }

QCoro::Task<platform::Result<void, std::string>> AppComposition::appendToTelemetrySpool(TelemetryEvent event) {
  std::shared_ptr<TelemetrySpoolStore> spool = services_->telemetrySpool;
  const platform::Date now = env_.clock->date();
  auto appending = platform::runOn(spool->strand(), [spool, event = std::move(event), now]() -> platform::Result<void, std::string> {
    auto appended = spool->append(event, now);
    if (!appended) return platform::fail(appended.error().description());
    return {};
  });
  co_return co_await appending;
}

void AppComposition::uploadTelemetrySoon() { services_->telemetryController->uploadSoon(); }

void AppComposition::spoolAndUpload(TelemetryEvent event) {
  ostrel::spoolAndUpload(*services_->telemetrySpool, *services_->telemetryController, *env_.clock, std::move(event));
}

}  // namespace ostrel
