/*
 * Declares a value copy of a calendar event, with its people, that can be compared and stored as
 * JSON. fromEvent fills it from a live event, and toJson and fromJson carry it to and from
 * storage.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/model/calendar_event.h"
#include "library/model/date_coding.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"

namespace ostrel {

struct LinkedEventPerson {
  std::string email;
  std::optional<std::string> name;

  bool operator==(const LinkedEventPerson&) const = default;

  platform::json::Json toJson() const;
  static platform::Result<LinkedEventPerson, platform::json::DecodingError> fromJson(const platform::json::Json& object);
};

// The calendar event as it was when the recording was linked to it.
struct LinkedEventSnapshot {
  std::optional<std::string> googleEventID;
  std::string title;
  platform::Date start;
  platform::Date end;
  std::optional<std::string> meetCode;
  // Absent and empty are different values for the defaulted comparison; fromEvent sets this list
  // even when it is empty, but leaves rooms absent in that case.
  std::optional<std::vector<LinkedEventPerson>> participants;
  std::optional<LinkedEventPerson> organizer;
  std::optional<std::vector<std::string>> rooms;
  std::optional<std::string> recurringEventID;
  std::optional<std::string> iCalUID;

  static LinkedEventSnapshot fromEvent(const CalendarEvent& event);

  bool operator==(const LinkedEventSnapshot&) const = default;

  // Dates must be read back with the coding they were written with, so pass the same one to
  // fromJson.
  platform::json::Json toJson(DateCoding dates = DateCoding::iso8601) const;
  static platform::Result<LinkedEventSnapshot, platform::json::DecodingError> fromJson(
      const platform::json::Json& object, DateCoding dates = DateCoding::iso8601);
};

}  // namespace ostrel
