#pragma once

#include <qcoro/qcorotask.h>

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/completion.h"
#include "platform/qt/main_executor.h"

namespace platform {
namespace detail {

template <typename R>
struct RunOnState {
  std::optional<R> value;
  std::exception_ptr error;
};
template <>
struct RunOnState<void> {
  std::exception_ptr error;
};

}  // namespace detail

// co_await runOn(executor, fn): runs fn on a pool or strand (anything with post()) and
// resumes the coroutine on the main thread with fn's result; an exception thrown by fn is
// rethrown at the co_await, and a token cancelled before fn starts gives CancellationError.
template <typename Executor, typename Fn>
class RunOnAwaiter {
 public:
  using R = std::invoke_result_t<Fn&>;

  RunOnAwaiter(Executor& executor, Fn fn, CancellationToken token)
      : executor_(executor), fn_(std::move(fn)), token_(std::move(token)),
        state_(std::make_shared<detail::RunOnState<R>>()) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> handle) {
    executor_.post([state = state_, fn = std::move(fn_), token = token_, handle]() mutable {
      try {
        token.throwIfCancelled();
        if constexpr (std::is_void_v<R>) fn();
        else state->value.emplace(fn());
      } catch (...) {
        state->error = std::current_exception();
      }
      MainExecutor::post([handle] { handle.resume(); });
    });
  }

  R await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
  }

 private:
  Executor& executor_;
  Fn fn_;
  CancellationToken token_;
  std::shared_ptr<detail::RunOnState<R>> state_;
};

template <typename Executor, typename Fn>
RunOnAwaiter<Executor, Fn> runOn(Executor& executor, Fn fn, CancellationToken token = {}) {
  return RunOnAwaiter<Executor, Fn>(executor, std::move(fn), std::move(token));
}

// co_await sleep(clock, kind, delay, token) yields true when the whole delay passed and
// false when the token was cancelled first. Resumes on the main thread.
class SleepAwaiter {
 public:
  SleepAwaiter(Clock& clock, ClockKind kind, Nanos delay, CancellationToken token);
  bool await_ready() const noexcept;
  void await_suspend(std::coroutine_handle<> handle);
  bool await_resume() const noexcept;

 private:
  struct State {
    std::atomic<bool> finished{false};
    bool slept = false;
    std::atomic<TimerId> timer{0};
  };
  Clock& clock_;
  ClockKind kind_;
  Nanos delay_;
  CancellationToken token_;
  std::shared_ptr<State> state_;
  CancellationRegistration registration_;
};

inline SleepAwaiter sleep(Clock& clock, ClockKind kind, Nanos delay, CancellationToken token = {}) {
  return SleepAwaiter(clock, kind, delay, std::move(token));
}

// co_await completionAwaiter(c): resumes on the main thread once c has completed.
class CompletionAwaiter {
 public:
  explicit CompletionAwaiter(Completion completion) : completion_(std::move(completion)) {}
  bool await_ready() const noexcept { return completion_.isComplete(); }
  void await_suspend(std::coroutine_handle<> handle) {
    completion_.onComplete([handle] { MainExecutor::post([handle] { handle.resume(); }); });
  }
  void await_resume() const noexcept {}

 private:
  Completion completion_;
};

// co_await nextTurn(): gives the event loop a turn and resumes on the main thread after
// the events queued before it. Long main-thread work yields with it between its steps.
class NextTurnAwaiter {
 public:
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) { MainExecutor::post([handle] { handle.resume(); }); }
  void await_resume() const noexcept {}
};

inline NextTurnAwaiter nextTurn() { return {}; }

}  // namespace platform
