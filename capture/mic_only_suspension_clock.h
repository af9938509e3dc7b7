#pragma once

#include <optional>
#include <vector>

namespace ostrel {

// The spans of the last 1800 s during which the microphone was suspended while nothing
// else was being captured. Times are seconds of uptime.
struct MicOnlySuspensionClock {
  static constexpr double kWindowSeconds = 1800.0;

  struct Span {
    double start = 0;
    double end = 0;
    bool operator==(const Span&) const = default;
  };

  std::vector<Span> closed;  // in order of closing
  std::optional<double> openStart;

  void update(bool suspended, double atSeconds);
  // Suspended seconds within the window that ends at `now`, the open span included.
  double suspendedSeconds(double now) const;
};

}  // namespace ostrel
