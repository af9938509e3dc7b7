#include "platform/qt/task_handle.h"

#include <QCoreApplication>
#include <QObject>

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log/logger.h"

namespace platform {
namespace {

// How to cancel each task that has not ended, by a number of its own.
struct Running {
  std::mutex mutex;
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::function<void()>> cancels;
};

// Never destroyed: a task may end while the process exits.
Running& running() {
  static auto* tasks = new Running;
  return *tasks;
}

void ended(std::uint64_t id) {
  std::lock_guard lock(running().mutex);
  running().cancels.erase(id);
}

QCoro::Task<void> runSpawned(std::function<QCoro::Task<void>(CancellationToken)> body,
                             CancellationToken token, Completion completion, std::uint64_t id,
                             QMetaObject::Connection contextGone) {
  try {
    co_await body(token);
  } catch (const CancellationError&) {
  } catch (const std::exception& error) {
    log::Logger("Tasks").error(std::string("task ended with an exception: ") + error.what());
  } catch (...) {
    log::Logger("Tasks").error("task ended with an unknown exception");
  }
  ended(id);
  // A context that outlives its tasks keeps no connection of each.
  QObject::disconnect(contextGone);
  completion.complete();
}

}  // namespace

void TaskHandle::cancel() const { state_->source.cancel(); }
bool TaskHandle::isCancelled() const { return state_->source.isCancelled(); }
bool TaskHandle::isDone() const { return completion_.isComplete(); }

TaskHandle spawn(QObject* context, std::function<QCoro::Task<void>(CancellationToken)> body) {
  TaskHandle handle;
  QMetaObject::Connection contextGone;
  if (context != nullptr) {
    contextGone = QObject::connect(context, &QObject::destroyed, [state = handle.state_] { state->source.cancel(); });
  }
  std::uint64_t id = 0;
  {
    std::lock_guard lock(running().mutex);
    id = ++running().next;
    running().cancels.emplace(id, [state = handle.state_] { state->source.cancel(); });
  }
  // The returned task is detached: its frame lives until the body finishes.
  runSpawned(std::move(body), handle.state_->source.token(), handle.completion_, id, std::move(contextGone));
  return handle;
}

std::size_t runningTaskCount() {
  std::lock_guard lock(running().mutex);
  return running().cancels.size();
}

std::size_t endTasks(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (runningTaskCount() > 0) {
    // Each turn, as a task that ends may start another.
    std::vector<std::function<void()>> cancels;
    {
      std::lock_guard lock(running().mutex);
      for (const auto& [id, cancel] : running().cancels) cancels.push_back(cancel);
    }
    // Outside the lock: a cancellation runs the task's own callbacks, which may spawn.
    for (const auto& cancel : cancels) cancel();
    if (std::chrono::steady_clock::now() >= until) break;
    // What the user does meanwhile starts nothing new.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    // Work on other threads hands its end back through posted events.
    if (runningTaskCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return runningTaskCount();
}

}  // namespace platform
