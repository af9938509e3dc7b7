#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// One pinyin syllable in its canonical form, from a tone digit ("zhong1") or tone marks
// ("zhōng").
class MandarinPinyinNormalizer {
 public:
  MandarinPinyinNormalizer() = delete;

  struct Syllable {
    // Toneless letters, "v" standing for ü.
    std::string base;
    // 1 to 4, and 5 for the neutral tone.
    int tone = 5;
    // The r-coloured final, set by erhua merging.
    bool erhua = false;
    bool operator==(const Syllable&) const = default;
  };

  // Nothing unless the text is letters (ü as v) followed by a tone digit 1 to 5.
  static std::optional<Syllable> parseNumbered(std::string_view text);
  // Marked vowels become plain letters and give the tone (the last one wins, 5 without
  // any); every other character passes through unchanged.
  static Syllable fromToneMarks(std::string_view text);
};

}  // namespace vantrel
