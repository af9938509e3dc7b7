#pragma once

#include <mutex>
#include <optional>

namespace ostrel {

// Tells whether a monitor stream stopped delivering: 2 s after its last buffer, or
// 10 s after capture started when none came. Times are host-clock seconds.
class StreamSupplyMonitor {
 public:
  struct State {
    std::optional<double> lastArrivalAt;
    std::optional<double> armedAt;
  };
  static constexpr double kStallThreshold = 2.0;
  static constexpr double kFirstBufferGrace = 10.0;

  void reset();
  void markArmed(double at);
  void markArrival(double at);
  bool isStalled(double at) const;
  State state() const;

 private:
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace ostrel
