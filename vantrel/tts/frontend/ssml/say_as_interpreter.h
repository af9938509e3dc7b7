#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Reads text out in English words by an SSML say-as interpret-as value: cardinal, ordinal,
// digits, characters, date, time or duration, telephone, fraction. What a reading cannot
// use comes back as text (trimmed), so callers see digits left in the result.
class SayAsInterpreter {
 public:
  SayAsInterpreter() = delete;

  static std::string interpret(std::string_view text, std::string_view interpretAs,
                               std::optional<std::string_view> format);

  // The word functions the readings share.
  static std::string cardinalWords(int64_t n);
  static std::string ordinalWords(int64_t n);
  static std::string yearWords(int64_t year);
};

}  // namespace vantrel
