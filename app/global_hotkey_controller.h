#pragma once

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <string>

#include "app/recorder_control.h"
#include "platform/audio/sound_player.h"
#include "platform/log/logger.h"
#include "platform/notify/notification_center.h"
#include "platform/settings/defaults_store.h"

namespace platform::x11 {
class HotKeyGrabber;
}

namespace ostrel {

// Super+Shift+J from any application: starts a recording when idle, stops it while
// recording; refused presses beep.
class GlobalHotkeyController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool registrationFailed READ registrationFailed NOTIFY registrationFailedChanged)

 public:
  static constexpr const char* kEnabledKey = "enableGlobalHotkey";
  static constexpr const char* kStartFailedIdentifier = "ostrel.hotkey.start-failed";

  GlobalHotkeyController(platform::x11::HotKeyGrabber& grabber, platform::audio::SoundPlayer& sounds,
                         platform::notify::NotificationCenter& notifications, QObject* parent = nullptr);

  void setRecorder(RecorderControl* recorder) { recorder_ = recorder; }

  bool registrationFailed() const { return registrationFailed_; }
  bool isRegistered() const { return registered_; }
  bool inFlight() const { return inFlight_; }

  // Applies "enableGlobalHotkey"; never registers under the test host.
  void applyPreference(const platform::DefaultsStore& defaults);
  void registerHotKey();
  void unregisterHotKey();
  // Answers one press.
  void handleHotKey();

 Q_SIGNALS:
  void registrationFailedChanged();

 private:
  QCoro::Task<void> startRecordingFromHotKey(QPointer<RecorderControl> recorder);
  QCoro::Task<void> stopRecordingFromHotKey(QPointer<RecorderControl> recorder);
  void setRegistrationFailed(bool failed);

  platform::x11::HotKeyGrabber& grabber_;
  platform::audio::SoundPlayer& sounds_;
  platform::notify::NotificationCenter& notifications_;
  QPointer<RecorderControl> recorder_;
  bool registrationFailed_ = false;
  bool registered_ = false;
  bool inFlight_ = false;
  platform::log::Logger log_{"GlobalHotkey"};
};

// Tells the user that a start from the hot key failed, when notifications are allowed.
QCoro::Task<void> postHotkeyStartFailedNotification(platform::notify::NotificationCenter& center, std::string message);

// The test host's marker variable is set.
bool isRunningUnderTests();

}  // namespace ostrel
