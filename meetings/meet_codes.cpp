/*
 * Decides which Meet call and which calendar event a recording belongs to, and converts leave
 * reasons to and from their text. matchCalendarEventForRecording() combines the matching steps:
 * pickCalendarEvent() ranks events by overlap with the recording, calendarEventForMeetCode() does
 * so among one code's events, and coversRecordingByTime() says whether time alone is proof enough.
 * The functions keep no state and work on the lists they are given.
 */
#include "meetings/meet_codes.h"

#include <cmath>

#include "platform/text/whitespace.h"

namespace ostrel {

namespace {

constexpr double kWindowSeconds = 600;

struct SourceName {
  MeetLeaveSource source;
  const char* raw;
};
// Serves both directions. A source without a row would be written as "unknown" and read back as
// MeetLeaveSource::unknown, so a new one needs a row; a text not listed gives nullopt instead.
constexpr SourceName kSources[] = {
    {MeetLeaveSource::leaveClick, "leave-click"}, {MeetLeaveSource::postCallScreen, "post-call-screen"},
    {MeetLeaveSource::domAbsence, "dom-absence"}, {MeetLeaveSource::pagehide, "pagehide"},
    {MeetLeaveSource::tabClose, "tab-close"},     {MeetLeaveSource::micReleased, "mic-released"},
    {MeetLeaveSource::unknown, "unknown"},
};

}  // namespace

const char* rawValue(MeetLeaveSource source) {
  for (const auto& entry : kSources) {
    if (entry.source == source) return entry.raw;
  }
  return "unknown";
}

std::optional<MeetLeaveSource> meetLeaveSource(const std::string& raw) {
  for (const auto& entry : kSources) {
    if (raw == entry.raw) return entry.source;
  }
  return std::nullopt;
}

bool isDefinitive(MeetLeaveSource source) {
  return source == MeetLeaveSource::leaveClick || source == MeetLeaveSource::postCallScreen;
}

std::optional<CalendarEventMatch> pickCalendarEvent(const std::vector<CalendarEvent>& events, platform::Date spanStart,
                                                    platform::Date spanEnd) {
  std::optional<CalendarEventMatch> best;
  double bestDistance = 0;
  const double start = spanStart.unixSeconds();
  const double end = spanEnd.unixSeconds();
  for (const auto& event : events) {
    const double overlap = std::min(event.end.unixSeconds() + kWindowSeconds, end) -
                           std::max(start, event.start.unixSeconds() - kWindowSeconds);
    if (!(overlap > 0)) continue;
    const double distance = std::fabs(event.start.unixSeconds() - start);
    // The margins can make back-to-back meetings tie. A recording from 10:02 to 10:08 overlaps
    // both a 9:00–10:00 and a 10:00–11:00 event by 360 s; their starts lie 62 and 2 minutes away,
    // so the second wins.
    if (!best || overlap > best->overlapSeconds || (overlap == best->overlapSeconds && distance < bestDistance)) {
      best = CalendarEventMatch{event, overlap};
      bestDistance = distance;
    }
  }
  return best;
}

bool coversRecordingByTime(const CalendarEventMatch& match, platform::Date start, platform::Date end) {
  // A NaN overlap or duration fails the comparison.
  const bool coversHalf = match.overlapSeconds >= 0.5 * (end.unixSeconds() - start.unixSeconds());
  // The margin lets a 9:51–9:58 recording overlap a 10:00 event in full; this test refuses it,
  // since the event starts after the recording's end. The match must have been made with the same
  // start and end.
  return coversHalf && match.event.start < end && start < match.event.end;
}

std::optional<CalendarEvent> calendarEventForMeetCode(const std::string& code, const std::vector<CalendarEvent>& events,
                                                      platform::Date spanStart, platform::Date spanEnd) {
  std::vector<CalendarEvent> kept;
  for (const auto& event : events) {
    if (event.hangoutLink && firstMeetCode(event.hangoutLink) == code) kept.push_back(event);
  }
  auto match = pickCalendarEvent(kept, spanStart, spanEnd);
  if (!match) return std::nullopt;
  return std::move(match->event);
}

std::optional<CalendarEvent> matchCalendarEventForRecording(bool liveMeetCodeConfirmed,
                                                            const std::optional<std::string>& meetCode,
                                                            const std::vector<CalendarEvent>& events,
                                                            platform::Date start, platform::Date end,
                                                            bool linkedEventWithoutMeet, bool linkageLockedByUser) {
  if (linkageLockedByUser) return std::nullopt;
  const auto byCode = [&](const std::string& code) { return calendarEventForMeetCode(code, events, start, end); };
  // A confirmed code settles the matter: an event with another code is not considered, however
  // well it fits.
  if (liveMeetCodeConfirmed) return meetCode ? byCode(*meetCode) : std::nullopt;
  if (!meetCode && linkedEventWithoutMeet) return std::nullopt;
  std::vector<CalendarEvent> candidates;
  for (const auto& event : events) {
    if (firstMeetCode(event.hangoutLink)) candidates.push_back(event);
  }
  const auto best = pickCalendarEvent(candidates, start, end);
  if (!best) return meetCode ? byCode(*meetCode) : std::nullopt;
  const auto bestCode = firstMeetCode(best->event.hangoutLink);
  const bool coversHalf = coversRecordingByTime(*best, start, end);
  if (!meetCode) return coversHalf && bestCode ? byCode(*bestCode) : std::nullopt;
  if (!bestCode || *bestCode == *meetCode) return byCode(*meetCode);
  // Time can outweigh an unconfirmed code. For a 10:00–11:00 recording whose code belongs to a
  // 9:00–10:00 event (600 s) while another Meet event fills 10:00–11:00 (3600 s), the second is
  // chosen; if it covered less than half, the code would decide.
  return coversHalf ? byCode(*bestCode) : byCode(*meetCode);
}

std::optional<std::string> resolveActiveMeetCode(const std::optional<std::string>& meetCode,
                                                 const std::map<std::string, platform::Date>& micReports,
                                                 platform::Date now) {
  if (meetCode) return meetCode;
  std::optional<std::string> recent;
  int count = 0;
  for (const auto& [code, at] : micReports) {
    if (now.unixSeconds() - at.unixSeconds() < 10) {
      recent = code;
      ++count;
    }
  }
  // Two recent tabs leave no way to choose: report ages of 3 s and 12 s give the first code, 3 s
  // and 8 s give none.
  return count == 1 ? recent : std::nullopt;
}

// An absent list and one holding just blanks both answer false.
bool hasNonBlankEntry(const std::optional<std::vector<std::string>>& entries) {
  if (!entries) return false;
  for (const auto& entry : *entries) {
    if (!platform::text::trimWhitespace(entry).empty()) return true;
  }
  return false;
}

}  // namespace ostrel
