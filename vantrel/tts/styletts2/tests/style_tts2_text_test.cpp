/*
 * Checks the path from text to model input ids in two stages: the cleaner's symbol table, called
 * directly, and the phonemizer, run through a fixture. The fixture supplies a tiny lexicon and
 * letter names, so the expected strings can be worked out by hand from its entries. Captured log
 * lines show which route a word took where the phonemes alone would not tell.
 */
#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/styletts2/style_tts2_phonemizer.h"

namespace vantrel {
namespace {

using platform::testing::ScopedEnv;
namespace Cleaner = StyleTTS2TextCleaner;

// With true as its second argument, encode puts a 0 in front, so "$", whose own id is 0, gives {0,
// 0}. A character outside the table is dropped without a placeholder: "#" leaves just the leading
// 0. The apostrophe followed by U+0329 must match as one symbol, 174, before the bare apostrophe
// can match as 175.
TEST(StyleTTS2TextCleaner, SymbolTableOf177WithTheApostropheMarkAsOneSymbol) {
  EXPECT_EQ(Cleaner::symbolCount(), 177);
  EXPECT_EQ(Cleaner::symbols().size(), 177u);
  const std::pair<const char*, std::vector<int32_t>> cases[] = {
      {"$", {0, 0}},          {" ", {0, 16}},          {";", {0, 1}},
      {"A", {0, 17}},         {"z", {0, 68}},          {"\u0251", {0, 69}},
      {"\u2198", {0, 173}},   {"'\u0329", {0, 174}},   {"'", {0, 175}},
      {"\u1D7B", {0, 176}},   {"#", {0}},              {"h\u0259#l", {0, 50, 83, 54}},
  };
  for (const auto& [phonemes, ids] : cases) EXPECT_EQ(Cleaner::encode(phonemes, true), ids) << phonemes;
  EXPECT_EQ(Cleaner::encode("\u1D7B", false), (std::vector<int32_t>{176}));
  EXPECT_EQ(Cleaner::symbolToId().at("\u201D"), 15);
}

class StyleTTS2PhonemizerTest : public ::testing::Test {
 protected:
  StyleTTS2Phonemizer phonemizer{
      {{"hello", {"h", "\u0259", "l", "O"}},
       {"world", {"w", "\u025C", "l", "d"}},
       {"ai", {"a", "i"}},
       {"nasa", {"n", "\u00E6", "s", "\u0259"}},
       {"hail", {"h", "\u02C8", "A", "l"}},
       {"don't", {"d", "O", "n", "t"}}},
      {{"A", {"A"}}, {"I", {"I"}}, {"N", {"\u025B", "n"}}, {"T", {"t", "i"}}, {"O", {"O"}}, {"S", {"\u025B", "s"}},
       {"X", {"\u025B", "k", "s"}}}};

  // A failure is recorded against the input text and becomes an empty string, so the caller's
  // comparison still runs. The error is read only when the expectation fails, because gtest
  // evaluates the streamed message only then.
  std::string phonemes(std::string_view text) {
    auto result = phonemizer.phonemize(text);
    EXPECT_TRUE(result) << text << ": " << result.error().localizedDescription();
    return result ? *result : "";
  }

  // Member order matters from here: HOME is pointed at home_, and sink takes logs, so each must be
  // declared after what it uses. Destruction runs the other way round, with the directory going
  // after the variable that names it.
  platform::testing::TemporaryDirectory home_;
  ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
  ScopedEnv ci_{"CI", "1"};
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink{logs};
};

TEST_F(StyleTTS2PhonemizerTest, WordsComeFromTheLexiconLetterNamesAndAcronymsAreSpelled) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hello, world!", "h\u0259lo\u028A , w\u025Cld !"},
      {"hail", "h\u02C8e\u026Al"},
      {"AI", "e\u026A a\u026A"},           // the letter names win over the lexicon's "ai"
      {"NASA", "n\u00E6s\u0259"},          // in the lexicon: a word
      {"NATOS", "\u025Bn e\u026A ti o\u028A \u025Bs"},  // five capitals: spelled
      {"don't", "do\u028Ant"},
      {"!!!", "! ! !"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(phonemes(text), expected) << text;
  // This line comes from "Hello, world!": four tokens, of which the two words are lexicon hits and
  // the comma and exclamation mark count as neither hit nor fallback.
  EXPECT_TRUE(logs->contains("Phonemized 4 tokens \u2014 lexicon hits: 2, G2P fallback: 0"));

  // Six capitals are no acronym: the G2P model is asked, and passes the graphemes here.
  EXPECT_EQ(phonemes("NATOSX hello"), "NATOSX h\u0259lo\u028A");
  // Either message is accepted, since the model may give no answer or fail outright; the phonemes
  // expected above are the same in both cases.
  EXPECT_TRUE(logs->contains("G2P returned nil for 'NATOSX'; passing graphemes") ||
              logs->contains("G2P failed for 'NATOSX'"));
}

TEST_F(StyleTTS2PhonemizerTest, TokensSplitOnWhitespaceAndNonWordCharacters) {
  // The typographic apostrophe splits a word and becomes a token itself, while an inner hyphen
  // stays inside its word.
  EXPECT_EQ(StyleTTS2Phonemizer::tokenize("don\u2019t  stop-it, 3rd"),
            (std::vector<std::string>{"don", "\u2019", "t", "stop-it", ",", "3rd"}));
  EXPECT_EQ(StyleTTS2Phonemizer::expandDiphthongs("AIOWYx"), "e\u026Aa\u026Ao\u028Aa\u028A\u0254\u026Ax");
  // The fixture has no letter name for Z, and one missing name makes the whole spelling fail
  // rather than giving only N.
  EXPECT_EQ(phonemizer.spellOut("NZ"), std::nullopt);
  EXPECT_EQ(phonemizer.spellOut(""), std::nullopt);
  // Lookup ignores case and the trailing mark, and returns the raw entry: "O" is still one
  // unexpanded symbol here.
  EXPECT_EQ(phonemizer.lookup("HELLO!"), (std::vector<std::string>{"h", "\u0259", "l", "O"}));
}

TEST_F(StyleTTS2PhonemizerTest, BlankTextIsEmptyAndUnreadableTextFails) {
  // Cleared so that the check for a missing "Phonemized" line sees only what the blank text logs.
  logs->clear();
  EXPECT_EQ(phonemes(" \n\t "), "");
  EXPECT_FALSE(logs->contains("Phonemized"));

  // Five characters longer than the 40 that the error message quotes, so the cut is tested too.
  // Unlike "NATOSX hello", no word here resolves, which turns the pass-through into a failure.
  const std::string longWord(45, 'q');
  auto failed = phonemizer.phonemize(longWord);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription(),
            "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='" + std::string(40, 'q') + "')");
  EXPECT_EQ(*phonemizer.tokenIds("hello"), (std::vector<int32_t>{0, 50, 83, 54, 57, 135}));
}

}  // namespace
}  // namespace vantrel
