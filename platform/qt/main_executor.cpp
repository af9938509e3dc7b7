#include "platform/qt/main_executor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace platform {

void MainExecutor::post(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool MainExecutor::isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void assertMainThread() { Q_ASSERT_X(MainExecutor::isMainThread(), "assertMainThread", "not on the main thread"); }

}  // namespace platform
