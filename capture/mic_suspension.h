#pragma once

#include <cstdint>
#include <optional>

namespace ostrel {

// One mic-only suspension and its recovery: the recording goes on with silence while
// attempts on a back-off bounce to a fresh engine and watch whether its tap delivers. This
// holds what the suspension knows and decides what comes next; the engine controller
// carries the decisions out on its queue. Times are uptime seconds, host times
// CLOCK_MONOTONIC nanoseconds.
class MicSuspension {
 public:
  // What a sleep did to the suspension in force.
  enum class SleepEffect { none, cancelledWait, endedObservation };

  static constexpr double kObserveInterval = 0.5;
  static constexpr double kObserveWindow = 5.0;
  static constexpr double kWakeAttemptDelay = 2.0;
  // A delivering tap's last buffer ended at most a buffer and the server's latency ago.
  static constexpr double kFreshTapSeconds = 0.25;

  // A sleep suspension keeps the host time at which the sleep began.
  MicSuspension(std::int64_t generation, double sinceUptime, std::optional<std::uint64_t> sleepBeganHostNanos);

  std::int64_t generation() const { return generation_; }
  double sinceUptime() const { return sinceUptime_; }
  // Only asleep so far: no attempt has failed since the sleep that suspended it.
  bool isSleep() const { return isSleep_; }
  std::int64_t attemptsStarted() const { return attemptsStarted_; }
  bool isObserving() const { return observing_; }

  // The silence. Until the first attempt after a sleep, nothing is filled past the sleep's
  // start: the host clock stood still while the machine slept.
  std::uint64_t fillTarget(std::uint64_t target, std::uint64_t hostNow) const;
  // Where a periodic fill stops: clear of the buffers an observed tap may soon deliver.
  std::optional<std::uint64_t> periodicFillEnd(std::uint64_t hostNow) const;
  void noteFilled(std::int64_t frames) { filledFrames_ += frames; }
  std::int64_t filledFrames() const { return filledFrames_; }

  // The next attempt's wait: the back-off by attempts started, or a fixed delay.
  double backoffDelay() const;
  // Starts waiting for an attempt; the token identifies this wait.
  std::int64_t beginWait();
  bool isCurrentWait(std::int64_t token, std::optional<std::int64_t> sleepGeneration) const;
  bool isCurrentObservation(std::int64_t token) const { return token == waitToken_; }
  std::int64_t waitToken() const { return waitToken_; }

  // An attempt: started with the tap's frame count, failed by a report while it ran, then
  // observed until its tap delivers or the window closes.
  void beginAttempt(std::uint64_t tapFrames);
  void failAttempt() { attemptFailed_ = true; }
  bool attemptFailed() const { return attemptFailed_; }
  void beginObserving(double nowUptime);
  bool tapDelivered(std::uint64_t tapFrames) const { return tapFrames > attemptBaseline_; }
  bool observationOver(double nowUptime) const { return nowUptime >= observeDeadline_; }
  // The attempt failed: observing ends; true when this turns a sleep suspension into a
  // failure the owner hears of.
  bool endFailedAttempt();

  // Sleep and wake while suspended.
  SleepEffect sleep();
  // Whether the wake schedules an attempt (2 s later, for the current sleep generation).
  bool wake();
  std::int64_t sleepGeneration() const { return sleepGeneration_; }

 private:
  std::int64_t generation_;
  double sinceUptime_;
  bool isSleep_;
  std::uint64_t sleepBeganHostNanos_ = 0;
  std::int64_t attemptsStarted_ = 0;
  std::uint64_t attemptBaseline_ = 0;
  double observeDeadline_ = 0;
  std::int64_t waitToken_ = 0;
  bool waitingForAttempt_ = false;
  bool rescheduleOnWake_ = false;
  bool observing_ = false;
  bool attemptFailed_ = false;
  std::int64_t filledFrames_ = 0;
  std::int64_t sleepGeneration_ = 0;
};

}  // namespace ostrel
