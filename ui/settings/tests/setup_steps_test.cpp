#include <gtest/gtest.h>

#include "platform/audio/testing/fake_input_engine.h"
#include "platform/clock/manual_clock.h"
#include "platform/concurrency/serial_executor.h"
#include "platform/permissions/testing/fake_capture_authorization.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/onboarding_state.h"
#include "ui/settings/screen_recording_permission.h"
#include "ui/settings/settings_catalog.h"
#include "ui/settings/setup_steps.h"
#include "ui/settings/testing/fake_setup_environment.h"
#include "ui/setup_window_model.h"

namespace ostrel {
namespace {

using SettingsCards::MicAuthorization;
using SettingsCards::SignIn;
using SettingsCards::SystemAudioTestResult;
using Tone = StatusBadge::Tone;

TEST(SetupStepRules, PermissionRowsBadgesAndNotes) {
  EXPECT_EQ(SetupSteps::micBadge(MicAuthorization::notDetermined).tone, Tone::warning);
  EXPECT_EQ(SetupSteps::micBadge(MicAuthorization::notDetermined).text, "未確認");
  EXPECT_EQ(SetupSteps::micBadge(MicAuthorization::restricted).text, "未許可");
  EXPECT_EQ(SetupSteps::micBadge(MicAuthorization::authorized).tone, Tone::active);
  EXPECT_EQ(SetupSteps::micNote(MicAuthorization::notDetermined), (SetupSteps::Note{"自分の声の録音に必要です（必須）。", "", ""}));
  EXPECT_EQ(SetupSteps::micNote(MicAuthorization::denied).action, "openMicrophoneSettings");

  EXPECT_EQ(SetupSteps::systemAudioBadge(true, SystemAudioTestResult::failed)->showsProgress, true);
  EXPECT_EQ(SetupSteps::systemAudioBadge(false, SystemAudioTestResult::none), std::nullopt);
  EXPECT_EQ(SetupSteps::systemAudioNote(SystemAudioTestResult::failed, false),
            (SetupSteps::Note{"画面収録が未許可のため、システム音声を取得できません。下の「画面収録」を許可してください。",
                              "fixScreenRecording", "許可の手順を見る"}));
  EXPECT_EQ(SetupSteps::systemAudioNote(SystemAudioTestResult::failed, true).action, "openSystemAudioSettings");
  EXPECT_EQ(SetupSteps::systemAudioNote(SystemAudioTestResult::ok, false).action, "");
  EXPECT_EQ(SetupSteps::screenRecordingNotes(true).size(), 1u);
  EXPECT_EQ(SetupSteps::screenRecordingNotes(false).size(), 2u);
  EXPECT_EQ(SetupSteps::micButtonTitle(false), "許可してテスト");

  // A provisional sign-in shows the badge alone; the offer needs the pending flag.
  EXPECT_EQ(SetupSteps::signInStep(SignIn::signedIn, "", true), (SetupSteps::SignInStep{SignIn::signedIn, "", true}));
  EXPECT_FALSE(SetupSteps::signInStep(SignIn::signedIn, "a@x.jp", false).offerVisible);
  EXPECT_FALSE(SetupSteps::signInStep(SignIn::signingIn, "", true).offerVisible);
}

class SetupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::pumpPostedEvents(clock); }
  void settle() { platform::testing::runUntilIdle(); }

  platform::ManualClock clock;
  struct ImmediateQueue final : platform::SerialExecutor {
    void post(std::function<void()> job) override { job(); }
  } queue;
  platform::DefaultsStore defaults;
  OnboardingState onboarding{defaults};
  SetupWindowModel setup{onboarding};
  testing::FakeSetupEnvironment environment{clock, queue};
  SetupStepsModel steps{setup, environment, defaults};
};

TEST_F(SetupWindowTest, TestsStopOnEveryStepChangeAndWhenTheWindowGoes) {
  setup.shown();
  setup.advance();  // permissions
  steps.toggleMicTest();
  settle();
  ASSERT_TRUE(steps.deviceTest().micTestActive());
  EXPECT_EQ(steps.permissionsStep().value("micButtonTitle").toString(), "テストを停止");
  setup.advance();  // sign-in
  settle();
  EXPECT_FALSE(steps.deviceTest().micTestActive());

  setup.goBack();
  steps.toggleMicTest();
  settle();
  ASSERT_TRUE(steps.deviceTest().micTestActive());
  setup.hidden();
  settle();
  EXPECT_FALSE(steps.deviceTest().micTestActive());
  // Closing before the end writes no completion; reopening starts at welcome.
  EXPECT_EQ(defaults.integerForKey(SetupWindowModel::kCompletedVersionKey), 0);
  setup.shown();
  EXPECT_EQ(setup.step(), 0);

  // A recording blocks the tests; finalizing does not.
  environment.phaseValue = RecorderPhase::recording;
  steps.toggleMicTest();
  settle();
  EXPECT_FALSE(steps.deviceTest().micTestActive());
  environment.phaseValue = RecorderPhase::finalizing;
  steps.toggleMicTest();
  settle();
  EXPECT_TRUE(steps.deviceTest().micTestActive());
  steps.deviceTest().stopAllTests();
  settle();
}

