#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/recorder_shell_view.h"
#include "ui/settings/screen_recording_permission.h"
#include "ui/settings/settings_environment.h"
#include "ui/settings/setup_steps.h"

class QWindow;

namespace platform {
class Clock;
class DefaultsStore;
}  // namespace platform
namespace platform::log {
class LogStore;
}
namespace platform::notify {
class NotificationCenter;
}
namespace platform::permissions {
class CaptureAuthorization;
class ScreenCaptureAccess;
}  // namespace platform::permissions
namespace platform::system {
struct Workspace;
}
namespace platform::secrets {
class Keychain;
}
namespace platform::ui {
class LoginItem;
class OpenPanel;
}

namespace ostrel {

class ActivityLogController;
class BackendSession;
class CounterpartyBackfillController;
class GlobalHotkeyController;
class GlossaryManagementViewModel;
class GlossaryStore;
class ModelManifests;
class RecordingDeletion;
class RecordingIndex;
class SpeechJobs;
class UpdaterController;
class MainWindow;
class SetupWindowShell;
class SettingsViewModel;

// What the settings adapters take from the desktop besides the composition's own objects.
struct SettingsDesktop {
  std::shared_ptr<platform::ui::LoginItem> loginItem;
  std::shared_ptr<platform::permissions::ScreenCaptureAccess> screenCapture;
  std::shared_ptr<platform::permissions::CaptureAuthorization> microphone;
  std::shared_ptr<platform::system::Workspace> workspace;
  // The desktop's privacy settings, where screen capture is granted.
  std::function<void()> openScreenCaptureSettings;
  // Opens a link in the user's browser.
  std::function<bool(const std::string& url)> openURL;
  // Asks for a folder of the user's.
  std::shared_ptr<platform::ui::OpenPanel> openPanel;
};

// The program's objects the settings adapters read and drive, filled by the composition root.
struct SettingsDependencies {
  // Held weakly: once the recorder has gone it reads as idle.
  RecorderShellView recorder;
  BackendSession& session;
  CounterpartyBackfillController& backfill;
  ActivityLogController& activityLog;
  // Where each models folder installs from, as read at launch.
  const ModelManifests& modelManifests;
  // The speech models' jobs (the speaker labels' among them), and the keyring that keeps the
  // hub token.
  SpeechJobs& speechModels;
  platform::secrets::Keychain* keychain;
  UpdaterController& updater;
  GlobalHotkeyController& hotkey;
  // The library's rows and its deletion, for the cleanup sheet and the diagnostics export.
  const RecordingIndex& index;
  RecordingDeletion& deletion;
  GlossaryStore& glossary;
  platform::Clock& clock;
  platform::DefaultsStore& defaults;
  platform::notify::NotificationCenter& notifications;
  // Where the diagnostics archive reads the log, and the lines this run kept (none kept none).
  std::shared_ptr<platform::log::LogStore> journal;
  std::shared_ptr<platform::log::LogStore> recentLog;
  // Opens one of the program's windows by its identifier.
  std::function<void(const std::string& id)> openWindow;
  SettingsDesktop desktop;
};

// The settings screen over the program's objects: the recorder (held weakly; once it has
// gone it reads as idle), the backend session, the backfill, the activity log, the
// speaker-separation models, the updater, the hot key, the login item and the desktop.
class AppSettingsEnvironment : public SettingsEnvironment {
  Q_OBJECT

 public:
  explicit AppSettingsEnvironment(SettingsDependencies deps, QObject* parent = nullptr);

  // The dock policy is the shell's; none refreshes nothing.
  void setRefreshDockPolicy(std::function<void()> refresh) { refreshDockPolicy_ = std::move(refresh); }

  RecorderPhase phase() const override;
  bool isStarting() const override;
  std::optional<std::string> systemAudioBackendLabel() const override;
  SettingsCards::SignIn signInState() const override;
  std::string email() const override;
  void signIn() override;
  void cancelSignIn() override;
  void signOut() override;
  bool waitingForKeyring() const override;
  std::optional<std::string> backfillStatusText() const override;
  bool backfillCanResume() const override;
  void resumeBackfill(const std::string& reason) override;
  bool screenRecordingGranted() const override;
  bool screenRecordingIneffective() const override;
  std::optional<platform::Date> activityUploadLastSuccess() const override;
  std::optional<std::string> activityUploadFailureMessage() const override;
  std::optional<std::string> activityLogBlockedText() const override;
  void fixScreenRecordingPermission() override;
  const SpeechJobStatus& speechJob(platform::speech::SpeechJob job) const override;
  std::string speechJobFolderProblem(platform::speech::SpeechJob job) const override;
  SettingsCards::ModelManifest diarizationManifest() const override;
  void chooseSpeechModel(platform::speech::SpeechJob job, const std::string& set) override;
  void chooseSpeechModelFolder(platform::speech::SpeechJob job) override;
  void installSpeechModel(platform::speech::SpeechJob job) override;
  bool hubTokenKept() const override;
  void keepHubToken(const std::string& token) override;

