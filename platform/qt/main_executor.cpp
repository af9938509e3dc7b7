#include "platform/qt/main_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <deque>
#include <mutex>

namespace platform {
namespace {

// Work for the main thread waits here, under a lock of ours, and each queued event runs the
// oldest. The hand-off from the posting thread is then one that a thread checker sees, not
// one inside the event loop's own queue; the event itself carries nothing.
struct PostedWork {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  QCoreApplication* watched = nullptr;
};

// Never destroyed: a pool thread may still post while the process exits.
PostedWork& postedWork() {
  static auto* work = new PostedWork;
  return *work;
}

void runOldest() {
  std::function<void()> fn;
  {
    std::lock_guard guard(postedWork().mutex);
    auto& queue = postedWork().queue;
    if (queue.empty()) return;
    fn = std::move(queue.front());
    queue.pop_front();
  }
  fn();
}

}  // namespace

void MainExecutor::post(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  PostedWork& work = postedWork();
  bool watch = false;
  {
    std::lock_guard guard(work.mutex);
    work.queue.push_back(std::move(fn));
    watch = work.watched != app;
    work.watched = app;
  }
  // What an application leaves unrun goes with it, as its own posted events do.
  if (watch) {
    QObject::connect(app, &QObject::destroyed, [] {
      std::deque<std::function<void()>> dropped;
      {
        std::lock_guard guard(postedWork().mutex);
        dropped.swap(postedWork().queue);
        postedWork().watched = nullptr;
      }
    });
  }
  QMetaObject::invokeMethod(app, [] { runOldest(); }, Qt::QueuedConnection);
}

bool MainExecutor::isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void assertMainThread() { Q_ASSERT_X(MainExecutor::isMainThread(), "assertMainThread", "not on the main thread"); }

}  // namespace platform
