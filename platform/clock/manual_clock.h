#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "platform/clock/clock.h"

namespace platform {

// The test clock. Time moves only when the test says so:
//   advance(d) moves all three clocks and fires due timers in deadline order (ties in
//   scheduling order) on the calling thread, calling the pump after each one;
//   suspend(d) moves continuous and wall but not uptime, as a system sleep does.
// Blocking sleepers wake when their deadline is passed.
class ManualClock : public Clock {
 public:
  explicit ManualClock(Date start = Date::fromUnixSeconds(1748768400.0));  // 2025-06-01T09:00:00Z

  Nanos now(ClockKind kind) const override;
  TimerId schedule(ClockKind kind, Nanos deadline, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  bool sleepFor(ClockKind kind, Nanos delay, const CancellationToken& token = {}) override;

  void advance(Nanos delay);
  void advanceSeconds(double s) { advance(seconds(s)); }
  void suspend(Nanos delay);
  void setWall(Date date);
  size_t pendingTimers() const;

  // Called after each fired timer, so that work the timer posted can run on.
  void setPump(std::function<void()> pump) { pump_ = std::move(pump); }

 private:
  struct Timer {
    ClockKind kind;
    Nanos deadline;
    std::function<void()> fn;
  };
  void moveTo(Nanos delta, bool moveUptime);
  bool fireOneDue();
  Nanos& clockRef(ClockKind kind);

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  Nanos uptime_;
  Nanos continuous_;
  Nanos wall_;
  std::map<TimerId, Timer> timers_;  // ids grow, so map order is scheduling order
  TimerId nextId_ = 1;
  std::function<void()> pump_;
};

}  // namespace platform