  // The keyring's item of the model-hub token.
  static constexpr const char* kHubTokenService = "com.ostrel.recorder.hubToken";
  static constexpr const char* kHubTokenAccount = "token";
  bool canCheckForUpdates() const override;
  std::optional<std::string> pendingUpdateVersion() const override;
  void checkForUpdates() override;
  std::optional<std::string> shortVersion() const override;
  std::optional<std::string> buildVersion() const override;
  bool hotkeyRegistrationFailed() const override;
  void applyHotkeyPreference() override;
  void refreshDockPolicy() override;
  bool loginItemEnabled() const override;
  void setLaunchAtLogin(bool enabled) override;
  void openSetupWindow() override;
  int micAuthorizationStatus() const override;
  QCoro::Task<SettingsCards::NotificationStatus> notificationStatus() override;
  QCoro::Task<void> requestNotificationAuthorization() override;
  void openSystemSettings(const std::string& address) override;
  std::filesystem::path recordingsFolder() const override;
  void revealRecordingsFolder() override;
  QCoro::Task<StorageUsage> measureStorage() override;
  DeviceTestController::Dependencies deviceTestDependencies() override;
  std::unique_ptr<DiagnosticsExportController> makeDiagnosticsExport() override;
  void exportDiagnostics(DiagnosticsExportController& controller, bool includeTranscripts) override;
  std::unique_ptr<RecordingCleanupSheet> makeCleanupSheet() override;

 private:
  SettingsDependencies deps_;
  std::function<void()> refreshDockPolicy_;
  // Why the last folder chosen for a job was refused.
  std::map<platform::speech::SpeechJob, std::string> folderProblems_;
};

// The setup window's steps over the same objects.
class AppSetupEnvironment : public SetupEnvironment {
  Q_OBJECT

 public:
  explicit AppSetupEnvironment(SettingsDependencies deps, QObject* parent = nullptr);

  RecorderPhase phase() const override;
  int micAuthorizationStatus() const override;
  bool screenRecordingGranted() const override;
  void requestScreenRecordingPermission() override;
  void fixScreenRecordingPermission() override;
  SettingsCards::SignIn signInState() const override;
  std::string email() const override;
  bool pendingPostSignInSetup() const override;
  void clearPendingPostSignInSetup() override;
  void signIn() override;
  void cancelSignIn() override;
  bool waitingForKeyring() const override;
  void openSystemSettings(const std::string& address) override;
  void openExtensionStore() override;
  DeviceTestController::Dependencies deviceTestDependencies() override;

 private:
  SettingsDependencies deps_;
};

// The screen-recording window over the activity log's permission, the system's preflight
// and the recorder's held start; the "bundle" is the program's executable.
class AppScreenRecordingEnvironment : public ScreenRecordingPermissionEnvironment {
  Q_OBJECT

 public:
  explicit AppScreenRecordingEnvironment(SettingsDependencies deps, QObject* parent = nullptr);

  bool permissionGranted() const override;
  void setPermissionGranted(bool granted) override;
  bool screenRecordingIneffective() const override;
  bool preflightScreenCaptureAccess() const override;
  bool hasActionablePendingStartRequest() const override;
  void clearPendingStartRequest() override;
  void startPendingRecordingMicOnly() override;
  void openSettings() override;
  void revealBundle() override;
  std::optional<std::string> bundleDisplayName() const override;
  std::string bundlePath() const override;

 private:
  SettingsDependencies deps_;
};

// The settings screen, the setup steps and the screen-recording window of the running
// program: their adapters, and the models that outlive the windows showing them (the setup
// steps, the permission window's model and the glossary editor).
class SettingsScreens : public QObject {
  Q_OBJECT

 public:
  explicit SettingsScreens(SettingsDependencies deps, QObject* parent = nullptr);
  ~SettingsScreens() override;

  AppSettingsEnvironment& settingsEnvironment() const { return *settings_; }
  AppSetupEnvironment& setupEnvironment() const { return *setup_; }
  AppScreenRecordingEnvironment& screenRecordingEnvironment() const { return *screenRecording_; }
  // The steps of the setup window, once it has been given them.
  SetupStepsModel* setupSteps() const { return steps_.get(); }
  ScreenRecordingPermissionModel* screenRecordingPermission() const { return permission_.get(); }
  // The editor of the settings card "単語帳", over the glossary store.
  GlossaryManagementViewModel& glossaryEditor() const { return *glossary_; }

  // A fresh settings screen on every visit of the window's settings mode.
  void attach(MainWindow& window);
  // The steps, and the login item registered when the setup completes with its switch on.
  void attach(SetupWindowShell& setup);
  // The content of the "screen-recording" window; the window registry owns it.
  QWindow* makeScreenRecordingWindow();

  std::unique_ptr<SettingsViewModel> makeSettingsScreen();

 private:
  SettingsDependencies deps_;
  std::unique_ptr<AppSettingsEnvironment> settings_;
  std::unique_ptr<AppSetupEnvironment> setup_;
  std::unique_ptr<AppScreenRecordingEnvironment> screenRecording_;
  std::unique_ptr<SetupStepsModel> steps_;
  std::unique_ptr<ScreenRecordingPermissionModel> permission_;
  std::unique_ptr<GlossaryManagementViewModel> glossary_;
};

}  // namespace ostrel
