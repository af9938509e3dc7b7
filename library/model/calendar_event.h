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

struct CalendarParticipant {
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> responseStatus;
  bool operator==(const CalendarParticipant&) const = default;
};

// A calendar event as the backend delivers it: the fields the library reads.
struct CalendarEvent {
  std::string title = "(無題)";
  platform::Date start;
  platform::Date end;
  std::vector<std::string> attendeeNames;
  std::optional<std::string> hangoutLink;
  bool isAllDay = false;
  bool attending = true;
  std::vector<std::string> rooms;
  std::optional<CalendarPerson> organizer;
  std::vector<CalendarParticipant> participants;
  std::optional<std::string> googleEventID;
  std::optional<std::string> recurringEventID;
  std::optional<std::string> iCalUID;

  // Start and end as seconds since 1970, the title and the Meet link, joined by "-".
  std::string id() const;
  bool operator==(const CalendarEvent&) const = default;
};

// The first Meet code ("abc-defg-hij") in a text, not glued to other lower-case letters
// or hyphens.
std::optional<std::string> firstMeetCode(const std::optional<std::string>& text);

}  // namespace ostrel
