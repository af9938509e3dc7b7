#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/quit_controller.h"
#include "app/recorder_live_adapter.h"
#include "library/model/calendar_event.h"
#include "library/model/recording_breadcrumb.h"
#include "library/model/telemetry_event.h"
#include "library/stop_notification.h"
#include "meetings/caption_http.h"
#include "meetings/mic_usage_snapshot.h"
#include "platform/core/result.h"
#include "session/shared/session_notice.h"
#include "transcription/model_manifests.h"
#include "ui/app_state.h"

class QWindow;

namespace platform {
class Clock;
class DefaultsStore;
}  // namespace platform
namespace platform::speech {
class AssetInventory;
class DecodeScheduler;
struct EngineProvider;
}
namespace platform::audio {
class SoundPlayer;
}
namespace platform::log {
class LogStore;
class RecentLog;
}
namespace platform::notify {
class NotificationCenter;
}
namespace platform::ocr {
class TextRecognizer;
}
namespace platform::permissions {
class ScreenCaptureAccess;
}
namespace platform::secrets {
class Keychain;
}
namespace platform::ui {
class LoginItem;
class OpenPanel;
}
namespace platform::update {
class Updater;
}
namespace platform::system {
class IdleMonitor;
class RunningApps;
class ScreenLockMonitor;
class SleepWakeMonitor;
}  // namespace platform::system
namespace platform::web {
class SingleInstance;
class UrlSession;
class WebAuthSession;
}  // namespace platform::web
namespace platform::x11 {
class HotKeyGrabber;
class WindowCapture;
class WindowSystem;
}  // namespace platform::x11

namespace ostrel {

class ActivityAPI;
class ActivityHealthAPI;
class ActivityLogController;
class BackendCalendarClient;
class BackendCounterpartyExtractor;
class BackendTermExtractor;
class RecorderTermsAdapter;
class TermsWindowViewModel;
class WorklogModeViewModel;
class BackendDriveClient;
class BackendLiveRecordingClient;
class BackendSession;
class BackendSummarizer;
class BackendTelemetryClient;
class BackendWorklogClient;
class EchoCancelledCopies;
class CaptionReceiver;
class CounterpartyBackfillController;
class CrashDiagnosticsReporter;
class CustomerStore;
class ModelFileFetcher;
class ModelSetInstalls;
class SpeechJobs;
class SpeechModels;
class DiarizerBackend;
class DiskSpaceMonitor;
class FloatingPanel;
class GlobalHotkeyController;
class GlossaryStore;
class IndexModelContainer;
class AutoStopMonitor;
class LibraryListEnvironment;
class LibraryListViewModel;
class LibraryStore;
class RecordingHolds;
class MixedPlaybackController;
class RecorderLibraryAdapter;
class RecorderDetailScreen;
class DetailViewModel;
class LiveRecorder;
class LiveScreenModels;
class LiveRecordingReporter;
class LiveRecordingSpool;
class MainWindowShell;
class MenuBarBalloonController;
class MeetLeaveStopController;
class MeetingDetector;
class NextEventStore;
class OnboardingState;
class RecorderDiskSpaceBridge;
class RecorderMeetingBridge;
class FinishingPipeline;
class RecorderFinishingSteps;
class RecordingFileTranscription;
class RecorderPublishing;
class RecorderSpeakerLabels;
class RecorderSummaries;
class RecorderContinuationHandling;
class RecordingHudShell;
class SetupWindowShell;
class SettingsScreens;
class ModelProvisioner;
class RecorderShellControl;
struct RecorderShellView;
class RecorderViewModel;
class ScreenLockMonitor;
class TelemetryController;
class TelemetrySpoolStore;
class TelemetryUploader;
class UpdaterController;
class UploadGate;
class WorklogStore;
struct AppShellDependencies;

// What differs between the running program and a test of the whole start-up: the
// facilities of the desktop session. Everything else the composition builds itself.
struct AppEnvironment {
  platform::Clock* clock = nullptr;
  // The standard user defaults.
  platform::DefaultsStore* defaults = nullptr;
  platform::secrets::Keychain* keychain = nullptr;
  platform::notify::NotificationCenter* notifications = nullptr;
  platform::audio::SoundPlayer* sounds = nullptr;
  platform::x11::HotKeyGrabber* hotKeyGrabber = nullptr;
  // Opens a URL in the user's browser; false when it could not.
  std::function<bool(const QUrl&)> openURL;
  // Opens the desktop's privacy settings, where screen capture is granted.
  std::function<void()> openScreenCaptureSettings;
  // The session's lock state; none takes the desktop's.
  std::function<std::unique_ptr<platform::system::ScreenLockMonitor>()> makeScreenLockSource;
  // The activity log's window server, capture and recogniser (null ones see nothing).
  std::shared_ptr<platform::x11::WindowSystem> windowSystem;
  std::shared_ptr<platform::x11::WindowCapture> windowCapture;
  std::shared_ptr<platform::ocr::TextRecognizer> recognizer;
  std::shared_ptr<platform::permissions::ScreenCaptureAccess> screenCapture;
  // The question before a quit stops a recording.
  QuitConfirmation* quitConfirmation = nullptr;
  std::uint16_t captionPort = CaptionHTTP::kPort;
  // System sleep and wake; none refreshes nothing on wake.
  platform::system::SleepWakeMonitor* sleepWake = nullptr;
  // Which applications hold the microphone, and the running applications; none takes the
  // desktop's.
  std::function<MicUsageSnapshot()> micUsageProbe;
  std::shared_ptr<platform::system::RunningApps> runningApps;
  std::int32_t processID = 0;
  // Starting at login; none is the XDG autostart entry of this executable.
  std::shared_ptr<platform::ui::LoginItem> loginItem;
  // The program the desktop starts with a link of the sign-in's scheme; none is this executable.
  std::vector<std::string> urlHandlerCommand;
  // The chooser of files to import; none is the desktop's file dialog.
  std::shared_ptr<platform::ui::OpenPanel> openPanel;
  // The update framework; none is the package manager's, which never finds an update here.
  std::shared_ptr<platform::update::Updater> updater;
  // The log the diagnostics archive reads; none is the systemd journal. The program's own
  // recent lines stand in where it has none of them, this run's and those earlier runs kept in
  // the base folder; none keeps no such lines.
  std::shared_ptr<platform::log::LogStore> journal;
  std::shared_ptr<platform::log::RecentLog> recentLog;
  // The recognisers the recording run and file transcription get, made from those the installed
  // sets run; none gives them as they are.
  std::function<platform::speech::EngineProvider(platform::speech::EngineProvider)> speechEngines;
};

// The composition root: every long-lived object of the program, built once on the main
// thread in launch order and wired through the closures below. Objects that reach the
// recorder later hold it weakly.
class AppComposition : public QObject {
  Q_OBJECT

