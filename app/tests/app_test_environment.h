/*
 * Builds the AppEnvironment that tests pass to AppComposition::create. Most facilities are stored
 * as plain pointers to the caller's objects, so these must outlive whatever uses the environment.
 * The result is returned by value, and a test can still set further fields, such as speechEngines,
 * before creating the app.
 */
#pragma once

#include <filesystem>
#include <memory>

#include "app/app_composition.h"
#include "platform/permissions/screen_capture_access.h"
#include "platform/system/testing/fake_running_apps.h"
#include "platform/ui/login_item.h"

namespace ostrel::testing {

// What the composed-app tests launch with: the desktop's facilities replaced by the given
// fakes, no caption port, an autostart entry under `base`.
inline AppEnvironment testAppEnvironment(platform::Clock& clock, platform::DefaultsStore& defaults,
                                         platform::secrets::Keychain& keychain,
                                         platform::notify::NotificationCenter& notifications,
                                         platform::audio::SoundPlayer& sounds, platform::x11::HotKeyGrabber& grabber,
                                         QuitConfirmation& confirmation,
                                         std::shared_ptr<platform::permissions::ScreenCaptureAccess> screenCapture,
                                         const std::filesystem::path& base) {
  AppEnvironment environment;
  environment.clock = &clock;
  environment.defaults = &defaults;
  environment.keychain = &keychain;
  environment.notifications = &notifications;
  environment.sounds = &sounds;
  environment.hotKeyGrabber = &grabber;
  environment.quitConfirmation = &confirmation;
  // Reports every URL as not opened and starts no browser.
  environment.openURL = [](const QUrl&) { return false; };
  environment.screenCapture = std::move(screenCapture);
  environment.captionPort = 0;
  // Gives a default snapshot on each call, so the machine's real microphone use does not affect a
  // test.
  environment.micUsageProbe = [] { return MicUsageSnapshot{}; };
  environment.runningApps = std::make_shared<platform::system::testing::FakeRunningApps>();
  environment.processID = 4242;
  // The autostart folder lies below base, so a test that deletes base removes the entry with it.
  environment.loginItem = std::make_shared<platform::ui::XdgAutostartLoginItem>(
      std::vector<std::string>{"/usr/bin/ostrel-recorder"}, base / "autostart");
  return environment;
}

}  // namespace ostrel::testing
