#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace ostrel {

// The host time of the first audio one capture source delivered. Written by that source's
// real-time callback only, so the first write wins without a compare-and-exchange; read
// from any thread.
class FirstHostTimeAnchor final {
 public:
  FirstHostTimeAnchor() = default;
  FirstHostTimeAnchor(const FirstHostTimeAnchor&) = delete;
  FirstHostTimeAnchor& operator=(const FirstHostTimeAnchor&) = delete;

  void record(std::uint64_t hostTime);
  std::optional<std::uint64_t> firstHostTime() const;

 private:
  std::atomic<std::uint64_t> hostTime_{0};
  std::atomic<bool> recorded_{false};
};

}  // namespace ostrel
