/*
 * Keeps three simulated times and a map of timers under one mutex. advance() and suspend() go
 * through moveTo(), which walks from deadline to deadline and fires through fireOneDue();
 * setWall() jumps and then fires what became due. Timer callbacks and the pump run on the calling
 * thread without the mutex, so they may schedule, cancel or read the clock. Threads in sleepFor()
 * are woken after a move and check the time themselves.
 */
#include "platform/clock/manual_clock.h"

namespace platform {

ManualClock::ManualClock(Date start)
    : uptime_(seconds(1000)), continuous_(seconds(1000)),
      wall_(Nanos(static_cast<std::int64_t>(start.unixSeconds() * 1e9))) {}

Nanos ManualClock::now(ClockKind kind) const {
  std::lock_guard lock(mutex_);
  switch (kind) {
    case ClockKind::uptime: return uptime_;
    case ClockKind::continuous: return continuous_;
    case ClockKind::wall: return wall_;
  }
  return uptime_;
}

// Call with mutex_ held, and do not keep the reference past the lock.
Nanos& ManualClock::clockRef(ClockKind kind) {
  switch (kind) {
    case ClockKind::uptime: return uptime_;
    case ClockKind::continuous: return continuous_;
    case ClockKind::wall: return wall_;
  }
  return uptime_;
}

// A deadline already passed does not fire here but at the next move of the clock.
TimerId ManualClock::schedule(ClockKind kind, Nanos deadline, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  TimerId id = nextId_++;
  timers_.emplace(id, Timer{kind, deadline, std::move(fn)});
  return id;
}

void ManualClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

size_t ManualClock::pendingTimers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

bool ManualClock::sleepFor(ClockKind kind, Nanos delay, const CancellationToken& token) {
  // The callback locks mutex_, so it is registered before the lock below. Taking the mutex before
  // notifying keeps a cancellation from slipping between the sleeper's check and its wait.
  auto registration = token.onCancel([this] {
    std::lock_guard lock(mutex_);
    moved_.notify_all();
  });
  std::unique_lock lock(mutex_);
  Nanos deadline = clockRef(kind) + delay;
  moved_.wait(lock, [&] { return token.isCancelled() || clockRef(kind) >= deadline; });
  // Time wins over cancellation: the result is true once the deadline is reached, even if the
  // token is cancelled too.
  return clockRef(kind) >= deadline;
}

bool ManualClock::fireOneDue() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (clockRef(it->second.kind) < it->second.deadline) continue;
      // Earliest deadline first; among equals the first scheduled.
      if (due == timers_.end() || it->second.deadline < due->second.deadline) due = it;
    }
    if (due == timers_.end()) return false;
    fn = std::move(due->second.fn);
    // Erased before it runs, so a timer fires once, and cancelling its own id from the callback
    // does nothing.
    timers_.erase(due);
  }
  fn();
  if (pump_) pump_();
  return true;
}

void ManualClock::moveTo(Nanos delta, bool moveUptime) {
  // Step from timer to timer, so that a timer scheduled by another one inside the
  // interval still fires at its own deadline.
  Nanos remaining = delta;
  for (;;) {
    // Runs before `remaining` is tested, so timers due at the very end still fire.
    while (fireOneDue()) {}
    std::lock_guard lock(mutex_);
    if (remaining <= Nanos::zero()) break;
    Nanos step = remaining;
    // advance(10 s) with timers 3 s and 7 s away steps 3, 4 and 3 s; if the first one schedules
    // another 2 s ahead, the second step is 2 s.
    for (const auto& [id, timer] : timers_) {
      // Uptime stands still in a suspend, so these deadlines come no nearer.
      if (timer.kind == ClockKind::uptime && !moveUptime) continue;
      Nanos until = timer.deadline - clockRef(timer.kind);
      if (until > Nanos::zero() && until < step) step = until;
    }
    if (moveUptime) uptime_ += step;
    continuous_ += step;
    wall_ += step;
    remaining -= step;
    moved_.notify_all();
  }
}

void ManualClock::advance(Nanos delay) {
  if (delay > Nanos::zero()) moveTo(delay, true);
}

void ManualClock::suspend(Nanos delay) {
  if (delay > Nanos::zero()) moveTo(delay, false);
}

void ManualClock::setWall(Date date) {
  {
    std::lock_guard lock(mutex_);
    wall_ = Nanos(static_cast<std::int64_t>(date.unixSeconds() * 1e9));
    moved_.notify_all();
  }
  // The wall moves in one jump, so timers it passed over run with the new date already set; after
  // a jump back, pending wall timers wait longer.
  while (fireOneDue()) {}
}

}  // namespace platform
