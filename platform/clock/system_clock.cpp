/*
 * Reads the Linux clocks and fires timers from one dispatcher thread over a map guarded by mutex_.
 * schedule adds an entry and wakes the dispatcher, which rescans the map, runs what is due outside
 * the lock and otherwise waits for a bounded slice. sleepFor uses no timer: it blocks its caller
 * in similar slices until the deadline passes or the token is cancelled.
 */
#include "platform/clock/system_clock.h"

#include <time.h>

#include <algorithm>

#include "platform/concurrency/thread_name.h"

namespace platform {
namespace {

// Waits are cut into slices so that suspend and wall-clock changes are noticed.
constexpr Nanos kMaxSlice = std::chrono::milliseconds(250);

Nanos readClock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return Nanos(static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

}  // namespace

SystemClock::SystemClock() : thread_([this] { run(); }) {}

// Timers still pending are dropped unfired. The join waits for a callback already running, so a
// callback must not destroy its own clock.
SystemClock::~SystemClock() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Nanos SystemClock::now(ClockKind kind) const {
  switch (kind) {
    case ClockKind::uptime: return readClock(CLOCK_MONOTONIC);
    case ClockKind::continuous: return readClock(CLOCK_BOOTTIME);
    case ClockKind::wall: return readClock(CLOCK_REALTIME);
  }
  return readClock(CLOCK_MONOTONIC);
}

TimerId SystemClock::schedule(ClockKind kind, Nanos deadline, std::function<void()> fn) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    timers_.emplace(id, Timer{kind, deadline, std::move(fn)});
  }
  wake_.notify_all();
  return id;
}

void SystemClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

bool SystemClock::sleepFor(ClockKind kind, Nanos delay, const CancellationToken& token) {
  Nanos deadline = now(kind) + delay;
  std::mutex mutex;
  std::condition_variable cancelled;
  // Registered before the lock is taken: an already cancelled token runs the callback right here,
  // and it locks the same mutex.
  auto registration = token.onCancel([&] {
    std::lock_guard lock(mutex);
    cancelled.notify_all();
  });
  std::unique_lock lock(mutex);
  for (;;) {
    if (token.isCancelled()) return false;
    Nanos left = deadline - now(kind);
    if (left <= Nanos::zero()) return true;
    cancelled.wait_for(lock, std::min(left, kMaxSlice));
  }
}

void SystemClock::run() {
  setThreadName("com.ostrel.recorder.clock");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Fire everything due, earliest first.
    TimerId dueId = 0;
    Nanos dueAt = Nanos::max();
    Nanos wait = kMaxSlice;
    for (const auto& [id, timer] : timers_) {
      Nanos left = timer.deadline - now(timer.kind);
      // The strict comparison leaves equal deadlines to the lower id, the timer scheduled first.
      if (left <= Nanos::zero() && timer.deadline < dueAt) {
        dueId = id;
        dueAt = timer.deadline;
      }
      wait = std::min(wait, left);
    }
    if (dueId != 0) {
      // The entry leaves the map before the unlock, so fn may itself call schedule or cancel
      // without deadlock.
      auto fn = std::move(timers_.at(dueId).fn);
      timers_.erase(dueId);
      lock.unlock();
      fn();
      lock.lock();
      continue;
    }
    // A timer 40 ms away gives a 40 ms wait, one 10 s away only 250 ms; the floor keeps tiny
    // remainders from spinning.
    wake_.wait_for(lock, std::max(wait, Nanos(std::chrono::microseconds(100))));
  }
}

SystemClock& SystemClock::shared() {
  static SystemClock clock;
  return clock;
}

}  // namespace platform
