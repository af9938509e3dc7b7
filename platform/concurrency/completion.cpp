/*
 * Completes a shared event once: the flag and the waiter list change under one mutex, and
 * callbacks run after it is released, so they may use the same event.
 */
#include "platform/concurrency/completion.h"

namespace platform {

void Completion::complete() const {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->complete) return;
    state_->complete = true;
    waiters.swap(state_->waiters);
  }
  state_->done.notify_all();
  for (auto& fn : waiters) fn();
}

bool Completion::isComplete() const {
  std::lock_guard lock(state_->mutex);
  return state_->complete;
}

void Completion::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->done.wait(lock, [&] { return state_->complete; });
}

void Completion::onComplete(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    // Checked under the lock that complete() takes to swap the list, so a subscriber is either in
    // that list or runs at once below.
    if (!state_->complete) {
      state_->waiters.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace platform
