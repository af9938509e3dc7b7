/*
 * Converts between the system clock and the reference-date double, going through Unix seconds in
 * both directions so that the epoch shift stays in the header's helpers.
 */
#include "platform/core/date.h"

namespace platform {

Date Date::fromSystemTime(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return fromUnixSeconds(static_cast<double>(ns) / 1e9);
}

Date Date::systemNow() { return fromSystemTime(std::chrono::system_clock::now()); }

std::chrono::system_clock::time_point Date::systemTime() const {
  // The cast truncates toward zero, dropping any fraction of a nanosecond.
  auto ns = static_cast<long long>(unixSeconds() * 1e9);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace platform
