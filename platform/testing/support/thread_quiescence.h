#pragma once

#include <chrono>

namespace platform::testing {

// Waits until every thread of the process but the calling one is blocked (asleep on a lock,
// a condition, a pipe or a timer) and none of them has run for a short moment, or the limit
// passes; read from the kernel's view of the process's threads. A test that moves a manual
// clock waits here first, so that a worker woken by the last move, or by another worker, has
// done what it was woken for before time moves on however slow or busy the machine is.
// Returns false on the limit: some thread kept running.
bool awaitOtherThreadsBlocked(std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace platform::testing
