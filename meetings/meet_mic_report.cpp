/*
 * Judges a report's age by receivedAt, not by the tab's own atMs; a receivedAt ahead of now also
 * counts as fresh.
 */
#include "meetings/meet_mic_report.h"

namespace ostrel {

bool isFreshMeetMicReport(const MeetMicReport& report, platform::Date now) {
  return now.secondsSince(report.receivedAt) < 10;
}

}  // namespace ostrel
