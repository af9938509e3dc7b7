#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/clock/clock.h"
#include "platform/core/result.h"
#include "platform/qt/main_executor.h"

namespace ostrel {

struct CaptureTimeoutError {};

namespace detail {

// Lets exactly one of the operation and the timer resume the caller; whatever comes second
// is dropped.
template <typename R>
struct SingleResumeGate {
  std::mutex mutex;
  bool didResume = false;
  std::coroutine_handle<> handle;
  std::optional<R> value;
  std::exception_ptr error;
  bool timedOut = false;

  template <typename Fill>
  void resumeIfFirst(Fill fill) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (didResume) return;
      didResume = true;
      fill(*this);
    }
    platform::MainExecutor::post([h = handle] { h.resume(); });
  }
};

}  // namespace detail

// co_await withTimeout(clock, pool, seconds, fn): runs fn on the pool and resumes on the main
// thread with its result, or with CaptureTimeoutError once `seconds` have passed on the
// continuous clock, whichever comes first. Neither side is cancelled: an operation that
// finishes late has its result dropped. An exception thrown by fn is rethrown at the await.
template <typename Pool, typename Fn>
class WithTimeoutAwaiter {
 public:
  using R = std::invoke_result_t<Fn&>;

  WithTimeoutAwaiter(platform::Clock& clock, Pool& pool, double seconds, Fn fn)
      : clock_(clock), pool_(pool), seconds_(seconds), fn_(std::move(fn)),
        gate_(std::make_shared<detail::SingleResumeGate<R>>()) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> handle) {
    gate_->handle = handle;
    pool_.post([gate = gate_, fn = std::move(fn_)]() mutable {
      try {
        R result = fn();
        gate->resumeIfFirst([&](detail::SingleResumeGate<R>& g) { g.value.emplace(std::move(result)); });
      } catch (...) {
        auto error = std::current_exception();
        gate->resumeIfFirst([&](detail::SingleResumeGate<R>& g) { g.error = error; });
      }
    });
    clock_.scheduleAfter(platform::ClockKind::continuous, platform::seconds(seconds_), [gate = gate_] {
      gate->resumeIfFirst([](detail::SingleResumeGate<R>& g) { g.timedOut = true; });
    });
  }

  platform::Result<R, CaptureTimeoutError> await_resume() {
    if (gate_->error) std::rethrow_exception(gate_->error);
    if (gate_->timedOut) return platform::fail(CaptureTimeoutError{});
    return std::move(*gate_->value);
  }

 private:
  platform::Clock& clock_;
  Pool& pool_;
  double seconds_;
  Fn fn_;
  std::shared_ptr<detail::SingleResumeGate<R>> gate_;
};

template <typename Pool, typename Fn>
WithTimeoutAwaiter<Pool, Fn> withTimeout(platform::Clock& clock, Pool& pool, double seconds, Fn fn) {
  return WithTimeoutAwaiter<Pool, Fn>(clock, pool, seconds, std::move(fn));
}

}  // namespace ostrel
