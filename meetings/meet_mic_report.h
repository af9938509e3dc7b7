#pragma once

#include "platform/core/date.h"

namespace ostrel {

// The Meet tab's microphone state as the extension last reported it.
struct MeetMicReport {
  bool muted = false;
  double atMs = 0;  // the tab's time of the state, milliseconds since 1970
  platform::Date receivedAt;

  bool operator==(const MeetMicReport&) const = default;
};

// A report counts while it was received less than 10 s ago; a difference that is not a
// number does not count.
bool isFreshMeetMicReport(const MeetMicReport& report, platform::Date now);

}  // namespace ostrel
