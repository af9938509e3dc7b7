/*
 * Keeps two times under one mutex, when capture was armed and when a buffer last came, and judges
 * a stall from them.
 */
#include "capture/stream_supply_monitor.h"

namespace ostrel {

void StreamSupplyMonitor::reset() {
  std::lock_guard guard(mutex_);
  state_ = {};
}

void StreamSupplyMonitor::markArmed(double at) {
  std::lock_guard guard(mutex_);
  state_.armedAt = at;
}

void StreamSupplyMonitor::markArrival(double at) {
  std::lock_guard guard(mutex_);
  state_.lastArrivalAt = at;
}

bool StreamSupplyMonitor::isStalled(double at) const {
  std::lock_guard guard(mutex_);
  // An arrival ends the grace: armed at 100, silence stalls at 110, but a buffer at 103 makes it
  // 105.
  if (state_.lastArrivalAt) return at - *state_.lastArrivalAt >= kStallThreshold;
  if (state_.armedAt) return at - *state_.armedAt >= kFirstBufferGrace;
  return false;
}

StreamSupplyMonitor::State StreamSupplyMonitor::state() const {
  std::lock_guard guard(mutex_);
  return state_;
}

}  // namespace ostrel
