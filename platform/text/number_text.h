#pragma once

#include <cstdint>
#include <string>

namespace platform::text {

// Numbers in words, by the CLDR spell-out rules of the locale "en_US_POSIX".
class NumberText {
 public:
  // Lower-case cardinal words, tens and units joined by a hyphen, no "and", negatives led
  // by "minus": 1234 gives "one thousand two hundred thirty-four". Empty when the rules
  // give nothing.
  static std::string spellOut(int64_t value);
};

}  // namespace platform::text
