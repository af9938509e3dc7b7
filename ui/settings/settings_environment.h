#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/device_test_controller.h"
#include "library/model/storage_usage.h"
#include "platform/core/date.h"
#include "platform/speech/asset_inventory.h"
#include "transcription/models/speech_job_status.h"
#include "ui/settings/settings_cards.h"

namespace ostrel {

class DiagnosticsExportController;
class RecordingCleanupSheet;

// What the settings screen reads and calls outside itself: the recorder, the backend
// session, the counterparty backfill, the activity log, the speech and speaker-separation
// models, the updater, the shell's hot key, dock policy and login item, the notification centre and the
// workspace. The composition root hands over an adapter; the tests a fake. Main thread.
class SettingsEnvironment : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Recorder.
  virtual RecorderPhase phase() const = 0;
  virtual bool isStarting() const = 0;
  virtual std::optional<std::string> systemAudioBackendLabel() const = 0;

  // Backend session.
  virtual SettingsCards::SignIn signInState() const = 0;
  virtual std::string email() const = 0;
  virtual void signIn() = 0;
  // Ends the browser sign-in that is waiting for its callback.
  virtual void cancelSignIn() = 0;
  virtual void signOut() = 0;
  // The keyring has not answered a call yet (it may be asking the user for its password).
  virtual bool waitingForKeyring() const = 0;

  // Counterparty backfill.
  virtual std::optional<std::string> backfillStatusText() const = 0;
  virtual bool backfillCanResume() const = 0;
  virtual void resumeBackfill(const std::string& reason) = 0;

  // Activity log.
  virtual bool screenRecordingGranted() const = 0;
  virtual bool screenRecordingIneffective() const = 0;
  virtual std::optional<platform::Date> activityUploadLastSuccess() const = 0;
  virtual std::optional<std::string> activityUploadFailureMessage() const = 0;
  // Why the activity log records nothing on this desktop; none while it can.
  virtual std::optional<std::string> activityLogBlockedText() const = 0;
  virtual void fixScreenRecordingPermission() = 0;

  // Speech models: each job of the recognisers, the voice-activity model and the speaker
  // labels' models, as speechJobChanged last told.
  virtual const SpeechJobStatus& speechJob(platform::speech::SpeechJob job) const = 0;
  // Why the last folder chosen for the job was refused; empty when none was.
  virtual std::string speechJobFolderProblem(platform::speech::SpeechJob job) const = 0;
  // Where the speaker labels' models install from.
  virtual SettingsCards::ModelManifest diarizationManifest() const = 0;
  // The user's set for a job (empty: the chain's own order), and a folder of the user's to
  // install it from (for the speaker labels, converted models), which the environment asks for.
  virtual void chooseSpeechModel(platform::speech::SpeechJob job, const std::string& set) = 0;
  virtual void chooseSpeechModelFolder(platform::speech::SpeechJob job) = 0;
  // Fetches what the job needs now (「モデルをダウンロード」).
  virtual void installSpeechModel(platform::speech::SpeechJob job) = 0;
  // A model-hub token kept in the keyring; HF_TOKEN in the environment wins over it.
  virtual bool hubTokenKept() const = 0;
  virtual void keepHubToken(const std::string& token) = 0;

  // Updates.
  virtual bool canCheckForUpdates() const = 0;
  virtual std::optional<std::string> pendingUpdateVersion() const = 0;
  virtual void checkForUpdates() = 0;
  virtual std::optional<std::string> shortVersion() const = 0;
  virtual std::optional<std::string> buildVersion() const = 0;

  // Shell.
  virtual bool hotkeyRegistrationFailed() const = 0;
  virtual void applyHotkeyPreference() = 0;
  virtual void refreshDockPolicy() = 0;
  virtual bool loginItemEnabled() const = 0;
  // Registers or unregisters the login item; a failure is dropped.
  virtual void setLaunchAtLogin(bool enabled) = 0;
  virtual void openSetupWindow() = 0;

  // Permissions and the notification centre.
  virtual int micAuthorizationStatus() const = 0;
  virtual QCoro::Task<SettingsCards::NotificationStatus> notificationStatus() = 0;
  // Asks for alerts and sounds; the answer and any error are ignored.
  virtual QCoro::Task<void> requestNotificationAuthorization() = 0;
  // One of the system-settings addresses of the permission rows.
  virtual void openSystemSettings(const std::string& address) = 0;

  // Storage.
  virtual std::filesystem::path recordingsFolder() const = 0;
  virtual void revealRecordingsFolder() = 0;
  // Runs off the main thread and resumes on it.
  virtual QCoro::Task<StorageUsage> measureStorage() = 0;

  // What the screen makes for itself each time it is built.
  virtual DeviceTestController::Dependencies deviceTestDependencies() = 0;
  virtual std::unique_ptr<DiagnosticsExportController> makeDiagnosticsExport() = 0;
  virtual void exportDiagnostics(DiagnosticsExportController& controller, bool includeTranscripts) = 0;
  virtual std::unique_ptr<RecordingCleanupSheet> makeCleanupSheet() = 0;

 Q_SIGNALS:
  // Anything above changed.
  void changed();
  // One job of the speech models changed: its status or its folder's problem.
  void speechJobChanged(platform::speech::SpeechJob job);
  // The application became active again.
  void applicationActivated();
};

}  // namespace ostrel
