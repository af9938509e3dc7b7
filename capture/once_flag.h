#pragma once

#include <atomic>
#include <memory>

namespace ostrel {

// Lets exactly one caller through, from any thread, without locking. Never reset: a user
// that must allow one more pass installs a new flag.
class OnceFlag final {
 public:
  OnceFlag() = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

  // True for the first call on this object only.
  bool trySet();
  // Whether a caller went through; acquire, so what it wrote before is seen.
  bool isSet() const { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

using SharedOnceFlag = std::shared_ptr<OnceFlag>;

}  // namespace ostrel
