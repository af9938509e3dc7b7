/*
 * Connects the updater's signals to the reminder policy and posts a system notification when the
 * policy agrees. Signals are queued as events; each is reduced into reminderState_, and a found
 * event then leads to an announcement attempt. Changes in the recorder lead to the same attempt,
 * which is how an update held back by a recording gets its turn. The last announcement lives both
 * in reminderState_ and in the defaults, so the waiting time survives a restart.
 */
#include "app/updater_controller.h"

#include "app/recorder_control.h"
#include "platform/notify/notification_center.h"
#include "platform/qt/task_handle.h"
#include "platform/settings/defaults_store.h"

namespace ostrel {

using UpdateReminderPolicy::Event;

std::string updateNotificationTitle(const std::string& displayVersion) {
  return "ostrel レコーダー " + displayVersion + " が利用できます";
}

// The four services are held by reference and not owned, so they must outlive this object.
UpdaterController::UpdaterController(platform::update::Updater& updater, platform::DefaultsStore& defaults,
                                     platform::notify::NotificationCenter& notifications, platform::Clock& clock,
                                     QObject* parent)
    : QObject(parent), updater_(updater), defaults_(defaults), notifications_(notifications), clock_(clock) {
  using platform::update::Updater;
  // The stored announcement comes first: callbacks are applied in later turns.
  if (auto build = defaults_.stringForKey(kLastNotifiedBuildKey)) {
    // Both keys are needed: a build without its time is ignored, and the state then starts as if
    // nothing had been announced.
    if (auto at = defaults_.dateForKey(kLastNotifiedAtKey)) {
      auto s = reminderState_;
      s.lastNotified = UpdateReminderPolicy::LastNotified{*build, *at};
      setReminderState(s);
    }
  }
  connect(&updater_, &Updater::willHandle, this, [this](const platform::update::UpdateItem& item, bool userInitiated) {
    post(Event::found({item.displayVersion, item.build}, userInitiated));
  });
  connect(&updater_, &Updater::userChoice, this, [this](int code) {
    // A code without a known choice is dropped and leaves the state as it was.
    if (auto choice = UpdateReminderPolicy::choiceFromCode(code)) post(Event::userChoice(*choice));
  });
  connect(&updater_, &Updater::cycleFinished, this, [this](bool failed) { post(Event::cycleFinished(failed)); });
  connect(&updater_, &Updater::notFound, this, [this] { post(Event::notFound()); });
  connect(&updater_, &Updater::userAttention, this, [this] {
    QMetaObject::invokeMethod(
        this, [this] { notifications_.removeDeliveredNotifications({kNotificationID}); }, Qt::QueuedConnection);
  });
  connect(&updater_, &Updater::canCheckForUpdatesChanged, this, [this](bool value) {
    QMetaObject::invokeMethod(this, [this, value] { setCanCheck(value); }, Qt::QueuedConnection);
  });
  // The starting value takes the same queued route as later changes, so canCheckForUpdates() is
  // still false when the constructor returns.
  bool initial = updater_.canCheckForUpdates();
  QMetaObject::invokeMethod(this, [this, initial] { setCanCheck(initial); }, Qt::QueuedConnection);
}

void UpdaterController::post(Event event) {
  QMetaObject::invokeMethod(this, [this, event] { handle(event); }, Qt::QueuedConnection);
}

void UpdaterController::setCanCheck(bool value) {
  if (canCheckForUpdates_ == value) return;
  canCheckForUpdates_ = value;
  Q_EMIT canCheckForUpdatesChanged();
}

void UpdaterController::setReminderState(UpdateReminderPolicy::State state) {
  if (reminderState_ == state) return;
  reminderState_ = std::move(state);
  Q_EMIT reminderStateChanged();
}

void UpdaterController::handle(const Event& event) {
  // Reduce first: maybeNotify reads the pending update and its eligibility from reminderState_,
  // not from the event.
  setReminderState(UpdateReminderPolicy::reduce(reminderState_, event));
  if (event.kind == Event::Kind::found) maybeNotify();
}

void UpdaterController::maybeNotify() {
  // One reading of the clock serves the decision, the state and the defaults, so they cannot
  // disagree.
  platform::Date now = clock_.date();
  if (!UpdateReminderPolicy::shouldNotify(reminderState_, isBusy_(), now)) return;
  if (!reminderState_.pending) return;
  std::string displayVersion = reminderState_.pending->displayVersion;
  std::string build = reminderState_.pending->build;
  QPointer<platform::notify::NotificationCenter> center(&notifications_);
  platform::spawn(this, [center, displayVersion](platform::CancellationToken) -> QCoro::Task<void> {
    if (!center) co_return;
    auto statusTask = center->authorizationStatus();
    auto status = co_await statusTask;
    using platform::notify::AuthorizationStatus;
    // The center may have gone away while the status was awaited, so the pointer is tested again
    // before use.
    if (!center || (status != AuthorizationStatus::authorized && status != AuthorizationStatus::provisional)) co_return;
    platform::notify::NotificationRequest request;
    request.identifier = kNotificationID;
    request.title = updateNotificationTitle(displayVersion);
    request.body = "クリックして内容を確認し、アップデートしてください。";
    request.categoryIdentifier = kCategory;
    auto addTask = center->add(std::move(request));
    co_await addTask;
  });
  // Recorded whether or not the notification is finally delivered.
  setReminderState(UpdateReminderPolicy::reduce(reminderState_, Event::notified(now)));
  // Written in the same turn as the decision, without waiting for the task, so a second call
  // shortly after finds this build already recorded.
  defaults_.setString(kLastNotifiedBuildKey, build);
  defaults_.setDate(kLastNotifiedAtKey, now);
}

void UpdaterController::observeBusy(RecorderControl* recorder) {
  QPointer<RecorderControl> weak(recorder);
  setIsBusy([weak] {
    // A null or destroyed recorder counts as not busy and does not block announcements.
    if (!weak) return false;
    return weak->phase() != RecorderPhase::idle || weak->isStarting();
  });
  if (!recorder) return;
  // Queued, so the check runs after the code that emitted the signal has returned. Changes into a
  // busy phase also get here and are turned down by shouldNotify.
  auto again = [this] { QMetaObject::invokeMethod(this, [this] { maybeNotify(); }, Qt::QueuedConnection); };
  connect(recorder, &RecorderControl::phaseChanged, this, again);
  connect(recorder, &RecorderControl::isStartingChanged, this, again);
}

}  // namespace ostrel
