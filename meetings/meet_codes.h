#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/model/calendar_event.h"
#include "platform/core/date.h"

namespace ostrel {

// What the browser extension saw when the user left a Meet call. Only the first two are
// definitive and can lead to a stop.
enum class MeetLeaveSource { leaveClick, postCallScreen, domAbsence, pagehide, tabClose, micReleased, unknown };
const char* rawValue(MeetLeaveSource source);
std::optional<MeetLeaveSource> meetLeaveSource(const std::string& raw);
bool isDefinitive(MeetLeaveSource source);

// Raised when the Meet tab's mute and the recording's microphone channel disagree.
struct MeetMutePrompt {
  enum class Kind { stopped, recording };
  Kind kind = Kind::stopped;
  std::int64_t token = 0;
  bool opensHUD = false;
  bool operator==(const MeetMutePrompt&) const = default;
};

struct MeetMuteSyncPolicy {
  enum class Choice { record, stop };
};

// An event with its overlap in seconds, always above 0.
struct CalendarEventMatch {
  CalendarEvent event;
  double overlapSeconds = 0;
};

// The event whose window (start − 600 s to end + 600 s) overlaps the span most; among equal
// overlaps the one starting nearest the span start, then the earlier in the list.
std::optional<CalendarEventMatch> pickCalendarEvent(const std::vector<CalendarEvent>& events, platform::Date spanStart,
                                                    platform::Date spanEnd);
// Whether time alone gives a recording the match's meeting: the event's window covers at least
// half of the recording, and the recording ran while the event itself did. A recording made
// wholly within the ten minutes before an event or after it belongs to no meeting by time.
bool coversRecordingByTime(const CalendarEventMatch& match, platform::Date start, platform::Date end);
// The same among the events whose Meet link's first code is `code`.
std::optional<CalendarEvent> calendarEventForMeetCode(const std::string& code, const std::vector<CalendarEvent>& events,
                                                      platform::Date spanStart, platform::Date spanEnd);
// The calendar event a finished recording belongs to.
std::optional<CalendarEvent> matchCalendarEventForRecording(bool liveMeetCodeConfirmed,
                                                            const std::optional<std::string>& meetCode,
                                                            const std::vector<CalendarEvent>& events,
                                                            platform::Date start, platform::Date end,
                                                            bool linkedEventWithoutMeet, bool linkageLockedByUser);
// The given code, else the one code whose Meet tab reported its microphone less than 10 s ago.
std::optional<std::string> resolveActiveMeetCode(const std::optional<std::string>& meetCode,
                                                 const std::map<std::string, platform::Date>& micReports,
                                                 platform::Date now);
// Whether some entry is left non-empty once trimmed of white space and line breaks.
bool hasNonBlankEntry(const std::optional<std::vector<std::string>>& entries);

}  // namespace ostrel
