#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/date.h"

namespace ostrel {

struct CalendarPerson {
  std::string email;
  std::optional<std::string> name;
  bool operator==(const CalendarPerson&) const = default;
};

// An attendee's answer; any value the backend sends that is not one of the first four
// reads as unknown.
enum class CalendarResponseStatus { accepted, declined, tentative, needsAction, unknown };

struct CalendarParticipant {
  std::string email;
  std::optional<std::string> name;
  CalendarResponseStatus responseStatus = CalendarResponseStatus::needsAction;
  bool operator==(const CalendarParticipant&) const = default;
};

struct CalendarResponseCounts {
  int accepted = 0;
  int declined = 0;
  int other = 0;  // tentative, needs action and unknown
  bool operator==(const CalendarResponseCounts&) const = default;
};

// A calendar event as the backend delivers it (the backend client decodes it).
struct CalendarEvent {
  std::string title = "(無題)";
  platform::Date start;
  platform::Date end;
  std::vector<std::string> attendees;
  std::vector<std::string> attendeeNames;
  std::optional<std::string> hangoutLink;
  bool isAllDay = false;
  bool attending = true;
  std::vector<std::string> rooms;
  std::optional<CalendarPerson> organizer;
  std::vector<CalendarParticipant> participants;
  std::optional<std::string> location;
  std::optional<std::string> googleEventID;
  std::optional<std::string> recurringEventID;
  std::optional<std::string> iCalUID;

  // Start and end as seconds since 1970, the title and the Meet link, joined by "-".
  std::string id() const;
  // "あと5分", "残り1時間5分", "あと2時間", or "まもなく" once the event is over.
  std::string countdownLabel(platform::Date now) const;
  // The first non-blank room (" ほか n" for n more), else the trimmed location.
  std::optional<std::string> placeLabel() const;
  CalendarResponseCounts responseCounts() const;
  // Accepted first, then tentative, needs action and unknown, declined last; stable. The
  // taken participants and how many were left out.
  std::pair<std::vector<CalendarParticipant>, int> sortedParticipants(int limit) const;
  bool hasDetails() const;
  bool operator==(const CalendarEvent&) const = default;
};

// The trimmed name, else the part of the address before its first "@".
std::string calendarDisplayName(const std::optional<std::string>& name, const std::string& email);
// The present texts joined by " · " (empty texts are kept).
std::string joinedWithMiddleDot(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                const std::optional<std::string>& c);

// The first Meet code ("abc-defg-hij") in a text, not glued to other lower-case letters
// or hyphens.
std::optional<std::string> firstMeetCode(const std::optional<std::string>& text);

}  // namespace ostrel
