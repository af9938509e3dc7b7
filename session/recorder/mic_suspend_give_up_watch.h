#pragma once

#include <functional>

#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"

class QObject;

namespace ostrel {

// Ends a recording whose microphone stays suspended too long while nothing else is being
// captured: every 5 s on the continuous clock it brings the suspension clock up to date and
// gives up once 600 s of such suspension lie within the last 1800 s. Main thread.
struct MicSuspendGiveUpWatch {
  static constexpr double kCheckIntervalSeconds = 5.0;
  static constexpr double kGiveUpSeconds = 600.0;

  struct Hooks {
    // The recording is still the one the watch was armed for and its microphone is still
    // suspended with a failure on record; false ends the watch.
    std::function<bool()> stillSuspended;
    // Brings the microphone-only suspension clock up to date.
    std::function<void()> updateClock;
    // Suspended seconds in the window ending now.
    std::function<double()> suspendedSeconds;
    std::function<void()> giveUp;
  };

  // The watch ends with its context, on cancellation, when the suspension is over, or
  // after giving up.
  static platform::TaskHandle start(QObject* context, platform::Clock& clock, Hooks hooks);
};

}  // namespace ostrel
