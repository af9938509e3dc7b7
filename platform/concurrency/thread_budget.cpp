/*
 * Shares a fixed count of cores: acquire blocks while none is free, release wakes the waiters, and
 * BudgetThreads pairs the two through its lifetime.
 */
#include "platform/concurrency/thread_budget.h"

#include <algorithm>

namespace platform {

FixedThreadBudget::FixedThreadBudget(int cores) : cores_(std::max(1, cores)), free_(cores_) {}

int FixedThreadBudget::acquire(int wanted, const CancellationToken& token) {
  const auto wake = token.onCancel([this] {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return token.isCancelled() || free_ > 0; });
  // Cancellation wins even when threads are free, and the 0 it returns tells ~BudgetThreads to
  // release nothing.
  if (token.isCancelled()) return 0;
  // With 2 free, a wish for 4 takes 2; a wish of 0 or less counts as 1.
  const int taken = std::min(std::max(1, wanted), free_);
  free_ -= taken;
  return taken;
}

void FixedThreadBudget::release(int threads) {
  {
    std::lock_guard lock(mutex_);
    free_ += threads;
  }
  changed_.notify_all();
}

BudgetThreads::BudgetThreads(ThreadBudget* budget, int wanted, const CancellationToken& token)
    : budget_(budget), count_(budget ? budget->acquire(wanted, token) : std::max(1, wanted)) {}

BudgetThreads::~BudgetThreads() {
  if (budget_ && count_ > 0) budget_->release(count_);
}

}  // namespace platform