 public:
  // The first failure to open the index, after the store was moved aside, ends the program.
  static platform::Result<std::unique_ptr<AppComposition>, std::string> create(AppEnvironment environment);
  ~AppComposition() override;

  // A step of the launch recovery; it runs only while the recorder is there.
  using LaunchStep = std::function<QCoro::Task<void>(RecorderViewModel&)>;
  // Runs `steps` one after another, each in a later turn of the event loop, loading the
  // recorder before each; a step whose recorder has gone is skipped.
  static QCoro::Task<void> runLaunchRecovery(QPointer<RecorderViewModel> recorder, std::vector<LaunchStep> steps);

  // ---- The objects.
  platform::DefaultsStore& defaults() const { return *env_.defaults; }
  platform::Clock& clock() const { return *env_.clock; }
  LibraryStore& store() const;
  GlossaryStore& glossaryStore() const;
  CustomerStore& customerStore() const;
  BackendSession& backendSession() const;
  TelemetryController& telemetryController() const;
  // Where each models folder installs from, as read at launch.
  const ModelManifests& modelManifests() const { return modelManifests_; }
  SpeechJobs& speechModels() const;
  // Which sets serve the speech analyzer's jobs now.
  const platform::speech::AssetInventory& speechAssets() const;
  // Empty once the recorder has gone.
  RecorderViewModel* recorder() const;
  RecorderControl* recorderControl() const;
  // What the tray and the settings windows see of the recorder, made over it as it is now.
  RecorderShellView recorderShellView() const;
  // Empty once the recorder has gone.
  RecorderPublishing* publishing() const;
  UpdaterController& updater() const;
  RecordingHudShell& recordingHud() const;
  // Made on first use, on the main thread.
  MenuBarBalloonController& balloon();
  // The main window's model and window, made on first use; none once the recorder has gone.
  MainWindowShell* mainWindow();
  SetupWindowShell& setupWindow();
  // The settings screen's, the setup steps' and the screen-recording window's adapters.
  SettingsScreens& settingsScreens() const;
  // The content of the "terms" window, made on each first opening; the window registry owns
  // it. None once the recorder has gone.
  QWindow* termsWindow();
  TermsWindowViewModel* termsWindowModel() const;
  // The recording card of the menu-bar panel, over a live adapter of its own; `dismiss`
  // closes the panel. Made on first use; none once the recorder has gone.
  LiveScreenModels* panelCard(std::function<void()> dismiss);
  // The library list of the main window's sidebar, made with the window.
  LibraryListViewModel* libraryList() const;
  // The detail screen of the main window's detail area, made with the window.
  DetailViewModel* detail() const;
  // The library list's view of the recorder, made with the recorder.
  LibraryListEnvironment* libraryEnvironment() const;
  MixedPlaybackController& playback() const;
  MeetLeaveStopController& meetLeaveStop() const;
  NextEventStore& nextEvents() const;
  CaptionReceiver& captionReceiver() const;
  ActivityLogController& activityLog() const;
  QuitController& quitController() const;
  AppDelegate& appDelegate() const;
  GlobalHotkeyController& hotkey() const;
  AppState& appState() const;
  CrashDiagnosticsReporter& crashDiagnosticsReporter() const;
  const std::optional<RecordingBreadcrumb>& previousBreadcrumb() const { return previousBreadcrumb_; }

