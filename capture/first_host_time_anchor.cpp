/*
 * Stores the first host time, then raises a flag that tells readers it is there.
 */
#include "capture/first_host_time_anchor.h"

namespace ostrel {

void FirstHostTimeAnchor::record(std::uint64_t hostTime) {
  // Relaxed is enough: the single writer reads back its own store.
  if (recorded_.load(std::memory_order_relaxed)) return;
  hostTime_.store(hostTime, std::memory_order_relaxed);
  // Publishes hostTime_ to readers that see recorded_ true.
  recorded_.store(true, std::memory_order_release);
}

std::optional<std::uint64_t> FirstHostTimeAnchor::firstHostTime() const {
  if (!recorded_.load(std::memory_order_acquire)) return std::nullopt;
  return hostTime_.load(std::memory_order_relaxed);
}

}  // namespace ostrel
