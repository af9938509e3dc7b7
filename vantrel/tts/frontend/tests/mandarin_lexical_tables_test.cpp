/*
 * Checks the steps between pinyin and the voice's symbols: the syllable map, the erhua merge and
 * the user's lexicon. A lexicon line is split into a word and tokens; pinyin tokens become
 * syllables that the map must be able to spell, and @ tokens are checked symbol by symbol against
 * the voice's vocabulary. Parsed entries are then searched with longestMatch or combined with
 * merging. Failures are compared as complete messages, so a change of wording breaks these cases.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/frontend/mandarin/mandarin_bopomofo_map.h"
#include "vantrel/tts/frontend/mandarin/mandarin_custom_lexicon.h"
#include "vantrel/tts/frontend/mandarin/mandarin_erhua.h"

namespace vantrel {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Token = MandarinCustomLexicon::Token;

TEST(MandarinBopomofoMap, SpellsSyllablesInTheVoicesSymbols) {
  // The tone digit comes last, after the ㄦ of erhua. Tones 0 and 6 lie outside 1 to 5 and leave
  // the digit out, whereas a base without a spelling, such as "yo" or an empty one, gives nullopt.
  // Some finals are a single Chinese character: "wei" is 为 and "gui" is ㄍ为.
  const struct {
    const char* base;
    int tone;
    bool erhua;
    std::optional<std::string> symbols;
  } cases[] = {
      {"zhi", 4, false, "ㄓ十4"},  {"zi", 3, false, "ㄗㄭ3"},   {"jue", 2, false, "ㄐ月2"},
      {"lv", 4, false, "ㄌㄩ4"},   {"wei", 4, false, "为4"},    {"er", 2, false, "ㄦ2"},
      {"shi", 5, false, "ㄕ十5"},  {"hua", 1, true, "ㄏ穵ㄦ1"}, {"gui", 4, false, "ㄍ为4"},
      {"qiu", 2, false, "ㄑ又2"},  {"xun", 2, false, "ㄒ云2"},  {"yuan", 2, false, "元2"},
      {"ni", 0, false, "ㄋㄧ"},    {"ni", 6, false, "ㄋㄧ"},    {"yo", 1, false, std::nullopt},
      {"ng", 2, false, std::nullopt}, {"hm", 2, false, std::nullopt}, {"", 1, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MandarinBopomofoMap::encode(c.base, c.tone, c.erhua), c.symbols) << c.base << c.tone;
  }
  EXPECT_TRUE(MandarinBopomofoMap::vocabulary().contains("十"));
  EXPECT_TRUE(MandarinBopomofoMap::vocabulary().contains("5"));
  EXPECT_TRUE(MandarinBopomofoMap::vocabulary().contains("\u201C"));
  EXPECT_FALSE(MandarinBopomofoMap::vocabulary().contains("a"));
  EXPECT_EQ(MandarinBopomofoMap::punctuation().size(), 15u);
}

// merge changes the vector in place; taking it by value lets the cases pass braces and compare the
// result.
std::vector<Syllable> merged(std::vector<Syllable> syllables) {
  MandarinErhua::merge(syllables);
  return syllables;
}

TEST(MandarinErhua, FollowingErJoinsTheSyllableBefore) {
  // The er entry disappears, and the syllable before it gets the flag and keeps its own tone.
  EXPECT_EQ(merged({{"hua", 1}, {"er", 2}}), (std::vector<Syllable>{{"hua", 1, true}}));
  // An er does not absorb another er, and an empty base takes none either.
  EXPECT_EQ(merged({{"er", 2}, {"er", 2}}), (std::vector<Syllable>{{"er", 2}, {"er", 2}}));
  EXPECT_EQ(merged({{"a", 1}, {"er", 5}, {"b", 2}, {"er", 2}}), (std::vector<Syllable>{{"a", 1, true}, {"b", 2, true}}));
  EXPECT_EQ(merged({{"", 1}, {"er", 2}}), (std::vector<Syllable>{{"", 1}, {"er", 2}}));
  EXPECT_EQ(merged({{"er", 2}}), (std::vector<Syllable>{{"er", 2}}));
}

std::string failure(const platform::Result<MandarinCustomLexicon, KokoroError>& result) {
  return result ? "parsed" : result.error().errorDescription();
}

TEST(MandarinCustomLexicon, ParsesPinyinAndSymbolTokens) {
  auto lexicon = MandarinCustomLexicon::parse("# station names\n行长 hang2 zhang3\n  银行\tyin2 @ㄏㄤ2 \n\n一个人 yi2 ge4 ren2\r\n");
  ASSERT_TRUE(lexicon.hasValue()) << failure(lexicon);
  EXPECT_EQ(lexicon->entries().at("行长"), (std::vector<Token>{Syllable{"hang", 2}, Syllable{"zhang", 3}}));
  EXPECT_EQ(lexicon->entries().at("银行"),
            (std::vector<Token>{Syllable{"yin", 2}, MandarinCustomLexicon::Bopomofo{"ㄏㄤ2"}}));
  // Length is counted in characters: 一个人 gives 3, though it takes nine bytes.
  EXPECT_EQ(lexicon->maxKeyCharCount(), 3);

  const std::vector<std::string> text = {"一", "个", "人", "行", "长"};
  auto longest = lexicon->longestMatch(text, 0);
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->first, 3);
  // The second argument is the start index; 行长 matches at 3, while 5, one past the last character,
  // yields no match.
  EXPECT_EQ(lexicon->longestMatch(text, 3)->first, 2);
  EXPECT_FALSE(lexicon->longestMatch(text, 2).has_value());
  EXPECT_FALSE(lexicon->longestMatch(text, 5).has_value());
  EXPECT_FALSE(MandarinCustomLexicon::empty().longestMatch(text, 0).has_value());
}

TEST(MandarinCustomLexicon, ErrorsNameTheLineWordAndToken) {
  const struct {
    const char* text;
    const char* description;
  } cases[] = {
      {"测试\n", "KokoroAne input processing failed: MandarinCustomLexicon: line 1 has no tokens: '测试'"},
      {"# c\n行 hang2\n\n\n行 xing2\n",
       "KokoroAne input processing failed: MandarinCustomLexicon: duplicate word '行' on line 5"},
      {"行 @\n", "KokoroAne input processing failed: MandarinCustomLexicon: '行' has a bare '@' token"},
      {"行 @abc\n",
       "KokoroAne input processing failed: MandarinCustomLexicon: '行' bopomofo token contains char 'a' that is not in "
       "the v1.1-zh vocab"},
      {"行 hang\n",
       "KokoroAne input processing failed: MandarinCustomLexicon: '行' has invalid pinyin token 'hang' (expected "
       "base+tone-digit, e.g. 'zi4')"},
      {"哟 yo1\n",
       "KokoroAne input processing failed: MandarinCustomLexicon: '哟' token 'yo1' parsed but MandarinBopomofoMap "
       "can't encode it"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(MandarinCustomLexicon::parse(c.text)), c.description) << c.text;

  // Raw entries skip the line splitting and so can carry an empty word or token, which gets its
  // own message.
  EXPECT_EQ(failure(MandarinCustomLexicon::fromRawEntries({{"", {"a1"}}})),
            "KokoroAne input processing failed: MandarinCustomLexicon: empty word");
  EXPECT_EQ(failure(MandarinCustomLexicon::fromRawEntries({{"行", {}}})),
            "KokoroAne input processing failed: MandarinCustomLexicon: '行' has no tokens");
  EXPECT_EQ(failure(MandarinCustomLexicon::fromRawEntries({{"行", {""}}})),
            "KokoroAne input processing failed: MandarinCustomLexicon: '行' has an empty token");

  platform::testing::TemporaryDirectory dir;
  std::ofstream(dir.path() / "lexicon.txt") << "\xFF\xFE";
  // 0xFF cannot occur in UTF-8. The file itself is readable, so the error holds a KokoroError and
  // not a file system error.
  auto notUtf8 = MandarinCustomLexicon::load(dir.path() / "lexicon.txt");
  ASSERT_FALSE(notUtf8.hasValue());
  EXPECT_EQ(std::get<KokoroError>(notUtf8.error()).errorDescription(),
            "KokoroAne input processing failed: MandarinCustomLexicon: file is not valid UTF-8 at " +
                (dir.path() / "lexicon.txt").string());
}

TEST(MandarinCustomLexicon, MergingLetsTheArgumentWin) {
  auto first = MandarinCustomLexicon::fromRawEntries({{"行长", {"hang2", "zhang3"}}, {"好", {"hao3"}}}).value();
  auto second = MandarinCustomLexicon::fromRawEntries({{"好", {"hao4"}}, {"银行行长", {"yin2", "hang2", "hang2", "zhang3"}}}).value();
  // 好 is in both and takes hao4 from the argument, leaving three words from two plus two. The
  // longest key grows as well: 4 for 银行行长, against 2 in first.
  const auto merged = first.merging(second);
  EXPECT_EQ(merged.entries().at("好"), (std::vector<Token>{Syllable{"hao", 4}}));
  EXPECT_EQ(merged.entries().size(), 3u);
  EXPECT_EQ(merged.maxKeyCharCount(), 4);
  EXPECT_FALSE(merged.isEmpty());
  EXPECT_TRUE(MandarinCustomLexicon::empty().isEmpty());
  EXPECT_EQ(first.merging(MandarinCustomLexicon::empty()), first);
}

}  // namespace
}  // namespace vantrel
