#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/concurrency/cancellation.h"

namespace platform {

// The cores that every run of predictions in the process shares. Work in the background takes
// its intra-op threads from it one piece at a time and gives them back when the piece ends, so
// that it never runs beyond the cores beside whatever else holds threads.
class ThreadBudget {
 public:
  virtual ~ThreadBudget() = default;
  // The cores the budget shares.
  virtual int cores() const = 0;
  // Blocks until threads may be taken for one piece of background work: from 1 to `wanted`;
  // 0 once `token` is cancelled or the budget closes.
  virtual int acquire(int wanted, const CancellationToken& token) = 0;
  // Gives back what acquire() gave.
  virtual void release(int threads) = 0;
};

// A budget of a fixed number of cores that nothing else shares: for work that runs alone, such
// as a speech package used without the application.
class FixedThreadBudget final : public ThreadBudget {
 public:
  explicit FixedThreadBudget(int cores);

  int cores() const override { return cores_; }
  int acquire(int wanted, const CancellationToken& token) override;
  void release(int threads) override;

 private:
  const int cores_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int free_;
};

// The threads one piece of work holds from a budget, taken when it starts and given back when
// it ends. Without a budget it holds what it wanted.
class BudgetThreads {
 public:
  BudgetThreads(ThreadBudget* budget, int wanted, const CancellationToken& token = {});
  ~BudgetThreads();
  BudgetThreads(const BudgetThreads&) = delete;
  BudgetThreads& operator=(const BudgetThreads&) = delete;

  // 0 when the token was cancelled, or the budget closed, before any was free.
  int count() const { return count_; }

 private:
  ThreadBudget* budget_;
  int count_;
};

}  // namespace platform
