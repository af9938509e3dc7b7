/*
 * Rewrites tones in place, in one form over the bare sequence and in another guided by word ranges
 * and tags. Both settle bu and yi in a pass that looks one syllable ahead, then change runs of
 * third tones. The word-aware form treats each word on its own first and joins neighbouring words
 * last.
 */
#include "vantrel/tts/frontend/mandarin/mandarin_tone_sandhi.h"

#include <algorithm>
#include <cassert>
#include <optional>

namespace vantrel {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;

// 一 takes tone 4 before tones 1 to 3 and tone 2 before tone 4; before anything else it keeps 1.
int yiTone(int next) {
  if (next >= 1 && next <= 3) return 4;
  if (next == 4) return 2;
  return 1;
}

// In every run of two or more third tones within [begin, end), all but the last become 2.
void thirdTones(std::vector<Syllable>& syllables, std::size_t begin, std::size_t end) {
  std::size_t i = begin;
  while (i < end) {
    if (syllables[i].tone != 3) {
      ++i;
      continue;
    }
    std::size_t runEnd = i;
    while (runEnd < end && syllables[runEnd].tone == 3) ++runEnd;
    // Tones 3 3 3 1 3 become 2 2 3 1 3: the last of a run stays, and so does a lone third tone.
    for (std::size_t j = i; j + 1 < runEnd; ++j) syllables[j].tone = 2;
    i = runEnd;
  }
}

}  // namespace

void MandarinToneSandhi::apply(std::vector<Syllable>& syllables) {
  if (syllables.size() < 2) return;
  // Goes left to right so that each syllable sees the unchanged tone of the next: bu4 bu4 shi4
  // becomes 2 2 4, while the reverse order would leave the first at 4.
  for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
    Syllable& p = syllables[j];
    const Syllable& n = syllables[j + 1];
    if (p.base == "bu" && p.tone == 4 && n.tone == 4) {
      p.tone = 2;
    } else if (p.base == "yi" && p.tone == 1) {
      p.tone = yiTone(n.tone);
    }
  }
  thirdTones(syllables, 0, syllables.size());
}

void MandarinToneSandhiPOS::apply(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                                  const std::vector<std::string>& tags) {
  assert(words.size() == tags.size());
  if (syllables.size() < 2) return;
  const std::size_t count = syllables.size();
  // Positions that no range covers stay empty and count as not numeral.
  std::vector<std::optional<std::size_t>> wordOf(count);
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::size_t i = words[w].first; i < std::min(words[w].second, count); ++i) wordOf[i] = w;
  }
  // Ranges reaching past the syllables are cut to fit, possibly to nothing, so later indexing
  // stays in bounds.
  const auto clamped = [&](const WordRange& word) {
    return WordRange{std::min(word.first, count), std::min(word.second, count)};
  };
  for (std::size_t j = 0; j + 1 < count; ++j) {
    Syllable& p = syllables[j];
    const Syllable& n = syllables[j + 1];
    if (p.base == "bu" && p.tone == 4 && n.tone == 4) {
      // A不A (shi bu shi) keeps its 不 at tone 4.
      const bool aBuA = j > 0 && syllables[j - 1].base == n.base;
      if (!aBuA) p.tone = 2;
    } else if (p.base == "yi" && p.tone == 1) {
      bool numeral = false;
      if (wordOf[j] && *wordOf[j] < tags.size()) {
        const WordRange word = clamped(words[*wordOf[j]]);
        // Only a one-syllable numeral keeps tone 1; in a longer word tagged "m", such as 一百, yi
        // still changes, here to 4.
        numeral = word.second - word.first == 1 && tags[*wordOf[j]] == "m";
      }
      if (!numeral) p.tone = yiTone(n.tone);
    }
  }
  for (const WordRange& word : words) {
    const WordRange range = clamped(word);
    thirdTones(syllables, range.first, range.second);
  }
  // Looks at what the word pass left: words 3 3 | 3 are now 2 3 | 3 and end as 2 2 3, but 3 | 3 3
  // is now 3 | 2 3 and stays so.
  for (std::size_t w = 0; w + 1 < words.size(); ++w) {
    const WordRange left = clamped(words[w]);
    const WordRange right = clamped(words[w + 1]);
    // Skipping empty words also keeps left.second - 1 from wrapping below zero.
    if (left.first >= left.second || right.first >= right.second) continue;
    if (syllables[left.second - 1].tone == 3 && syllables[right.first].tone == 3) syllables[left.second - 1].tone = 2;
  }
}

}  // namespace vantrel
