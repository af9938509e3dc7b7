#include "app/app_composition.h"

#include "app/app_composition_parts.h"
#include "app/app_defaults.h"
#include "diagnostics/telemetry_upload.h"
#include "library/index_store.h"
#include "library/model/storage_locations.h"
#include "meetings/controllers/next_event_store.h"
#include "platform/clock/clock.h"
#include "platform/log/recent_log.h"
#include "platform/notify/notification_center.h"
#include "platform/qt/task_handle.h"
#include "platform/settings/defaults_store.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;

// In the base folder, beside the older file of the same name with ".1".
constexpr const char* kRecentLogFile = "logs/recent.log";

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

AppComposition::AppComposition(AppEnvironment environment)
    : env_(std::move(environment)),
      services_(std::make_unique<Services>()),
      recorderSide_(std::make_unique<RecorderSide>()),
      finishing_(std::make_unique<Finishing>()),
      meetings_(std::make_unique<Meetings>()),
      windows_(std::make_unique<Windows>()) {}

AppComposition::~AppComposition() {
  // Users before what they use: the windows and controllers that call into the recorder go
  // first, then the work on its recordings, the recorder, and what it was built over.
  windows_.reset();
  meetings_.reset();
  finishing_.reset();
  recorderSide_.reset();
  services_.reset();
}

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
  services_->telemetryController->start();
  buildActivityLog();
  wireRecorderHooks();
  // Calendar polling.
  meetings_->nextEvents->begin();
  buildDiskSpaceMonitor();
  startMeetingWatch();
  buildShells();
  startLaunchRecovery();
  startCounterpartyBackfill();
  buildSettingsScreens();
}

void AppComposition::releaseRecorder() {
  if (!recorderSide_->ownedRecorder) return;
  windows_->releaseRecorderViews();
  finishing_->release();
  meetings_->releaseAutoStop();
  recorderSide_->releaseRecorder();
}

bool AppComposition::openURL(const std::string& url) const {
  return env_.openURL && env_.openURL(QUrl(QString::fromStdString(url)));
}

void AppComposition::setWindowOpener(std::function<void(const std::string&)> opener) { windowOpener_ = std::move(opener); }

void AppComposition::openWindow(const std::string& id) {
  if (windowOpener_) windowOpener_(id);
}

// ---- Notifications.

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

}  // namespace ostrel
