#pragma once

#include <vector>

#include "vantrel/tts/frontend/mandarin/mandarin_pinyin_normalizer.h"

namespace vantrel {

// Merges an "er" syllable into the syllable before it as its r-coloured final.
class MandarinErhua {
 public:
  MandarinErhua() = delete;
  static void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
  // The same, where only an "er" whose flag is set may merge; the flags are kept in step.
  static void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::vector<bool>& mayMerge);
};

}  // namespace vantrel
