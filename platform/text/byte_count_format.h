#pragma once

#include <cstdint>
#include <string>

namespace platform::text {

// Byte counts in the file style: decimal units (1 KB = 1000 bytes) from bytes to TB,
// 0 fraction digits for bytes and KB, 1 for MB, 2 for GB and TB, trailing zeros dropped,
// zero written as a number; bytes as "バイト", as the Japanese interface writes them
// ("0 バイト").
class ByteCountFormat {
 public:
  static std::string file(std::int64_t bytes);
  // "12.0 MB / 968.1 MB": a count of a total, both in the total's unit with its fraction
  // digits, so that the count never loses a digit the total shows.
  static std::string progress(std::int64_t done, std::int64_t total);
};

}  // namespace platform::text