  // What the tray, its panel and the windows it opens use of the program: the program's own
  // windows and the objects they follow.
  AppShellDependencies shellDependencies();

  // ---- What the shell and the delegate ask of the program; each tolerates a recorder that
  // has gone.
  bool recorderIsBusy() const;
  bool recorderIsRecording() const;
  bool isSummarizing(const std::string& recordingID) const;
  bool diarizationModelReady() const;
  void openRecordingInMainWindow(std::optional<std::string> openRecordingID, std::optional<std::string> mergeTargetID);
  // Appends the event, then asks for an upload whether or not the append worked.
  void spoolAndUpload(TelemetryEvent event);

  // The recorder goes before the rest, as when the process ends.
  void releaseRecorder();

  // What later launches hand over: the browser's sign-in callback, or a reopen.
  void acceptSecondLaunches(platform::web::SingleInstance& instance);
  // Hands the URL to the desktop (the user's browser); false when it could not.
  bool openURL(const std::string& url) const;

  // How the shell opens a window by identifier; none opens nothing.
  void setWindowOpener(std::function<void(const std::string& id)> opener);
  void openWindow(const std::string& id);

  static constexpr const char* kStoreRecoveryNotice =
      "録音の索引を作り直しました。録音は meta.json から復元しますが、単語帳は復元できません。";
  static constexpr const char* kScreenRecordingMissingIdentifier = "ostrel.screen-recording.missing";

 private:
  explicit AppComposition(AppEnvironment environment);
  // The launch-recovery steps, in their order, over this composition's publishing.
  std::vector<LaunchStep> launchRecoverySteps() const;
  OnboardingState& onboarding();

  // ---- Closures handed to the objects; each tolerates a recorder that has gone.
  std::optional<std::string> sessionToken() const;
  void expireSession();
  bool hasSessionToken() const;
  std::vector<std::pair<std::string, platform::Date>> libraryRecordingDates() const;
  std::optional<std::string> canonicalCounterpartyName(const std::string& name) const;
  void noteCounterpartyUsed(const std::string& name);
  void reindexAfterBackfill(const std::string& recordingID);
  std::vector<CalendarEvent> upcomingMeetEvents() const;
  void startRecordingForEvent(const CalendarEvent& event, bool linkOpened);
  void markEventHandled(const CalendarEvent& event);
  bool isScreenLocked() const;
  void requestScreenRecordingGuidance();
  void postScreenRecordingMissingNotification();
  void postStopNotification(const StopNotification::Decision& decision, const std::string& recordingID);
  // Whether the setup window is made and shown.
  bool setupWindowShowing() const;
  void navigateFromNotice(const Notice::Action& action);
  bool crashDiagnosticsEnabled() const;
  QCoro::Task<platform::Result<void, std::string>> appendToTelemetrySpool(TelemetryEvent event);
  void uploadTelemetrySoon();

  // Builds every object in launch order, each builder over what the earlier ones made.
  void build(std::unique_ptr<IndexModelContainer> container, std::optional<std::pair<std::string, std::vector<std::filesystem::path>>> recovery);
  void buildWebAccess();
  void buildLibrary(std::unique_ptr<IndexModelContainer> container);
  void buildBackendSession();
  void buildTelemetry();
  void buildCalendar();
  void buildWorklog();
  void buildModels();
  void buildRecorder();
  void buildCounterpartyBackfill();
  void buildFinishing();
  void buildLibraryEnvironment();
  void buildLiveRecordingReports();
  void buildUpdater();
  void buildScreenLock();
  void wireCalendarToRecorder();
  void buildMeetings();
  void buildCaptionReceiver();
  void buildActivityLog();
  void wireRecorderHooks();
  void buildDiskSpaceMonitor();
  void startMeetingWatch();
  void buildShells();
  void startLaunchRecovery();
  void startCounterpartyBackfill();
  void buildSettingsScreens();
  void showStoreRecovery(const std::string& failure, const std::vector<std::filesystem::path>& movedFiles);
  void openMainWindow();
  // The live screen's operations on the recording in progress.
  RecorderLiveAdapter::Operations liveRecorderOperations();
  // `dismiss`, when given, closes the window that shows the card after its navigations.
  std::unique_ptr<LiveScreenModels> makeLiveScreenModels(LiveRecorder& live, std::function<void()> dismiss = {});

  // The parts, in the order they are built; each is made and destroyed in its builder's source.
  struct Services;
  struct RecorderSide;
  struct Finishing;
  struct Meetings;
  struct Windows;

  AppEnvironment env_;
  std::function<void(const std::string&)> windowOpener_;
  std::optional<RecordingBreadcrumb> previousBreadcrumb_;
  ModelManifests modelManifests_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<RecorderSide> recorderSide_;
  std::unique_ptr<Finishing> finishing_;
  std::unique_ptr<Meetings> meetings_;
  std::unique_ptr<Windows> windows_;
  QPointer<RecorderViewModel> recorder_;
  QPointer<RecorderShellControl> recorderControl_;
};

}  // namespace ostrel
