#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/concurrency/cancellation.h"
#include "platform/core/date.h"

namespace platform {

// uptime stops during suspend (CLOCK_MONOTONIC; its value is the "host time" in ns),
// continuous counts suspend (CLOCK_BOOTTIME), wall is the system's calendar time in ns
// since the Unix epoch.
enum class ClockKind { uptime, continuous, wall };

using Nanos = std::chrono::nanoseconds;
using TimerId = std::uint64_t;

// Every controller reads time and waits through an injected Clock, so that tests of long
// delays run instantly on a ManualClock.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual Nanos now(ClockKind kind) const = 0;
  // Runs `fn` once `kind` reaches `deadline`, on the clock's dispatcher.
  virtual TimerId schedule(ClockKind kind, Nanos deadline, std::function<void()> fn) = 0;
  // Removes a timer that has not fired; unknown ids are ignored.
  virtual void cancel(TimerId id) = 0;
  // The blocking wait for package code: true when the whole delay passed, false when
  // the token was cancelled first.
  virtual bool sleepFor(ClockKind kind, Nanos delay, const CancellationToken& token = {}) = 0;

  TimerId scheduleAfter(ClockKind kind, Nanos delay, std::function<void()> fn) {
    return schedule(kind, now(kind) + delay, std::move(fn));
  }
  Date date() const { return Date::fromUnixSeconds(static_cast<double>(now(ClockKind::wall).count()) / 1e9); }
  double uptimeSeconds() const { return static_cast<double>(now(ClockKind::uptime).count()) / 1e9; }
};

inline constexpr Nanos seconds(double s) { return Nanos(static_cast<std::int64_t>(s * 1e9)); }
inline constexpr double toSeconds(Nanos n) { return static_cast<double>(n.count()) / 1e9; }

}  // namespace platform
