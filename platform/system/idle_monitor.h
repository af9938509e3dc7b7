#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace platform::system {

// Seconds since the user's last keyboard or pointer input in this session.
class IdleMonitor {
 public:
  virtual ~IdleMonitor() = default;
  virtual double secondsSinceLastInput() = 0;

  // The X server's idle time when `x11Idle` gives one, else logind's idle hint of this
  // process's session (its monotonic stamp against the monotonic clock), else 0: without
  // either the user never looks idle. Main thread (the logind path asks the system bus).
  static std::unique_ptr<IdleMonitor> system(std::function<std::optional<double>()> x11Idle);
};

}  // namespace platform::system
