#pragma once

#include <chrono>
#include <compare>

namespace platform {

// A point in time as seconds since 2001-01-01 00:00:00 UTC, the reference date that the
// stored records' numeric dates count from. Sub-second precision is kept as a double.
class Date {
 public:
  static constexpr double kUnixToReference = 978307200.0;

  constexpr Date() = default;
  static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds); }
  static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds - kUnixToReference); }
  static Date fromSystemTime(std::chrono::system_clock::time_point tp);
  // The system clock; application code reads time through platform::Clock instead.
  static Date systemNow();

  constexpr double referenceSeconds() const { return seconds_; }
  constexpr double unixSeconds() const { return seconds_ + kUnixToReference; }
  std::chrono::system_clock::time_point systemTime() const;

  constexpr Date addingSeconds(double s) const { return Date(seconds_ + s); }
  constexpr double secondsSince(Date other) const { return seconds_ - other.seconds_; }

  constexpr auto operator<=>(const Date&) const = default;

 private:
  constexpr explicit Date(double seconds) : seconds_(seconds) {}
  double seconds_ = 0;
};

}  // namespace platform
