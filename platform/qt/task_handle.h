#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstddef>
#include <functional>

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/completion.h"
#include "platform/qt/awaitables.h"

class QObject;

namespace platform {

// An unstructured main-thread task. Cancellation is cooperative: the task reads the token
// it was given. done() can be awaited, so a chain can wait for the previous tail.
class TaskHandle {
 public:
  TaskHandle() = default;

  void cancel() const;
  bool isCancelled() const;
  bool isDone() const;
  CompletionAwaiter done() const { return CompletionAwaiter(completion_); }
  const Completion& completion() const { return completion_; }

  // Handles compare by identity.
  bool operator==(const TaskHandle& other) const { return state_ == other.state_; }

 private:
  friend TaskHandle spawn(QObject*, std::function<QCoro::Task<void>(CancellationToken)>);
  struct State {
    CancellationSource source;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  Completion completion_;
};

// Starts `body` at once (it runs to its first suspension before spawn returns). The task is
// cancelled when `context` is destroyed; an exception escaping `body` ends the task and is
// logged, never rethrown into the event loop.
TaskHandle spawn(QObject* context, std::function<QCoro::Task<void>(CancellationToken)> body);

// The end of the program's work, before the objects that work uses go: every task spawned and
// not yet ended is cancelled, and the event loop turns until each has returned or `limit` has
// passed. A task whose work is off the main thread (a decode, an import) ends once that work
// has seen its token. Main thread; returns how many tasks are still running.
std::size_t endTasks(std::chrono::milliseconds limit);
// How many spawned tasks have not ended yet.
std::size_t runningTaskCount();

}  // namespace platform
