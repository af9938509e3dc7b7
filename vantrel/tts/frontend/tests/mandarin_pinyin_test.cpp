/*
 * Checks two ways of turning pinyin text into a base and a tone number, and then the rules that
 * change tones between neighbouring syllables. The parsers return values to compare, while both
 * sandhi classes rewrite the syllable list in place, so those tests work on copies and compare
 * tones afterwards. Tone 5 stands for the neutral tone throughout.
 */
#include <gtest/gtest.h>

#include "vantrel/tts/frontend/mandarin/mandarin_pinyin_normalizer.h"
#include "vantrel/tts/frontend/mandarin/mandarin_tone_sandhi.h"

namespace vantrel {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Syllables = std::vector<Syllable>;

Syllables syllables(std::initializer_list<std::pair<const char*, int>> list) {
  Syllables out;
  for (const auto& [base, tone] : list) out.push_back({base, tone, false});
  return out;
}

// Keeps just the tones, so the sandhi tests say nothing about the other fields of a syllable.
std::vector<int> tones(const Syllables& list) {
  std::vector<int> out;
  for (const auto& s : list) out.push_back(s.tone);
  return out;
}

// The digit must be 1 to 5 and must follow plain letters: ma0, ma6, a bare "1", a space, an
// apostrophe or an already marked vowel give nullopt. Letters are lower-cased and ü becomes v,
// composed or decomposed. The literals are split before the digit because a hex escape would
// otherwise swallow it.
TEST(MandarinPinyinNormalizer, ParsesSyllablesWithATrailingToneDigit) {
  const struct {
    const char* text;
    std::optional<Syllable> syllable;
  } cases[] = {
      {"zhong1", Syllable{"zhong", 1}}, {"ZHONG1", Syllable{"zhong", 1}}, {"n\xC3\xBC" "3", Syllable{"nv", 3}},
      {"nu\xCC\x88" "3", Syllable{"nv", 3}}, {"N\xC3\x9C" "2", Syllable{"nv", 2}}, {"lv4", Syllable{"lv", 4}},
      {"ma5", Syllable{"ma", 5}},       {"ma0", std::nullopt},           {"ma6", std::nullopt},
      {"ma", std::nullopt},             {"1", std::nullopt},             {"zh ong1", std::nullopt},
      {"", std::nullopt},               {"m\xC4\x81" "1", std::nullopt}, {"xi'an1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MandarinPinyinNormalizer::parseNumbered(c.text), c.syllable) << c.text;
}

// Unlike the numbered form this conversion has no failure result: text without a mark gets tone 5,
// even when empty, and capitals are kept, so Zhōng gives "Zhong".
TEST(MandarinPinyinNormalizer, ToneMarksGiveThePlainLettersAndTheLastTone) {
  const struct {
    const char* text;
    Syllable syllable;
  } cases[] = {
      {"zh\xC5\x8Dng", {"zhong", 1}},
      {"n\xC7\x9A", {"nv", 3}},
      {"l\xC3\xBC\xC3\xA8", {"lve", 4}},
      {"ma", {"ma", 5}},
      {"\xE1\xB8\xBF", {"m", 2}},
      {"Zh\xC5\x8Dng", {"Zhong", 1}},
      {"", {"", 5}},
      {"h\xC7\x8E\xC3\xB2", {"hao", 4}},  // two marks: the last one's tone
      {"zho\xCC\x84ng", {"zhong", 1}},        // a decomposed ō
      {"h\xC7\xB9", {"hn", 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(MandarinPinyinNormalizer::fromToneMarks(c.text), c.syllable) << c.text;
}

// bu (4) rises to 2 before a fourth tone only. yi (1) becomes 2 before a fourth tone and 4 before
// tian (1), but stays 1 before a neutral tone or at the end. In a run of third tones each but the
// last becomes 2, so five give 2 2 2 2 3, and a following neutral tone ends the run.
TEST(MandarinToneSandhi, BuYiAndThirdTones) {
  const struct {
    Syllables in;
    std::vector<int> out;
  } cases[] = {
      {syllables({{"bu", 4}, {"shi", 4}}), {2, 4}},
      {syllables({{"bu", 4}, {"hao", 3}}), {4, 3}},
      {syllables({{"yi", 1}, {"tian", 1}}), {4, 1}},
      {syllables({{"yi", 1}, {"ge", 4}}), {2, 4}},
      {syllables({{"yi", 1}, {"ge", 5}}), {1, 5}},
      {syllables({{"hao", 3}, {"yi", 1}}), {3, 1}},
      {syllables({{"a", 3}, {"b", 3}, {"c", 3}, {"d", 3}, {"e", 3}}), {2, 2, 2, 2, 3}},
      {syllables({{"ni", 3}, {"hao", 3}, {"ma", 5}}), {2, 3, 5}},
      {syllables({{"ni", 3}}), {3}},
      {{}, {}},
  };
  // Taken by value because apply() changes its argument and the table is const.
  for (auto c : cases) {
    MandarinToneSandhi::apply(c.in);
    EXPECT_EQ(tones(c.in), c.out);
  }
}

TEST(MandarinToneSandhiPOS, WordsAndTagsRefineTheRules) {
  using R = MandarinToneSandhiPOS::WordRange;
  // Word ranges are half-open syllable indices and tags run parallel to them: {0, 3}, {3, 4} is a
  // three-syllable word followed by a single one. With no words the tones stay 3 3, where the
  // plain rules would give 2 3. A yi that is a word of its own tagged "m" keeps tone 1, but the
  // same syllable inside the word {0, 2} changes to 2.
  const struct {
    const char* name;
    Syllables in;
    std::vector<R> words;
    std::vector<std::string> tags;
    std::vector<int> out;
  } cases[] = {
      {"A bu A keeps bu", syllables({{"shi", 4}, {"bu", 4}, {"shi", 4}}), {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"},
       {4, 4, 4}},
      {"bu at the start", syllables({{"bu", 4}, {"shi", 4}}), {{0, 1}, {1, 2}}, {"d", "v"}, {2, 4}},
      {"yi as a numeral word", syllables({{"yi", 1}, {"er", 4}}), {{0, 1}, {1, 2}}, {"m", "m"}, {1, 4}},
      {"yi inside a word", syllables({{"yi", 1}, {"er", 4}}), {{0, 2}}, {"m"}, {2, 4}},
      {"yi alone but not a numeral", syllables({{"yi", 1}, {"ge", 4}}), {{0, 1}, {1, 2}}, {"d", "q"}, {2, 4}},
      {"third tones across words", syllables({{"ni", 3}, {"hao", 3}}), {{0, 1}, {1, 2}}, {"r", "a"}, {2, 3}},
      {"third tones in a word then across", syllables({{"a", 3}, {"b", 3}, {"c", 3}, {"d", 3}}), {{0, 3}, {3, 4}},
       {"n", "n"}, {2, 2, 2, 3}},
      {"no words", syllables({{"a", 3}, {"b", 3}}), {}, {}, {3, 3}},
      {"one syllable", syllables({{"bu", 4}}), {{0, 1}}, {"d"}, {4}},
  };
  for (auto c : cases) {
    MandarinToneSandhiPOS::apply(c.in, c.words, c.tags);
    EXPECT_EQ(tones(c.in), c.out) << c.name;
  }
}

}  // namespace
}  // namespace vantrel
