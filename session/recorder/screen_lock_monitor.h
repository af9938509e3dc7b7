#pragma once

#include <QObject>

#include <memory>

#include "platform/system/screen_lock_monitor.h"

namespace ostrel {

// Whether the user's screen is locked, for the auto-stop monitor and the next-event
// store. One instance for the life of the application; main thread.
class ScreenLockMonitor : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)

 public:
  // Takes the state of the given source at creation. Without one it makes the system's,
  // which reads the session on a worker: unlocked until that reading is in.
  explicit ScreenLockMonitor(std::unique_ptr<platform::system::ScreenLockMonitor> source = nullptr,
                             QObject* parent = nullptr);
  ~ScreenLockMonitor() override;

  bool isLocked() const { return isLocked_; }

 Q_SIGNALS:
  void isLockedChanged();

 private:
  void attach(std::unique_ptr<platform::system::ScreenLockMonitor> source);
  void apply(bool locked);

  std::unique_ptr<platform::system::ScreenLockMonitor> source_;
  bool isLocked_ = false;
};

}  // namespace ostrel
