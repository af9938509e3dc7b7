/*
 * Turns a point in time into a clock text and a length in seconds into an elapsed text, both cut
 * down to whole units and not rounded.
 */
#include "library/time_texts.h"

#include <QDateTime>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace ostrel {

std::string formatHourMinute(platform::Date date, const QTimeZone& calendarZone) {
  // Floor and not a plain cast, which rounds toward zero: half a millisecond before 1970 becomes
  // -1 and reads 23:59 in UTC, not 00:00.
  auto milliseconds = static_cast<qint64>(std::floor(date.unixSeconds() * 1000));
  QTime time = QDateTime::fromMSecsSinceEpoch(milliseconds, calendarZone).time();
  int hour = time.isValid() ? time.hour() : 0;
  int minute = time.isValid() ? time.minute() : 0;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
  return text;
}

// Fractions are dropped: 59.9 gives "0:59", 3599.9 gives "59:59" and 3725 gives "1:02:05".
std::string formatElapsedDuration(double seconds) {
  std::int64_t s = 0;
  if (std::isfinite(seconds) && seconds > 0) {
    // Past the 64-bit range the text stays at the largest count.
    s = seconds >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(seconds);
  }
  char text[48];
  if (s > 3599) {
    std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(s / 3600),
                  static_cast<int>((s % 3600) / 60), static_cast<int>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
  }
  return text;
}

}  // namespace ostrel
