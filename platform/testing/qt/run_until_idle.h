#pragma once

#include <chrono>
#include <functional>

namespace platform {
class ManualClock;
}

namespace platform::testing {

// Processes posted events until the shared pools are idle and no event is left, or the
// time limit passes. Returns false on the time limit.
bool runUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(5));

// Processes events until `done` holds or the limit passes; for answers that come from
// another process (a bus daemon, a sound server). Returns `done()`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Makes the manual clock deliver posted events after each timer it fires, so that
// coroutines resumed by a timer run on to their next suspension.
void pumpPostedEvents(ManualClock& clock);

}  // namespace platform::testing
