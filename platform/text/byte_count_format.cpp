/*
 * Writes byte counts as text in decimal units. `file` picks the unit from the size, and `progress`
 * takes its unit from what `file` wrote for the total, so the unit and digit tables in both must
 * agree.
 */
#include "platform/text/byte_count_format.h"

#include <cmath>
#include <cstdio>

namespace platform::text {
namespace {

std::string fixed(double value, int digits, bool keepZeros = false) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  std::string text = buffer;
  // Without a decimal point the zeros are significant: trimming "100" would leave "1".
  if (!keepZeros && text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

std::string ByteCountFormat::file(std::int64_t bytes) {
  const bool negative = bytes < 0;
  // Converted before the sign is dropped, as the lowest 64-bit value has no positive counterpart.
  const double magnitude = std::fabs(static_cast<double>(bytes));
  const std::string sign = negative ? "-" : "";
  if (magnitude < 1000) {
    const auto whole = static_cast<long long>(magnitude);
    return sign + std::to_string(whole) + " バイト";
  }
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  static const int digits[] = {0, 1, 2, 2};
  double value = magnitude / 1000;
  int unit = 0;
  while (unit < 3 && value >= 1000) {
    value /= 1000;
    ++unit;
  }
  // A value that rounds up to 1000 of one unit is written as 1 of the next.
  const double scale = std::pow(10.0, digits[unit]);
  // 999,950 bytes are 999.95 KB, which rounds to 1000 with no fraction digits, so the result is "1
  // MB". TB has no next unit and may pass 1000.
  if (unit < 3 && std::round(value * scale) / scale >= 1000) {
    value /= 1000;
    ++unit;
  }
  return sign + fixed(value, digits[unit]) + " " + units[unit];
}

std::string ByteCountFormat::progress(std::int64_t done, std::int64_t total) {
  done = done < 0 ? 0 : done;
  total = total < 0 ? 0 : total;
  const std::string whole = file(total);
  const auto space = whole.rfind(' ');
  const std::string unit = whole.substr(space + 1);
  if (unit == "バイト") return file(done) + " / " + whole;
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  static const int digits[] = {0, 1, 2, 2};
  int index = 0;
  while (index < 3 && unit != units[index]) ++index;
  const double scale = std::pow(1000.0, index + 1);
  // Zeros are kept so the width holds steady: 12,000,000 of 968,100,000 gives "12.0 MB / 968.1
  // MB".
  return fixed(double(done) / scale, digits[index], true) + " " + unit + " / " + fixed(double(total) / scale, digits[index], true) +
         " " + unit;
}

}  // namespace platform::text
