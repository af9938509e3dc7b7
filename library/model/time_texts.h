#pragma once

#include <string>
#include <string_view>

#include "platform/core/date.h"

namespace ostrel {

// The Gregorian calendar fields of a moment in the zone with the given IANA identifier;
// all 0 when the zone cannot be used.
struct CalendarFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};
CalendarFields calendarFields(platform::Date date, std::string_view calendarZone);

// "yyyy<sep>MM<sep>dd HH:mm" in that zone ("2026/03/05 09:07" with '/').
std::string formatDateMinute(platform::Date date, std::string_view calendarZone, char dateSeparator);

// "HH:mm" on a 24-hour clock in the zone with the given IANA identifier ("Asia/Tokyo", "UTC").
std::string formatHourMinute(platform::Date date, std::string_view calendarZone);

// "m:ss" under an hour, "h:mm:ss" from an hour on; negative and non-finite values give
// "0:00".
std::string formatElapsedDuration(double seconds);

}  // namespace ostrel
