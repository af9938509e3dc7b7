#pragma once

#include <QTimeZone>

#include <string>

#include "platform/core/date.h"

namespace ostrel {

// "HH:mm" on a 24-hour clock in the given zone.
std::string formatHourMinute(platform::Date date, const QTimeZone& calendarZone);

// "m:ss" under an hour, "h:mm:ss" from an hour on; negative and non-finite values give
// "0:00".
std::string formatElapsedDuration(double seconds);

}  // namespace ostrel
