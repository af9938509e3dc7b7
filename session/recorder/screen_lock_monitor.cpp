#include "session/recorder/screen_lock_monitor.h"

#include <QPointer>
#include <QThread>

#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/main_executor.h"
#include "platform/qt/observable.h"
#include "platform/qt/task_handle.h"
#include "platform/system/screen_lock_monitor.h"

namespace ostrel {

ScreenLockMonitor::ScreenLockMonitor(std::unique_ptr<platform::system::ScreenLockMonitor> source, QObject* parent)
    : QObject(parent) {
  if (source) {
    attach(std::move(source));
    return;
  }
  // Connecting to the buses and reading the session's state are blocking calls (a session
  // bus that has to be launched first takes tens of milliseconds, a slow logind up to its
  // call time-out), so they run on a worker; the monitor reads unlocked until they are in.
  QPointer<ScreenLockMonitor> self(this);
  QThread* home = thread();
  platform::spawn(this, [self, home](platform::CancellationToken) -> QCoro::Task<void> {
    auto reading = platform::runOn(platform::ThreadPool::shared(), [home] {
      auto source = std::make_unique<platform::system::ScreenLockMonitor>();
      // Its bus signals are delivered on the thread it lives on.
      source->moveToThread(home);
      return source;
    });
    auto source = co_await reading;
    if (self) self->attach(std::move(source));
  });
}

ScreenLockMonitor::~ScreenLockMonitor() = default;

void ScreenLockMonitor::attach(std::unique_ptr<platform::system::ScreenLockMonitor> source) {
  source_ = std::move(source);
  connect(source_.get(), &platform::system::ScreenLockMonitor::lockedChanged, this, [this](bool locked) {
    // A task of its own on the main thread, holding the monitor weakly: a change that
    // arrives while the main thread is busy takes effect when it runs.
    QPointer<ScreenLockMonitor> self(this);
    platform::MainExecutor::post([self, locked] {
      if (self) self->apply(locked);
    });
  });
  // After the connection: a change delivered before it is in the source's state already.
  apply(source_->isLocked());
}

void ScreenLockMonitor::apply(bool locked) { platform::assignIfChanged(this, isLocked_, locked, &ScreenLockMonitor::isLockedChanged); }

}  // namespace ostrel
