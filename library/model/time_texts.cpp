/*
 * Turns a moment into calendar fields for a given zone and formats those fields, or a length of
 * time, as short text. Both date formatters go through calendarFields, so a failed calendar lookup
 * shows as zeros, such as "00:00", rather than as an error.
 */
#include "library/model/time_texts.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

namespace ostrel {

CalendarFields calendarFields(platform::Date date, std::string_view calendarZone) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
      icu::UnicodeString::fromUTF8(icu::StringPiece(calendarZone.data(), static_cast<int32_t>(calendarZone.size())))));
  UErrorCode status = U_ZERO_ERROR;
  // createInstance takes ownership of the zone, hence release().
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone.release(), status));
  CalendarFields fields;
  if (U_SUCCESS(status)) {
    // Rounding down keeps moments before 1970 in their own millisecond: -0.5 ms becomes -1, not 0.
    calendar->setTime(std::floor(date.unixSeconds() * 1000), status);
    // ICU counts months from 0, so March arrives as 2 and is stored as 3.
    fields = {calendar->get(UCAL_YEAR, status), calendar->get(UCAL_MONTH, status) + 1,
              calendar->get(UCAL_DATE, status), calendar->get(UCAL_HOUR_OF_DAY, status),
              calendar->get(UCAL_MINUTE, status)};
    // Era 0 is BC, whose years count backwards: 1 BC becomes 0 and 2 BC becomes -1.
    if (calendar->get(UCAL_ERA, status) == 0) fields.year = 1 - fields.year;
    if (U_FAILURE(status)) fields = {};
  }
  return fields;
}

std::string formatHourMinute(platform::Date date, std::string_view calendarZone) {
  const CalendarFields fields = calendarFields(date, calendarZone);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", fields.hour, fields.minute);
  return text;
}

std::string formatDateMinute(platform::Date date, std::string_view calendarZone, char dateSeparator) {
  const CalendarFields fields = calendarFields(date, calendarZone);
  char text[48];
  std::snprintf(text, sizeof text, "%04d%c%02d%c%02d %02d:%02d", fields.year, dateSeparator, fields.month, dateSeparator,
                fields.day, fields.hour, fields.minute);
  return text;
}

std::string formatElapsedDuration(double seconds) {
  std::int64_t s = 0;
  if (std::isfinite(seconds) && seconds > 0) {
    // Past the 64-bit range the text stays at the largest count.
    s = seconds >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(seconds);
  }
  char text[48];
  // Fractions are already cut off: 59.9 gives "0:59", 3599 gives "59:59", and 3725 gives
  // "1:02:05".
  if (s > 3599) {
    std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(s / 3600),
                  static_cast<int>((s % 3600) / 60), static_cast<int>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
  }
  return text;
}

}  // namespace ostrel
