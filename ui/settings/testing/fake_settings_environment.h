/*
 * Stands in for the settings screen's environment in tests: queries mostly answer from public
 * fields a test sets, and commands record their calls in counters or vectors, or do nothing.
 * Writing a field tells nobody, so a test calls notify, or setJob for a speech job, to emit the
 * signal the screen listens to. A storage measurement can be made to wait on the clock given at
 * construction, so a test that advances that clock decides when the result arrives.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/export/diagnostics_export_controller.h"
#include "platform/audio/testing/fake_input_engine.h"
#include "platform/qt/awaitables.h"
#include "platform/ui/login_item.h"
#include "platform/permissions/testing/fake_capture_authorization.h"
#include "ui/settings/recording_cleanup_sheet.h"
#include "ui/settings/settings_environment.h"

namespace ostrel::testing {

// The settings screen's surroundings as plain fields; calls are counted.
class FakeSettingsEnvironment : public SettingsEnvironment {
 public:
  // The script is built from the clock parameter because clock_ is declared last and is not yet
  // bound when mic is initialised. The clock is held by reference and must outlive this object.
  FakeSettingsEnvironment(platform::Clock& clock, platform::SerialExecutor& audioQueue)
      : mic(std::make_shared<platform::audio::FakeInputEngine::Script>(clock, audioQueue)), clock_(clock) {}

  RecorderPhase phaseValue = RecorderPhase::idle;
  bool starting = false;
  std::optional<std::string> backendLabel;
  SettingsCards::SignIn signIn_ = SettingsCards::SignIn::signedOut;
  std::string email_;
  bool keyringWaiting = false;
  std::optional<std::string> activityBlocked;
  std::optional<std::string> backfillStatus;
  bool backfillResumable = false;
  bool granted = true;
  bool ineffective = false;
  SettingsCards::ModelManifest diarizationSource;
  // Each job's status and its folder's problem; setJob tells the screen of a change.
  std::map<platform::speech::SpeechJob, SpeechJobStatus> speech;
  std::map<platform::speech::SpeechJob, std::string> folderProblems;
  // One entry per choice, in call order. A choice is not written back into speech, so a test that
  // wants the screen to show it must also call setJob.
  std::vector<std::pair<platform::speech::SpeechJob, std::string>> chosen;
  std::vector<platform::speech::SpeechJob> folderAsked;
  std::vector<platform::speech::SpeechJob> installed;
  std::string hubToken;
  bool canCheck = true;
  std::optional<std::string> pendingVersion;
  bool hotkeyFailed = false;
  bool loginItem = false;
  // When set, a launch-at-login request is still recorded but loginItem keeps its old value. It
  // has no effect while loginItemBackend is set.
  bool loginItemFails = false;
  // A real login item in place of the two fields above.
  platform::ui::LoginItem* loginItemBackend = nullptr;
  int micStatus = 3;
  SettingsCards::NotificationStatus notification = SettingsCards::NotificationStatus::notDetermined;
  // What notification becomes once authorization is requested, so a test settles the user's answer
  // in advance.
  SettingsCards::NotificationStatus notificationAfterRequest = SettingsCards::NotificationStatus::authorized;
  StorageUsage storage{1000, 2};
  // How long a measurement runs on the clock; zero answers at once.
  platform::Nanos measureTakes{0};
  // While this is empty, makeCleanupSheet returns null, so a test that opens the sheet has to set
  // it first.
  std::function<std::unique_ptr<RecordingCleanupSheet>()> cleanupFactory;

  std::vector<bool> launchAtLoginCalls;
  std::vector<std::string> openedAddresses;
  std::vector<std::string> resumeReasons;
  int dockRefreshes = 0;
  int hotkeyApplies = 0;
  int fixes = 0;
  int updateChecks = 0;
  int measurements = 0;
  int notificationRequests = 0;

  std::shared_ptr<platform::audio::FakeInputEngine::Script> mic;
  // One object for the fake's whole life: each set of device-test dependencies shares it, and a
  // test can steer it from here.
  std::shared_ptr<platform::permissions::FakeCaptureAuthorization> authorization =
      std::make_shared<platform::permissions::FakeCaptureAuthorization>();

  void notify() { Q_EMIT changed(); }
  // The status is stored before the signal because SpeechJobRows::update reads it back through
  // speechJob while handling that signal.
  void setJob(platform::speech::SpeechJob job, SpeechJobStatus status) {
    speech[job] = std::move(status);
    Q_EMIT speechJobChanged(job);
  }

  RecorderPhase phase() const override { return phaseValue; }
  bool isStarting() const override { return starting; }
  std::optional<std::string> systemAudioBackendLabel() const override { return backendLabel; }
  SettingsCards::SignIn signInState() const override { return signIn_; }
  std::string email() const override { return email_; }
  void signIn() override {}
  void cancelSignIn() override {}
  void signOut() override {}
  bool waitingForKeyring() const override { return keyringWaiting; }
  std::optional<std::string> activityLogBlockedText() const override { return activityBlocked; }
  std::optional<std::string> backfillStatusText() const override { return backfillStatus; }
  bool backfillCanResume() const override { return backfillResumable; }
  void resumeBackfill(const std::string& reason) override { resumeReasons.push_back(reason); }
  bool screenRecordingGranted() const override { return granted; }
  bool screenRecordingIneffective() const override { return ineffective; }
  std::optional<platform::Date> activityUploadLastSuccess() const override { return std::nullopt; }
  std::optional<std::string> activityUploadFailureMessage() const override { return std::nullopt; }
  void fixScreenRecordingPermission() override { ++fixes; }
  // The result is a reference, so a job without an entry needs an object that outlives the call,
  // hence the static default. A reference to a map entry stays valid when other jobs are added,
  // but a later setJob for the same job changes the object it refers to.
  const SpeechJobStatus& speechJob(platform::speech::SpeechJob job) const override {
    static const SpeechJobStatus none;
    const auto found = speech.find(job);
    return found == speech.end() ? none : found->second;
  }
  std::string speechJobFolderProblem(platform::speech::SpeechJob job) const override {
    const auto found = folderProblems.find(job);
    return found == folderProblems.end() ? std::string() : found->second;
  }
  SettingsCards::ModelManifest diarizationManifest() const override { return diarizationSource; }
  void chooseSpeechModel(platform::speech::SpeechJob job, const std::string& set) override { chosen.emplace_back(job, set); }
  void chooseSpeechModelFolder(platform::speech::SpeechJob job) override { folderAsked.push_back(job); }
  void installSpeechModel(platform::speech::SpeechJob job) override { installed.push_back(job); }
  // Derived from the token itself, so keeping an empty token counts as keeping none.
  bool hubTokenKept() const override { return !hubToken.empty(); }
  void keepHubToken(const std::string& token) override { hubToken = token; }
  bool canCheckForUpdates() const override { return canCheck; }
  std::optional<std::string> pendingUpdateVersion() const override { return pendingVersion; }
  void checkForUpdates() override { ++updateChecks; }
  std::optional<std::string> shortVersion() const override { return "1.4.0"; }
  std::optional<std::string> buildVersion() const override { return "212"; }
  bool hotkeyRegistrationFailed() const override { return hotkeyFailed; }
  void applyHotkeyPreference() override { ++hotkeyApplies; }
  void refreshDockPolicy() override { ++dockRefreshes; }
  bool loginItemEnabled() const override { return loginItemBackend ? loginItemBackend->isEnabled() : loginItem; }
  // The request is recorded first, whichever path follows. With a real login item its result is
  // discarded here, and loginItemEnabled asks that item for the state instead of reading
  // loginItem.
  void setLaunchAtLogin(bool enabled) override {
    launchAtLoginCalls.push_back(enabled);
    if (loginItemBackend) {
      (void)(enabled ? loginItemBackend->registerItem() : loginItemBackend->unregisterItem());
      return;
    }
    if (!loginItemFails) loginItem = enabled;
  }
  void openSetupWindow() override {}
  int micAuthorizationStatus() const override { return micStatus; }
  QCoro::Task<SettingsCards::NotificationStatus> notificationStatus() override { co_return notification; }
  // Completes without waiting, so a notificationStatus call made afterwards already gives the new
  // value.
  QCoro::Task<void> requestNotificationAuthorization() override {
    ++notificationRequests;
    notification = notificationAfterRequest;
    co_return;
  }
  void openSystemSettings(const std::string& address) override { openedAddresses.push_back(address); }
  std::filesystem::path recordingsFolder() const override { return "/srv/recordings"; }
  void revealRecordingsFolder() override {}
  QCoro::Task<StorageUsage> measureStorage() override {
    // Counted at the start, so a measurement still waiting on the clock is included.
    ++measurements;
    // A zero duration skips the wait altogether, so no clock advance is needed to get the answer.
    if (measureTakes.count() > 0) {
      auto waiting = platform::sleep(clock_, platform::ClockKind::uptime, measureTakes);
      co_await waiting;
    }
    // Read after the wait: if a test changes storage while a measurement is under way, that
    // measurement returns the new figures.
    co_return storage;
  }
  DeviceTestController::Dependencies deviceTestDependencies() override {
    // Only the clock, the authorization and the microphone engine are filled in; the other
    // dependencies keep their defaults.
    DeviceTestController::Dependencies d;
    d.clock = &clock_;
    d.authorization = authorization;
    d.makeMicEngine = platform::audio::FakeInputEngine::factory(mic);
    return d;
  }
  std::unique_ptr<DiagnosticsExportController> makeDiagnosticsExport() override { return nullptr; }
  void exportDiagnostics(DiagnosticsExportController&, bool) override {}
  std::unique_ptr<RecordingCleanupSheet> makeCleanupSheet() override {
    return cleanupFactory ? cleanupFactory() : nullptr;
  }

 private:
  platform::Clock& clock_;
};

}  // namespace ostrel::testing
