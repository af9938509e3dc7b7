/*
 * Stands in for the setup window's environment in tests, answering from public fields and counting
 * the screen-recording requests and the clearing of the pending setup. The defaults describe a
 * signed-in user whose post-sign-in setup is still pending. After altering a field, a test calls
 * notify to emit changed.
 */
#pragma once

#include <memory>
#include <string>

#include "platform/audio/testing/fake_input_engine.h"
#include "platform/permissions/testing/fake_capture_authorization.h"
#include "ui/settings/setup_steps.h"

namespace ostrel::testing {

// The setup window's surroundings as plain fields; calls are counted.
class FakeSetupEnvironment : public SetupEnvironment {
 public:
  // The clock is kept by reference and must outlive this object.
  FakeSetupEnvironment(platform::Clock& clock, platform::SerialExecutor& queue)
      : mic(std::make_shared<platform::audio::FakeInputEngine::Script>(clock, queue)), clock_(clock) {}
  RecorderPhase phaseValue = RecorderPhase::idle;
  bool pending = true;
  SettingsCards::SignIn signIn_ = SettingsCards::SignIn::signedIn;
  std::string email_ = "a@x.jp";
  bool keyringWaiting = false;
  bool screenGranted = true;
  int micStatus = 3;
  int screenRequests = 0;
  int pendingClears = 0;
  std::shared_ptr<platform::audio::FakeInputEngine::Script> mic;

  void notify() { Q_EMIT changed(); }

  RecorderPhase phase() const override { return phaseValue; }
  int micAuthorizationStatus() const override { return micStatus; }
  bool screenRecordingGranted() const override { return screenGranted; }
  void requestScreenRecordingPermission() override { ++screenRequests; }
  void fixScreenRecordingPermission() override {}
  SettingsCards::SignIn signInState() const override { return signIn_; }
  std::string email() const override { return email_; }
  bool pendingPostSignInSetup() const override { return pending; }
  // Besides counting, this drops the flag, so later queries see nothing pending. The counter still
  // tells one clearing from several.
  void clearPendingPostSignInSetup() override {
    ++pendingClears;
    pending = false;
  }
  void signIn() override {}
  void cancelSignIn() override {}
  bool waitingForKeyring() const override { return keyringWaiting; }
  void openSystemSettings(const std::string&) override {}
  void openExtensionStore() override {}
  // The authorization is new on each call, so state set on one does not carry over to the next
  // controller, while the microphone script is shared and stays reachable through mic.
  DeviceTestController::Dependencies deviceTestDependencies() override {
    DeviceTestController::Dependencies d;
    d.clock = &clock_;
    d.authorization = std::make_shared<platform::permissions::FakeCaptureAuthorization>();
    d.makeMicEngine = platform::audio::FakeInputEngine::factory(mic);
    return d;
  }

 private:
  platform::Clock& clock_;
};

}  // namespace ostrel::testing
