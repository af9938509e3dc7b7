#include "platform/qt/task_handle.h"

#include <QObject>

#include <exception>

#include "platform/log/logger.h"

namespace platform {
namespace {

QCoro::Task<void> runSpawned(std::function<QCoro::Task<void>(CancellationToken)> body,
                             CancellationToken token, Completion completion) {
  try {
    co_await body(token);
  } catch (const CancellationError&) {
  } catch (const std::exception& error) {
    log::Logger("Tasks").error(std::string("task ended with an exception: ") + error.what());
  } catch (...) {
    log::Logger("Tasks").error("task ended with an unknown exception");
  }
  completion.complete();
}

}  // namespace

void TaskHandle::cancel() const { state_->source.cancel(); }
bool TaskHandle::isCancelled() const { return state_->source.isCancelled(); }
bool TaskHandle::isDone() const { return completion_.isComplete(); }

TaskHandle spawn(QObject* context, std::function<QCoro::Task<void>(CancellationToken)> body) {
  TaskHandle handle;
  if (context != nullptr) {
    QObject::connect(context, &QObject::destroyed, [state = handle.state_] { state->source.cancel(); });
  }
  // The returned task is detached: its frame lives until the body finishes.
  runSpawned(std::move(body), handle.state_->source.token(), handle.completion_);
  return handle;
}

}  // namespace platform