TEST_F(SetupWindowTest, CompletionRegistersTheLoginItemOnlyWhenAskedAndAlwaysCompletes) {
  int registrations = 0;
  int completions = 0;
  // The registration fails; nothing of it reaches the completion.
  setup.setRegisterLoginItem([&] { ++registrations; });
  QObject::connect(&setup, &SetupWindowModel::completed, [&] { ++completions; });
  setup.shown();
  for (int i = 0; i < 4; ++i) setup.advance();
  setup.advance();
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(defaults.integerForKey(SetupWindowModel::kCompletedVersionKey), 1);

  // Again with the switch off: nothing registered or unregistered, the mark written again.
  defaults.setInteger(SetupWindowModel::kCompletedVersionKey, 0);
  setup.shown();
  EXPECT_TRUE(setup.launchAtLogin());
  for (int i = 0; i < 4; ++i) setup.advance();
  setup.setLaunchAtLogin(false);
  setup.advance();
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(defaults.integerForKey(SetupWindowModel::kCompletedVersionKey), 1);
  // A new showing starts with the switch on again.
  setup.shown();
  EXPECT_TRUE(setup.launchAtLogin());
}

TEST_F(SetupWindowTest, TheAutomationOfferWritesThreeKeysOrNone) {
  for (const char* key : {SettingsKeys::autoStopWhenAway, SettingsKeys::autoOpenMeet, SettingsKeys::autoStartOnMeet})
    defaults.setBool(key, false);
  EXPECT_TRUE(steps.signInStep().value("offerVisible").toBool());
  steps.postponeMeetingAutomation();
  EXPECT_EQ(environment.pendingClears, 1);
  EXPECT_FALSE(steps.signInStep().value("offerVisible").toBool());
  for (const char* key : {SettingsKeys::autoStopWhenAway, SettingsKeys::autoOpenMeet, SettingsKeys::autoStartOnMeet})
    EXPECT_FALSE(defaults.boolForKey(key)) << key;
  EXPECT_EQ(environment.screenRequests, 0);

  environment.pending = true;
  steps.enableMeetingAutomation();
  for (const char* key : {SettingsKeys::autoStopWhenAway, SettingsKeys::autoOpenMeet, SettingsKeys::autoStartOnMeet})
    EXPECT_TRUE(defaults.boolForKey(key)) << key;
  EXPECT_EQ(environment.screenRequests, 1);
  EXPECT_EQ(environment.pendingClears, 2);
}

class FakePermissionEnvironment : public ScreenRecordingPermissionEnvironment {
 public:
  bool granted = false;
  bool ineffective = false;
  bool preflight = false;
  bool actionable = true;
  int clears = 0;
  int micOnlyStarts = 0;
  std::optional<std::string> displayName;

  bool permissionGranted() const override { return granted; }
  void setPermissionGranted(bool value) override {
    granted = value;
    Q_EMIT changed();
  }
  bool screenRecordingIneffective() const override { return ineffective; }
  bool preflightScreenCaptureAccess() const override { return preflight; }
  bool hasActionablePendingStartRequest() const override { return actionable; }
  void clearPendingStartRequest() override { ++clears; }
  void startPendingRecordingMicOnly() override { ++micOnlyStarts; }
  void openSettings() override {}
  void revealBundle() override {}
  std::optional<std::string> bundleDisplayName() const override { return displayName; }
  std::string bundlePath() const override { return "/opt/ostrel/Ostrel Recorder.app"; }
};

TEST(ScreenRecordingPermission, StatusBadgesAndTheHeldStart) {
  using S = ScreenRecordingPermissionStatus;
  EXPECT_EQ(ScreenRecordingPermissionModel::statusOf(true, false), S::granted);
  EXPECT_EQ(ScreenRecordingPermissionModel::statusOf(true, true), S::grantedButIneffective);
  EXPECT_EQ(ScreenRecordingPermissionModel::statusOf(false, true), S::denied);
  EXPECT_EQ(ScreenRecordingPermissionModel::badgeOf(S::grantedButIneffective).text, "要再起動");
  EXPECT_EQ(ScreenRecordingPermissionModel::badgeOf(S::denied).tone, Tone::warning);
  EXPECT_EQ(ScreenRecordingPermissionModel::applicationName(std::nullopt, "/opt/ostrel/Ostrel Recorder.app"),
            "Ostrel Recorder");
  EXPECT_EQ(ScreenRecordingPermissionModel::applicationName("ostrel レコーダー", "/x.app"), "ostrel レコーダー");

  FakePermissionEnvironment env;
  ScreenRecordingPermissionModel sheet(env);
  sheet.shown();  // the preflight agrees: nothing written, nothing dropped
  EXPECT_EQ(env.clears, 0);
  EXPECT_TRUE(sheet.micOnlyRowVisible());
  EXPECT_EQ(sheet.enableStep().toStdString(), "2. 一覧の「Ostrel Recorder」をオンにする");
  sheet.startMicOnly();
  EXPECT_EQ(env.micOnlyStarts, 1);
  env.actionable = false;
  EXPECT_FALSE(sheet.micOnlyEnabled());
  sheet.startMicOnly();
  EXPECT_EQ(env.micOnlyStarts, 1);

  // Granted in the system settings, then "再確認": the status change and the button both drop it.
  env.preflight = true;
  sheet.recheck();
  EXPECT_EQ(sheet.status(), S::granted);
  EXPECT_EQ(env.clears, 2);
  EXPECT_FALSE(sheet.micOnlyRowVisible());
  // Granted but not effective: the hint shows and nothing is dropped by the re-check.
  env.ineffective = true;
  Q_EMIT env.changed();
  EXPECT_TRUE(sheet.ineffective());
  sheet.recheck();
  EXPECT_EQ(env.clears, 2);
  sheet.hidden();
  EXPECT_EQ(env.clears, 3);
}

}  // namespace
}  // namespace ostrel
