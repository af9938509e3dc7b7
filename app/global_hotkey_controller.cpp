/*
 * Turns presses of one grabbed key into starting or stopping a recording, depending on the
 * recorder's phase when the press is handled. Applying the preference grabs or releases the key; a
 * press then spawns a coroutine that awaits the recorder and gives feedback by sound or
 * notification. One in-flight flag covers both directions: it is set before the coroutine is
 * spawned and cleared at its end, so presses in between only beep.
 */
#include "app/global_hotkey_controller.h"

#include <cstdlib>

#include "platform/qt/observable.h"
#include "platform/qt/task_handle.h"
#include "platform/x11/hot_key_grabber.h"

namespace ostrel {

bool isRunningUnderTests() { return std::getenv("XCTestConfigurationFilePath") != nullptr; }

GlobalHotkeyController::GlobalHotkeyController(platform::x11::HotKeyGrabber& grabber,
                                               platform::audio::SoundPlayer& sounds,
                                               platform::notify::NotificationCenter& notifications, QObject* parent)
    : QObject(parent), grabber_(grabber), sounds_(sounds), notifications_(notifications) {
  // The layer delivers presses on the main thread; each is answered in a turn of its own.
  connect(&grabber_, &platform::x11::HotKeyGrabber::pressed, this, &GlobalHotkeyController::handleHotKey,
          Qt::QueuedConnection);
}

void GlobalHotkeyController::setRegistrationFailed(bool failed) {
  platform::assignIfChanged(this, registrationFailed_, failed, &GlobalHotkeyController::registrationFailedChanged);
}

void GlobalHotkeyController::applyPreference(const platform::DefaultsStore& defaults) {
  // Under tests the key is not grabbed, whatever the preference says, and an earlier failure is
  // cleared.
  if (isRunningUnderTests()) {
    setRegistrationFailed(false);
    return;
  }
  if (defaults.boolForKey(kEnabledKey)) {
    registerHotKey();
    return;
  }
  unregisterHotKey();
  setRegistrationFailed(false);
}

void GlobalHotkeyController::registerHotKey() {
  // A failed grab leaves `registered_` false, so applying the preference again retries it; after a
  // success, repeated calls stop here.
  if (registered_) return;
  if (grabber_.grab()) {
    registered_ = true;
    setRegistrationFailed(false);
    log_.info("RegisterEventHotKey succeeded (Super+Shift+J)");
  } else {
    log_.error("RegisterEventHotKey failed: " + std::to_string(grabber_.lastErrorCode()));
    setRegistrationFailed(true);
  }
}

void GlobalHotkeyController::unregisterHotKey() {
  if (!registered_) return;
  grabber_.ungrab();
  registered_ = false;
}

void GlobalHotkeyController::handleHotKey() {
  QPointer<RecorderControl> recorder = recorder_;
  if (!recorder) return;
  auto phase = recorder->phase();
  if (inFlight_) {
    sounds_.beep();
    return;
  }
  // The phase can still be idle while a start is under way, so both are checked before starting
  // another.
  if (phase == RecorderPhase::idle && !recorder->isStarting()) {
    inFlight_ = true;
    platform::spawn(this, [this, recorder](platform::CancellationToken) -> QCoro::Task<void> {
      auto task = startRecordingFromHotKey(recorder);
      co_await task;
    });
    return;
  }
  if (phase == RecorderPhase::recording) {
    inFlight_ = true;
    platform::spawn(this, [this, recorder](platform::CancellationToken) -> QCoro::Task<void> {
      auto task = stopRecordingFromHotKey(recorder);
      co_await task;
    });
    return;
  }
  // Finalizing, or a start begun elsewhere is still running.
  sounds_.beep();
}

QCoro::Task<void> GlobalHotkeyController::startRecordingFromHotKey(QPointer<RecorderControl> recorder) {
  // Read before the start is awaited, so that the choice below rests on the grant as it was
  // beforehand. If it was false and an actionable request is pending, no failure is posted; if it
  // was true, a start that did not reach recording is posted.
  bool granted = recorder->screenRecordingGranted();
  auto start = recorder->startFromUser();
  co_await start;
  // The recorder may be destroyed during the await; then nothing is reported, but the flag is
  // still cleared.
  if (recorder) {
    if (recorder->phase() == RecorderPhase::recording) {
      sounds_.play("Tink");
    } else if (granted || !recorder->hasActionablePendingStartRequest()) {
      // Without the screen-recording grant the start is parked for the permission flow,
      // which has its own user interface.
      auto error = recorder->lastError();
      std::string message = error && !error->empty() ? *error : "録音を開始できませんでした。";
      platform::spawn(this, [this, message](platform::CancellationToken) -> QCoro::Task<void> {
        auto post = postHotkeyStartFailedNotification(notifications_, message);
        co_await post;
      });
    }
  }
  inFlight_ = false;
}

QCoro::Task<void> GlobalHotkeyController::stopRecordingFromHotKey(QPointer<RecorderControl> recorder) {
  sounds_.play("Pop");
  auto stop = recorder->stop(StopReason::manual);
  co_await stop;
  inFlight_ = false;
}

QCoro::Task<void> postHotkeyStartFailedNotification(platform::notify::NotificationCenter& center,
                                                    std::string message) {
  auto statusTask = center.authorizationStatus();
  auto status = co_await statusTask;
  using platform::notify::AuthorizationStatus;
  // Without authorization the message is dropped here: this path does not ask for permission.
  if (status != AuthorizationStatus::authorized && status != AuthorizationStatus::provisional) co_return;
  platform::notify::NotificationRequest request;
  request.identifier = GlobalHotkeyController::kStartFailedIdentifier;
  request.title = "録音を開始できませんでした";
  request.body = std::move(message);
  request.sound = false;
  auto add = center.add(std::move(request));
  (void)co_await add;
}

}  // namespace ostrel
