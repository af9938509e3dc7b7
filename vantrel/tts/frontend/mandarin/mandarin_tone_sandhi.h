#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/tts/frontend/mandarin/mandarin_pinyin_normalizer.h"

namespace vantrel {

// Tone changes in context on citation tones: 不 and 一 before certain tones, and a third
// tone before another third tone. Only tones change.
class MandarinToneSandhi {
 public:
  MandarinToneSandhi() = delete;
  static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

// The same rules refined by word boundaries and part-of-speech tags (only "m", numeral,
// is consulted).
class MandarinToneSandhiPOS {
 public:
  MandarinToneSandhiPOS() = delete;
  // Half-open ranges of syllable positions, one per word, and one tag per word.
  using WordRange = std::pair<std::size_t, std::size_t>;
  static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
                    const std::vector<std::string>& tags);
};

}  // namespace vantrel
