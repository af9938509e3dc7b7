#pragma once

#include <gtest/gtest.h>

#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/app_composition.h"
#include "app/app_shell.h"
#include "app/quit_controller.h"
#include "app/tests/app_test_environment.h"
#include "library/model/recording_breadcrumb.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/audio/sound_player.h"
#include "platform/clock/manual_clock.h"
#include "platform/notify/notification_center.h"
#include "platform/permissions/testing/fake_screen_capture_access.h"
#include "platform/secrets/keychain.h"
#include "platform/settings/defaults_store.h"
#include "platform/system/testing/fake_running_apps.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/ui/activation_policy.h"
#include "platform/ui/login_item.h"
#include "platform/ui/status_item_host.h"
#include "platform/x11/hot_key_grabber.h"

// The composed program over a fresh base folder, with the desktop's facilities replaced, and
// the shell over it: the fixtures of the tests that act on the app as a user would.
namespace ostrel {

class AnswerConfirmation : public QuitConfirmation {
 public:
  bool confirmStopAndQuit() override { return answer; }
  bool answer = false;
};

// The whole start-up over a fresh base folder, with the desktop's facilities replaced.
class AppCompositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XCTestConfigurationFilePath", "app-composition", 1);
    resetBaseDirectoryOverrideForTesting();
    configureTestBaseDirectoryIfNeeded();
    base = appBaseDirectory();
  }

  void TearDown() override {
    app.reset();
    platform::testing::runUntilIdle(std::chrono::milliseconds(200));
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    resetBaseDirectoryOverrideForTesting();
    ::unsetenv("XCTestConfigurationFilePath");
  }

  void launch() {
    AppEnvironment environment = testing::testAppEnvironment(clock, defaults, keychain, notifications, sounds,
                                                             grabber, confirmation, screenCapture, base);
    environment.openURL = [this](const QUrl& url) {
      if (openURL) openURL(url);
      return false;
    };
    if (adjustEnvironment) adjustEnvironment(environment);
    auto made = AppComposition::create(std::move(environment));
    ASSERT_TRUE(made.hasValue()) << made.error();
    app = std::move(made).value();
    // The keyring's answer about the stored sign-in belongs to the launch.
    if (waitForKeyring) {
      ASSERT_TRUE(platform::testing::waitUntil([&] { return !app->backendSession().waitingForKeyring(); }));
    }
  }

  std::filesystem::path autostartEntry() const { return base / "autostart" / platform::ui::XdgAutostartLoginItem::kFileName; }

  std::optional<RecordingBreadcrumb> breadcrumb() const { return RecordingBreadcrumbStore::inBaseDirectory().read(); }

  // The record of a recording that an earlier run left, its folder made; written by the caller.
  RecordingMeta leftRecording(const std::string& id, double secondsAgo) const {
    ensureStorageDirectories();
    RecordingMeta meta;
    meta.id = id;
    meta.title = "定例";
    meta.createdAt = clock.date().addingSeconds(-secondsAgo);
    std::filesystem::create_directories(recordingFolderURL(id));
    return meta;
  }

  std::filesystem::path base;
  platform::ManualClock clock;
  platform::DefaultsStore defaults;
  platform::secrets::InMemoryKeychain keychain;
  platform::notify::FakeNotificationCenter notifications;
  platform::audio::RecordingSoundPlayer sounds;
  platform::x11::HotKeyGrabber grabber;
  AnswerConfirmation confirmation;
  std::shared_ptr<platform::permissions::FakeScreenCaptureAccess> screenCapture =
      std::make_shared<platform::permissions::FakeScreenCaptureAccess>();
  // Sees every URL handed to the desktop.
  std::function<void(const QUrl&)> openURL;
  // A test's own facilities, set on the environment before the launch.
  std::function<void(AppEnvironment&)> adjustEnvironment;
  bool waitForKeyring = true;
  std::unique_ptr<AppComposition> app;
};

// The shell over the same start-up, on the offscreen platform.
class AppShellTest : public AppCompositionTest {
 protected:
  void makeShell(std::unique_ptr<platform::ui::StatusItemHost> statusItem = nullptr) {
    launch();
    AppShellDependencies dependencies = app->shellDependencies();
    AppShell::WindowFactories& factories = dependencies.windows;
    auto counting = [this](const std::string& id) {
      return [this, id]() -> QWindow* {
        ++made[id];
        return new QWindow();
      };
    };
    factories.main = counting("main");
    factories.terms = counting("terms");
    factories.screenRecording = counting("screen-recording");
    factories.setup = counting("setup");
    shell = std::make_unique<AppShell>(std::move(dependencies), activation, std::move(statusItem));
  }
  void TearDown() override {
    shell.reset();
    AppCompositionTest::TearDown();
  }

  platform::ui::ActivationPolicy activation;
  std::map<std::string, int> made;
  std::unique_ptr<AppShell> shell;
};

}  // namespace ostrel
