#pragma once

#include <QByteArray>
#include <QTimeZone>

#include <optional>
#include <string_view>
#include <vector>

#include "library/model/calendar_event.h"
#include "platform/json/json_reading.h"

namespace ostrel {

struct CalendarDate {
  platform::Date date;
  bool dateOnly = false;
};

// An internet date-time (with or without fractional seconds), or "yyyy-MM-dd" taken as
// local midnight of that day in `zone`.
std::optional<CalendarDate> parseCalendarDate(std::string_view text, const QTimeZone& zone);

// Forgiving below the event: an unreadable optional field takes its default and an
// unreadable participant is dropped; only a bad title type, start or end rejects it.
platform::Result<CalendarEvent, platform::json::DecodingError> decodeCalendarEvent(
    const platform::json::Json& value, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The body of both calendar endpoints: {"events": [...]}.
platform::Result<std::vector<CalendarEvent>, platform::json::DecodingError> decodeNextEventsResponse(
    const QByteArray& body, const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace ostrel
