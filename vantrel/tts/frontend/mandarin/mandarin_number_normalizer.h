#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// Writes the numbers of Chinese text out in Chinese words: dates, clock times, money,
// percentages, fractions, decimals and integers (2024年 reads 二零二四年, 14:30 reads 十四点三十分).
class MandarinNumberNormalizer {
 public:
  MandarinNumberNormalizer() = delete;

  static std::string normalize(std::string_view text);

  // The readings the rules share.
  static std::string digits(std::string_view text);
  static std::string integer(std::string_view text);
  static std::string decimal(std::string_view text);
  static std::string readInteger(int64_t n);
};

}  // namespace vantrel
