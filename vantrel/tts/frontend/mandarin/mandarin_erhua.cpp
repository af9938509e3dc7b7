#include "vantrel/tts/frontend/mandarin/mandarin_erhua.h"

namespace vantrel {

void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
  std::vector<bool> all(syllables.size(), true);
  merge(syllables, all);
}

void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::vector<bool>& mayMerge) {
  // From the end, so that removing a syllable leaves the pairs still to visit in place.
  std::size_t current = syllables.size();
  while (current >= 2) {
    --current;
    auto& previous = syllables[current - 1];
    if (syllables[current].base == "er" && mayMerge[current] && !previous.base.empty() && previous.base != "er") {
      previous.erhua = true;
      syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(current));
      mayMerge.erase(mayMerge.begin() + static_cast<std::ptrdiff_t>(current));
      // The next pair lies two places further to the front.
      if (current < 2) break;
      --current;
    }
  }
}

}  // namespace vantrel
