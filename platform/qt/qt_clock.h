#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/clock/clock.h"

class QObject;

namespace platform {

// The application's real clock. Timer callbacks run on the main thread: uptime and wall
// deadlines through QTimer, continuous deadlines through a CLOCK_BOOTTIME timerfd so that
// time asleep counts. schedule and cancel may be called from any thread.
class QtClock : public Clock {
 public:
  QtClock();
  ~QtClock() override;

  Nanos now(ClockKind kind) const override;
  TimerId schedule(ClockKind kind, Nanos deadline, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  bool sleepFor(ClockKind kind, Nanos delay, const CancellationToken& token = {}) override;

 private:
  struct Armed;
  void arm(TimerId id, ClockKind kind, Nanos deadline);
  void fire(TimerId id);

  std::mutex mutex_;
  std::map<TimerId, std::function<void()>> callbacks_;
  std::map<TimerId, std::unique_ptr<Armed>> armed_;  // main thread only
  TimerId nextId_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform
