/*
 * Keeps the counters, flags and tokens of one microphone suspension and answers what its owner
 * should do next; it starts no timer and touches no audio itself. The owner's round is a wait, an
 * attempt, then an observation, and a failed attempt leads back to a wait that is as long or
 * longer. Waits and observations share one token counter, so raising it makes whatever was pending
 * stale.
 */
#include "capture/mic_suspension.h"

#include <algorithm>
#include <iterator>

namespace ostrel {

namespace {

constexpr double kRecoveryBackoffSeconds[] = {5, 10, 20, 40, 40, 40, 40, 40, 120};

}  // namespace

MicSuspension::MicSuspension(std::int64_t generation, double sinceUptime,
                             std::optional<std::uint64_t> sleepBeganHostNanos)
    : generation_(generation),
      sinceUptime_(sinceUptime),
      isSleep_(sleepBeganHostNanos.has_value()),
      sleepBeganHostNanos_(sleepBeganHostNanos.value_or(0)) {}

std::uint64_t MicSuspension::fillTarget(std::uint64_t target, std::uint64_t hostNow) const {
  if (isSleep_ && attemptsStarted_ == 0 && hostNow > sleepBeganHostNanos_) return sleepBeganHostNanos_;
  return target;
}

std::optional<std::uint64_t> MicSuspension::periodicFillEnd(std::uint64_t hostNow) const {
  const auto fresh = std::uint64_t(kFreshTapSeconds * 1e9);
  // The guard keeps the unsigned subtraction from wrapping while the clock reads 250,000,000 ns or
  // less.
  if (observing_ && hostNow > fresh) return hostNow - fresh;
  return std::nullopt;
}

double MicSuspension::backoffDelay() const {
  const auto last = std::int64_t(std::size(kRecoveryBackoffSeconds)) - 1;
  // With no attempt started the wait is 5 s, after three it is 40 s, and from eight on it stays at
  // 120 s.
  return kRecoveryBackoffSeconds[std::clamp<std::int64_t>(attemptsStarted_, 0, last)];
}

std::int64_t MicSuspension::beginWait() {
  waitingForAttempt_ = true;
  return ++waitToken_;
}

bool MicSuspension::isCurrentWait(std::int64_t token, std::optional<std::int64_t> sleepGeneration) const {
  return token == waitToken_ && (!sleepGeneration || *sleepGeneration == sleepGeneration_);
}

void MicSuspension::beginAttempt(std::uint64_t tapFrames) {
  ++attemptsStarted_;
  attemptBaseline_ = tapFrames;
  waitingForAttempt_ = false;
  attemptFailed_ = false;
}

void MicSuspension::beginObserving(double nowUptime) {
  observeDeadline_ = nowUptime + kObserveWindow;
  observing_ = true;
}

bool MicSuspension::endFailedAttempt() {
  observing_ = false;
  if (!isSleep_) return false;
  isSleep_ = false;
  return true;
}

MicSuspension::SleepEffect MicSuspension::sleep() {
  ++sleepGeneration_;
  if (waitingForAttempt_) {
    ++waitToken_;
    rescheduleOnWake_ = true;
    return SleepEffect::cancelledWait;
  }
  if (!observing_) return SleepEffect::none;
  ++waitToken_;
  rescheduleOnWake_ = true;
  observing_ = false;
  // The attempt never got its chance: the next one keeps its number and its back-off.
  if (!isSleep_) --attemptsStarted_;
  return SleepEffect::endedObservation;
}

bool MicSuspension::wake() {
  if (rescheduleOnWake_) {
    rescheduleOnWake_ = false;
    return true;
  }
  return isSleep_ && attemptsStarted_ == 0;
}

}  // namespace ostrel
