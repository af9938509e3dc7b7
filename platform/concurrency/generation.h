#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Tags the runs of a long-lived task so that a stale completion can be ignored:
//   auto g = gen.next(); ... co_await ...; if (!gen.isCurrent(g)) co_return;
class Generation {
 public:
  uint64_t next() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  uint64_t current() const { return value_.load(std::memory_order_acquire); }
  bool isCurrent(uint64_t generation) const { return current() == generation; }
  // Makes every outstanding generation stale.
  void invalidate() { next(); }

 private:
  std::atomic<uint64_t> value_{0};
};

}  // namespace platform
