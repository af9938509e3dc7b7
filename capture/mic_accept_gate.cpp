#include "capture/mic_accept_gate.h"

#include <chrono>
#include <thread>

#include "platform/clock/system_clock.h"

namespace ostrel {
namespace {

// These waits are about real threads finishing a few atomic steps, so they run on real
// time whatever clock the recording uses: a test clock that never moves must not turn a
// 50 ms bound into a hang.
double realUptime() { return platform::SystemClock::shared().uptimeSeconds(); }

template <typename Done>
bool pollUntil(double timeout, std::chrono::microseconds interval, Done done) {
  const double start = realUptime();
  for (;;) {
    if (done()) return true;
    if (realUptime() - start >= timeout) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace

std::uint64_t MicAcceptGate::bumpEpoch(double timeout) {
  const std::uint64_t next = epoch.fetch_add(1) + 1;
  pollUntil(timeout, std::chrono::microseconds(100), [this] { return counting.load() == 0; });
  return next;
}

bool MicAcceptGate::drainInFlight(double timeout) {
  return pollUntil(timeout, std::chrono::microseconds(200), [this] { return inFlight.load() == 0; });
}

}  // namespace ostrel
