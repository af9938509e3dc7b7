#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock/manual_clock.h"
#include "platform/concurrency/serial_executor.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/ui/login_item.h"
#include "ui/onboarding_state.h"
#include "ui/setup_window_model.h"
#include "ui/settings/settings_view_model.h"
#include "ui/settings/testing/fake_settings_environment.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using G = SettingsGroup;

class SettingsViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::pumpPostedEvents(clock); }
  void TearDown() override {
    settings.reset();
    platform::testing::runUntilIdle();
  }

  SettingsViewModel& make() {
    settings = std::make_unique<SettingsViewModel>(environment, defaults, clock);
    settings->shown();
    platform::testing::runUntilIdle();
    return *settings;
  }
  static int g(G group) { return static_cast<int>(group); }

  platform::ManualClock clock;
  struct ImmediateQueue final : platform::SerialExecutor {
    void post(std::function<void()> job) override { job(); }
  } queue;
  testing::FakeSettingsEnvironment environment{clock, queue};
  platform::DefaultsStore defaults;
  std::unique_ptr<SettingsViewModel> settings;
};

TEST_F(SettingsViewModelTest, JumpsHoldTheSelectionUntilShortlyAfterTheLastOne) {
  auto& s = make();
  EXPECT_EQ(s.selectedGroup(), G::account);
  s.jumpToGroup(G::permissions);
  EXPECT_EQ(s.jumpSerial(), 1);
  EXPECT_TRUE(s.isProgrammaticScroll());
  // The sections pass under the threshold during the animation: the choice stays.
  s.sectionMoved(g(G::account), -900);
  s.sectionMoved(g(G::recording), -400);
  EXPECT_EQ(s.selectedGroup(), G::permissions);

  clock.advance(300ms);
  s.jumpToGroup(G::display);
  clock.advance(300ms);  // 0.6 s after the first jump, 0.3 s after the second
  s.sectionMoved(g(G::permissions), -100);
  EXPECT_TRUE(s.isProgrammaticScroll());
  EXPECT_EQ(s.selectedGroup(), G::display);
  clock.advance(160ms);
  EXPECT_FALSE(s.isProgrammaticScroll());
  s.sectionMoved(g(G::display), 40);
  EXPECT_EQ(s.selectedGroup(), G::permissions);
  // The end of the page selects the app group whatever its top.
  s.scrolledToBottomChanged(true);
  EXPECT_EQ(s.selectedGroup(), G::app);

  // A jump to the group already selected is still a jump.
  s.jumpToGroup(G::app);
  s.jumpToPermissions();
  s.jumpToPermissions();
  EXPECT_EQ(s.jumpSerial(), 5);
  EXPECT_EQ(s.jumpTarget(), G::permissions);
}

TEST_F(SettingsViewModelTest, LaunchAtLoginCallsTheLoginItemOnChangesOnly) {
  environment.loginItem = true;
  auto& s = make();
  EXPECT_TRUE(s.launchAtLogin());
  EXPECT_TRUE(environment.launchAtLoginCalls.empty());
  s.setLaunchAtLogin(true);
  EXPECT_TRUE(environment.launchAtLoginCalls.empty());
  s.setLaunchAtLogin(false);
  EXPECT_EQ(environment.launchAtLoginCalls, std::vector<bool>{false});

  // A failing registration keeps the switch on until the screen is shown again.
  environment.loginItemFails = true;
  s.setLaunchAtLogin(true);
  EXPECT_TRUE(s.launchAtLogin());
  s.shown();
  EXPECT_FALSE(s.launchAtLogin());
  EXPECT_EQ(environment.launchAtLoginCalls, (std::vector<bool>{false, true, false}));
}

TEST_F(SettingsViewModelTest, TheAutostartEntryFollowsTheSwitch) {
  platform::testing::TemporaryDirectory home;
  platform::ui::XdgAutostartLoginItem item({"/usr/bin/ostrel-recorder"}, home.path() / "autostart");
  environment.loginItemBackend = &item;
  auto& s = make();
  EXPECT_FALSE(s.launchAtLogin());
  s.setLaunchAtLogin(true);
  EXPECT_TRUE(std::filesystem::exists(item.file()));
  s.setLaunchAtLogin(false);
  EXPECT_FALSE(std::filesystem::exists(item.file()));

  // Registered elsewhere (the setup window's completion): the screen reads it when shown.
  platform::DefaultsStore setupDefaults;
  OnboardingState onboarding(setupDefaults);
  SetupWindowModel setup(onboarding);
  setup.setRegisterLoginItem([&item] { (void)item.registerItem(); });
  setup.shown();
  for (int i = 0; i < 5; ++i) setup.advance();
  EXPECT_TRUE(std::filesystem::exists(item.file()));
  s.shown();
  EXPECT_TRUE(s.launchAtLogin());
  // Removed by hand: the switch reads off at the next showing, and nothing is written back.
  std::filesystem::remove(item.file());
  s.shown();
  EXPECT_FALSE(s.launchAtLogin());
  EXPECT_FALSE(std::filesystem::exists(item.file()));
}

