/*
 * Remembers under one mutex when a capture was armed and when its last buffer came, and judges
 * from those two times whether the supply has stalled.
 */
#include "capture/sckit_supply_monitor.h"

namespace ostrel {

void SCKitSupplyMonitor::reset() {
  std::lock_guard guard(mutex_);
  state_ = {};
}

void SCKitSupplyMonitor::markArmed(double at) {
  std::lock_guard guard(mutex_);
  state_.armedAt = at;
}

void SCKitSupplyMonitor::markArrival(double at) {
  std::lock_guard guard(mutex_);
  state_.lastArrivalAt = at;
}

bool SCKitSupplyMonitor::isStalled(double at) const {
  std::lock_guard guard(mutex_);
  // Once a buffer has come, only its age counts and the arming time is ignored; with neither time
  // set nothing is stalled.
  if (state_.lastArrivalAt) return at - *state_.lastArrivalAt >= kStallThreshold;
  if (state_.armedAt) return at - *state_.armedAt >= kFirstBufferGrace;
  return false;
}

SCKitSupplyMonitor::State SCKitSupplyMonitor::state() const {
  std::lock_guard guard(mutex_);
  return state_;
}

}  // namespace ostrel
