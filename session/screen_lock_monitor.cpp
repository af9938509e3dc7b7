#include "session/screen_lock_monitor.h"

#include <QPointer>

#include "platform/qt/main_executor.h"
#include "platform/qt/observable.h"
#include "platform/system/screen_lock_monitor.h"

namespace ostrel {

ScreenLockMonitor::ScreenLockMonitor(std::unique_ptr<platform::system::ScreenLockMonitor> source, QObject* parent)
    : QObject(parent), source_(source ? std::move(source) : std::make_unique<platform::system::ScreenLockMonitor>()) {
  isLocked_ = source_->isLocked();
  connect(source_.get(), &platform::system::ScreenLockMonitor::lockedChanged, this, [this](bool locked) {
    // A task of its own on the main thread, holding the monitor weakly: a change that
    // arrives while the main thread is busy takes effect when it runs.
    QPointer<ScreenLockMonitor> self(this);
    platform::MainExecutor::post([self, locked] {
      if (self) self->apply(locked);
    });
  });
}

ScreenLockMonitor::~ScreenLockMonitor() = default;

void ScreenLockMonitor::apply(bool locked) { platform::assignIfChanged(this, isLocked_, locked, &ScreenLockMonitor::isLockedChanged); }

}  // namespace ostrel
