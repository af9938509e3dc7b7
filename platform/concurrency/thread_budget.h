#pragma once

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

}  // namespace platform
