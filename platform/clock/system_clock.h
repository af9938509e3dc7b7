/*
 * Declares a clock whose timer map, id counter and stop flag are shared, under one mutex, between
 * callers and the dispatcher thread.
 */
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"

namespace platform {

// The real clocks. Timers fire on one dispatcher thread of the clock's own.
class SystemClock : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;

  Nanos now(ClockKind kind) const override;
  TimerId schedule(ClockKind kind, Nanos deadline, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  bool sleepFor(ClockKind kind, Nanos delay, const CancellationToken& token = {}) override;

  static SystemClock& shared();

 private:
  struct Timer {
    ClockKind kind;
    Nanos deadline;
    std::function<void()> fn;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<TimerId, Timer> timers_;
  // Starts at 1 because run() uses 0 for "nothing due".
  TimerId nextId_ = 1;
  bool stopping_ = false;
  // Declared last, so that the members run() uses are initialised before the thread starts.
  std::thread thread_;
};

}  // namespace platform