TEST_F(SettingsViewModelTest, KeysReadDefaultsAndOnlyTheDockAndHotKeyCallTheShell) {
  auto& s = make();
  EXPECT_EQ(s.keys().value("aecModeRaw").toString(), "auto");
  EXPECT_TRUE(s.keys().value("detectBrowsers").toBool());
  s.setKey("showDockIconAlways", true);  // unchanged
  s.setKey("enableGlobalHotkey", true);
  EXPECT_EQ(environment.dockRefreshes + environment.hotkeyApplies, 0);
  s.setKey("showDockIconAlways", false);
  s.setKey("enableGlobalHotkey", false);
  s.setKey("showRecordingHUD", false);
  EXPECT_EQ(environment.dockRefreshes, 1);
  EXPECT_EQ(environment.hotkeyApplies, 1);
  EXPECT_FALSE(defaults.boolForKey("showRecordingHUD"));
  EXPECT_FALSE(defaults.boolForKey("enableGlobalHotkey"));
  s.setKey("autoStartOnMeet", false);
  EXPECT_FALSE(defaults.boolForKey("autoStartRecordingOnMeet"));

  // The failure text only while the key is on and the registration failed.
  environment.hotkeyFailed = true;
  EXPECT_EQ(s.display().value("hotkeyFailure").toString(), "");
  s.setKey("enableGlobalHotkey", true);
  EXPECT_NE(s.display().value("hotkeyFailure").toString(), "");

  s.setKey("summaryStyleRaw", "weekly");
  EXPECT_EQ(s.summary().value("selectedIndex").toInt(), -1);
  EXPECT_EQ(s.summary().value("preview").toStringList(), QStringList{SettingsCards::kGeneralPreview});
}

TEST_F(SettingsViewModelTest, TestsStopWhenARecordingStartsOrTheScreenGoes) {
  auto& s = make();
  s.toggleMicTest();
  platform::testing::runUntilIdle();
  ASSERT_TRUE(s.deviceTest().micTestActive());
  EXPECT_EQ(s.permissions().value("micTestTitle").toString(), "テストを停止");

  environment.phaseValue = RecorderPhase::recording;
  environment.notify();
  platform::testing::runUntilIdle();
  EXPECT_FALSE(s.deviceTest().micTestActive());
  EXPECT_FALSE(s.permissions().value("micTestEnabled").toBool());
  // The probe refuses a new test while the recording runs.
  s.deviceTest().toggleMicTest();
  platform::testing::runUntilIdle();
  EXPECT_FALSE(s.deviceTest().micTestActive());

  environment.phaseValue = RecorderPhase::finalizing;
  environment.notify();
  s.toggleMicTest();
  platform::testing::runUntilIdle();
  ASSERT_TRUE(s.deviceTest().micTestActive());
  s.hidden();
  platform::testing::runUntilIdle();
  EXPECT_FALSE(s.deviceTest().micTestActive());
}

TEST_F(SettingsViewModelTest, NotificationStatusFollowsRequestsAndReactivation) {
  auto& s = make();
  EXPECT_EQ(s.permissions().value("notificationAction").toString(), "request");
  EXPECT_NE(s.automation().value("notificationWarning").toString(), "");
  s.notificationAction();
  platform::testing::runUntilIdle();
  EXPECT_EQ(environment.notificationRequests, 1);
  EXPECT_EQ(s.notificationStatus(), SettingsCards::NotificationStatus::authorized);
  EXPECT_EQ(s.automation().value("notificationWarning").toString(), "");

  // Changed in the system settings, seen when the application is active again.
  environment.notification = SettingsCards::NotificationStatus::denied;
  Q_EMIT environment.applicationActivated();
  platform::testing::runUntilIdle();
  EXPECT_EQ(s.notificationStatus(), SettingsCards::NotificationStatus::denied);
  s.notificationAction();
  EXPECT_EQ(environment.openedAddresses, std::vector<std::string>{SettingsViewModel::kNotificationSettings});
}

TEST_F(SettingsViewModelTest, UpdateCheckOnlyWhenTheButtonIsEnabled) {
  auto& s = make();
  environment.pendingVersion = "1.5.0";
  environment.starting = true;
  s.checkForUpdates();
  EXPECT_EQ(environment.updateChecks, 0);
  EXPECT_FALSE(s.appCards().value("updateEnabled").toBool());
  environment.starting = false;
  s.checkForUpdates();
  EXPECT_EQ(environment.updateChecks, 1);
  EXPECT_EQ(s.appCards().value("versionText").toString(), "1.4.0 (212)");
}

}  // namespace
}  // namespace ostrel
