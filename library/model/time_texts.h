#pragma once

#include <string>
#include <string_view>

#include "platform/core/date.h"

namespace ostrel {

// "HH:mm" on a 24-hour clock in the zone with the given IANA identifier ("Asia/Tokyo", "UTC").
std::string formatHourMinute(platform::Date date, std::string_view calendarZone);

// "m:ss" under an hour, "h:mm:ss" from an hour on; negative and non-finite values give
// "0:00".
std::string formatElapsedDuration(double seconds);

}  // namespace ostrel
