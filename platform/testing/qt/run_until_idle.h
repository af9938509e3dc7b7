#pragma once

#include <chrono>

namespace platform {
class ManualClock;
}

namespace platform::testing {

// Processes posted events until the shared pools are idle and no event is left, or the
// time limit passes. Returns false on the time limit.
bool runUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(5));

// Makes the manual clock deliver posted events after each timer it fires, so that
// coroutines resumed by a timer run on to their next suspension.
void pumpPostedEvents(ManualClock& clock);

}  // namespace platform::testing
