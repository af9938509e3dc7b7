#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Unicode normalisation forms of UTF-8 text. Ill-formed input comes back unchanged.
class Normalization {
 public:
  static std::string nfc(std::string_view utf8);
  static std::string nfd(std::string_view utf8);
  static std::string nfkc(std::string_view utf8);
  static std::string nfkd(std::string_view utf8);
  // The text with its diacritics folded away: decomposed, non-spacing marks dropped, composed
  // again ("café" gives "cafe"). Ill-formed input comes back unchanged.
  static std::string withoutDiacritics(std::string_view utf8);
  // Equal under canonical equivalence ("é" as one scalar or as "e" + U+0301).
  static bool canonicallyEqual(std::string_view a, std::string_view b);
  // True when the scalar is in NFC and combines with nothing before it (quick check "yes",
  // combining class 0): a text made only of such scalars is already in NFC.
  static bool isStableUnderNfc(char32_t scalar);
};

}  // namespace platform::text
