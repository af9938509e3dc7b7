/*
 * Implements the awaitable sleep as a race between a clock timer and a cancellation callback,
 * which share one heap-allocated state.
 */
#include "platform/qt/awaitables.h"

namespace platform {

SleepAwaiter::SleepAwaiter(Clock& clock, ClockKind kind, Nanos delay, CancellationToken token)
    : clock_(clock), kind_(kind), delay_(delay), token_(std::move(token)),
      state_(std::make_shared<State>()) {}

// A token that is already cancelled skips the timer; slept is still false, so the co_await yields
// false.
bool SleepAwaiter::await_ready() const noexcept { return token_.isCancelled(); }

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
  auto finish = [state = state_, handle](bool slept) {
    // Only the first caller gets past the exchange, so the coroutine is resumed once.
    if (state->finished.exchange(true)) return;
    state->slept = slept;
    MainExecutor::post([handle] { handle.resume(); });
  };
  state_->timer = clock_.scheduleAfter(kind_, delay_, [finish] { finish(true); });
  registration_ = token_.onCancel([clock = &clock_, finish, state = state_] {
    clock->cancel(state->timer);
    finish(false);
  });
}

bool SleepAwaiter::await_resume() const noexcept {
  return state_->slept;
}

}  // namespace platform
