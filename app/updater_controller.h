#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include "app/update_reminder_policy.h"
#include "platform/clock/clock.h"
#include "platform/update/updater.h"

namespace platform {
class DefaultsStore;
}
namespace platform::notify {
class NotificationCenter;
}

namespace ostrel {

class RecorderControl;

// Turns the update framework's callbacks into reminder events, announces an available
// update with our own notification when the policy allows, and keeps the last announcement
// in the user defaults.
class UpdaterController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

 public:
  static constexpr const char* kLastNotifiedBuildKey = "updateReminder.lastNotifiedBuild";
  static constexpr const char* kLastNotifiedAtKey = "updateReminder.lastNotifiedAt";
  static constexpr const char* kNotificationID = "ostrel.update.available";
  static constexpr const char* kCategory = "OSTREL_UPDATE";

  UpdaterController(platform::update::Updater& updater, platform::DefaultsStore& defaults,
                    platform::notify::NotificationCenter& notifications, platform::Clock& clock,
                    QObject* parent = nullptr);

  platform::update::Updater& updater() const { return updater_; }
  bool canCheckForUpdates() const { return canCheckForUpdates_; }
  const UpdateReminderPolicy::State& reminderState() const { return reminderState_; }
  void setIsBusy(std::function<bool()> isBusy) { isBusy_ = std::move(isBusy); }
  // Every change of the recorder's phase or starting flag asks once more; an update found
  // during a recording is announced once the recorder is idle.
  void observeBusy(RecorderControl* recorder);

  void handle(const UpdateReminderPolicy::Event& event);
  void maybeNotify();

 Q_SIGNALS:
  void canCheckForUpdatesChanged();
  void reminderStateChanged();

 private:
  void setReminderState(UpdateReminderPolicy::State state);
  void setCanCheck(bool value);
  // Callbacks may come from any thread: each becomes a main-thread turn of its own.
  void post(UpdateReminderPolicy::Event event);

  platform::update::Updater& updater_;
  platform::DefaultsStore& defaults_;
  platform::notify::NotificationCenter& notifications_;
  platform::Clock& clock_;
  bool canCheckForUpdates_ = false;
  UpdateReminderPolicy::State reminderState_;
  std::function<bool()> isBusy_ = [] { return false; };
};

// The notification's title: "ostrel レコーダー <version> が利用できます".
std::string updateNotificationTitle(const std::string& displayVersion);

}  // namespace ostrel
