#pragma once

#include <QObject>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/device_test_controller.h"
#include "ui/settings/settings_cards.h"
#include "ui/settings/status_badge.h"

namespace platform {
class DefaultsStore;
}

namespace ostrel {

class SetupWindowModel;

// The setup window's permission and sign-in steps, as plain functions of what they read.
namespace SetupSteps {

inline constexpr const char* kMicrophoneSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr const char* kSystemAudioSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture";

// Unlike the settings card, an undecided microphone is a warning here: the step is where
// the user is asked to decide.
StatusBadge micBadge(SettingsCards::MicAuthorization authorization);
std::optional<StatusBadge> systemAudioBadge(bool testActive, SettingsCards::SystemAudioTestResult result);
StatusBadge screenRecordingBadge(bool granted);

struct Note {
  std::string text;
  // "openMicrophoneSettings", "openSystemAudioSettings", "fixScreenRecording" or empty.
  std::string action;
  std::string actionTitle;
  bool operator==(const Note&) const = default;
};
Note micNote(SettingsCards::MicAuthorization authorization);
Note systemAudioNote(SettingsCards::SystemAudioTestResult result, bool screenRecordingGranted);
std::vector<std::string> screenRecordingNotes(bool granted);
std::string micButtonTitle(bool testActive);

struct SignInStep {
  SettingsCards::SignIn layout = SettingsCards::SignIn::signedOut;
  std::string email;  // empty: the badge alone
  bool offerVisible = false;
  bool operator==(const SignInStep&) const = default;
};
SignInStep signInStep(SettingsCards::SignIn state, const std::string& email, bool pendingPostSignInSetup);

}  // namespace SetupSteps

// What the setup window's steps read and call: the recorder's phase, the microphone
// authorisation, the screen-recording permission of the activity log, the backend
// session and the workspace. Main thread.
class SetupEnvironment : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual RecorderPhase phase() const = 0;
  virtual int micAuthorizationStatus() const = 0;
  virtual bool screenRecordingGranted() const = 0;
  virtual void requestScreenRecordingPermission() = 0;
  virtual void fixScreenRecordingPermission() = 0;
  virtual SettingsCards::SignIn signInState() const = 0;
  virtual std::string email() const = 0;
  virtual bool pendingPostSignInSetup() const = 0;
  virtual void clearPendingPostSignInSetup() = 0;
  virtual void signIn() = 0;
  virtual void cancelSignIn() = 0;
  virtual bool waitingForKeyring() const = 0;
  virtual void openSystemSettings(const std::string& address) = 0;
  virtual void openExtensionStore() = 0;
  virtual DeviceTestController::Dependencies deviceTestDependencies() = 0;

 Q_SIGNALS:
  void changed();
};

// The steps of one setup window: a device-test controller per window instance, stopped on
// every step change and when the window goes; the permission rows and the sign-in step
// with its one-click automation offer. Main thread.
class SetupStepsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap permissionsStep READ permissionsStep NOTIFY changed)
  Q_PROPERTY(QVariantMap signInStep READ signInStep NOTIFY changed)

 public:
  SetupStepsModel(SetupWindowModel& setup, SetupEnvironment& environment, platform::DefaultsStore& defaults,
                  QObject* parent = nullptr);
  ~SetupStepsModel() override;

  QVariantMap permissionsStep() const;
  QVariantMap signInStep() const;
  DeviceTestController& deviceTest() const { return *deviceTest_; }

  Q_INVOKABLE void toggleMicTest();
  Q_INVOKABLE void startSystemAudioTest();
  Q_INVOKABLE void noteAction(const QString& action);
  Q_INVOKABLE void signIn();
  Q_INVOKABLE void cancelSignIn();
  Q_INVOKABLE void enableMeetingAutomation();
  Q_INVOKABLE void postponeMeetingAutomation();
  Q_INVOKABLE void openExtensionStore();

 Q_SIGNALS:
  void changed();

 private:
  void makeDeviceTest();
  void windowShown();

  SetupWindowModel& setup_;
  SetupEnvironment& environment_;
  platform::DefaultsStore& defaults_;
  std::unique_ptr<DeviceTestController> deviceTest_;
  bool freshControllerDue_ = false;
};

}  // namespace ostrel
