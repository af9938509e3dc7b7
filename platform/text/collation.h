#pragma once

#include <string_view>

namespace platform::text {

// The order a file browser shows names in: by the current locale's collation, ignoring
// case, with runs of digits compared by their numeric value ("a2" before "a10").
class Collation {
 public:
  // Negative, zero or positive as `a` sorts before, with or after `b`.
  static int localizedStandardCompare(std::string_view a, std::string_view b);
  static bool localizedStandardLess(std::string_view a, std::string_view b) {
    return localizedStandardCompare(a, b) < 0;
  }
};

}  // namespace platform::text
