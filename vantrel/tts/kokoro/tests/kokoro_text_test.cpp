/*
 * Checks the text side of Kokoro speech: variant and stage names, the vocabulary that turns
 * phoneme characters into ids, and the English phonemizer that turns words into phoneme strings.
 * The vocabulary tests load small JSON files from a temporary folder, or fill the map by hand
 * where encoding alone matters. The phonemizer tests share a fixture with a tiny lexicon, so a
 * result can be traced to a dictionary entry, a letter name or a skipped word. GoogleTest builds a
 * new fixture for each test, so one test may edit the lexicon without changing what the next one
 * sees.
 */
#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/kokoro/kokoro_constants.h"
#include "vantrel/tts/kokoro/kokoro_english_phonemizer.h"
#include "vantrel/tts/kokoro/kokoro_vocab.h"
#include "vantrel/tts/kokoro/tests/kokoro_stand_ins.h"

namespace vantrel {
namespace {

using platform::testing::ScopedEnv;

TEST(KokoroConstants, VariantsAndStages) {
  // Raw values match exactly, case included: "English" and the empty string give nullopt instead
  // of falling back to a default variant.
  EXPECT_EQ(KokoroVariants::fromRawValue("English"), std::nullopt);
  EXPECT_EQ(KokoroVariants::fromRawValue(""), std::nullopt);
  EXPECT_EQ(KokoroVariants::fromRawValue("mandarin"), KokoroVariant::mandarin);
  EXPECT_EQ(KokoroVariants::repo(KokoroVariant::japanese).folderName(), "kokoro-82m-coreml/ANE-ja");
  EXPECT_EQ(KokoroVariants::defaultVoice(KokoroVariant::mandarin), "zf_001");
  EXPECT_TRUE(KokoroVariants::isNonEnglish(KokoroVariant::japanese));
  for (auto stage : KokoroStages::allCases) {
    auto raw = KokoroStages::rawValue(stage);
    EXPECT_EQ(KokoroStages::fromRawValue(raw), stage);
    // The round trip above needs the raw value untouched, so the capital is put in afterwards and
    // on a local copy. A raw value "xyz" would give "KokoroXyz.mlmodelc"; the noise stage is the
    // one exception, with _v2 in its file name.
    raw[0] = static_cast<char>(std::toupper(raw[0]));
    const std::string expected = stage == KokoroStage::noise ? "KokoroNoise_v2.mlmodelc" : "Kokoro" + raw + ".mlmodelc";
    EXPECT_EQ(KokoroStages::modelFileName(stage), expected);
  }
}

class KokoroVocabTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory dir;
};

TEST_F(KokoroVocabTest, LoadKeepsOneCharacterIntegerMembers) {
  testing::writeFile(dir.path() / "vocab.json", testing::vocabJson());
  auto vocab = KokoroVocab::load(dir.path() / "vocab.json");
  ASSERT_TRUE(vocab);
  EXPECT_EQ(vocab->map.size(), 12u);  // "ab" and the string "26" are left out
  // The schwa takes two bytes in UTF-8 but is one character, so the one-character rule must not
  // count bytes.
  EXPECT_EQ(vocab->map.at("\u0259"), 12);

  auto missing = KokoroVocab::load(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(),
            "KokoroAne vocab.json not found at " + (dir.path() / "none.json").string() + ".");
  testing::writeFile(dir.path() / "list.json", "[1, 2]");
  auto list = KokoroVocab::load(dir.path() / "list.json");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().localizedDescription(), "KokoroAne vocab.json at " + (dir.path() / "list.json").string() +
                                                     " is malformed: expected top-level JSON object");
  // Truncated JSON fails in the parser, so the error still carries the DecodingError, unlike valid
  // JSON of the wrong top-level type, which gets its own message.
  testing::writeFile(dir.path() / "bad.json", "{\"a\": ");
  auto bad = KokoroVocab::load(dir.path() / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().as<platform::json::DecodingError>(), nullptr);
}

TEST_F(KokoroVocabTest, EncodeFramesIdsAndCapsAt510Characters) {
  KokoroVocab vocab;
  vocab.map = {{"a", 1}, {"\u0259", 12}};
  // A 0 goes before and after the ids, so empty text still gives two entries.
  EXPECT_EQ(*vocab.encode(""), (std::vector<int32_t>{0, 0}));
  // The question mark has no id and is dropped without an error, leaving 1 and 12 between the
  // zeros.
  EXPECT_EQ(*vocab.encode("a?\u0259"), (std::vector<int32_t>{0, 1, 12, 0}));
  // The limit applies to the characters and not to the framed result: 510 characters plus two
  // zeros make 512 ids.
  EXPECT_EQ(vocab.encode(std::string(510, 'a'))->size(), 512u);
  auto tooLong = vocab.encode(std::string(511, 'a'));
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().count, 511);
  EXPECT_EQ(tooLong.error().errorDescription(), "KokoroAne phoneme sequence has 511 characters (max 510).");
  // 510 user-perceived characters of two scalars each are still one pass.
  std::string accented;
  // Each round adds e and a combining accent, so the string has 1020 scalars in 1530 bytes but 510
  // characters. The map has no entry for them, so this checks the limit and not the ids.
  for (int i = 0; i < 510; ++i) accented += "e\u0301";
  EXPECT_TRUE(vocab.encode(accented));
}

class KokoroPhonemizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys here are lowercase. The entry for "ai" is a marker: it shows up in a result when AI was
    // read as a word instead of spelled by letters.
    phonemizer.wordToPhonemes = {{"hello", {"h\u0259", "lo"}}, {"world", {"w\u025dld"}}, {"'twas", {"tw", "\u0259z"}},
                                 {"rock", {"r\u0251k"}},        {"n", {"\u0259n"}},       {"roll", {"ro\u028al"}},
                                 {"don't", {"dont"}},          {"ai", {"WRONG"}},        {"empty", {}}};
    phonemizer.caseSensitiveWordToPhonemes = {{"A", {"e\u026a"}}, {"I", {"a\u026a"}}, {"N", {"\u025bn"}},
                                              {"S", {"\u025bs"}}, {"U", {"ju"}},      {"B", {"bi"}},
                                              {"C", {"si"}},      {"D", {"di"}},      {"E", {"i"}},
                                              {"F", {"\u025bf"}}};
    phonemizer.allowedPunctuation = {",", "!"};
  }
  platform::testing::TemporaryDirectory dir;
  // Declared after dir because its initializer reads dir.path(); members are built in declaration
  // order. The same holds for logs and sink below.
  ScopedEnv home{"HOME", dir.path().c_str()};
  ScopedEnv ci{"CI", "1"};
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink{logs};
  KokoroEnglishPhonemizer phonemizer;
};

TEST_F(KokoroPhonemizerTest, WordsAndPunctuation) {
  EXPECT_EQ(*phonemizer.phonemize("hello, world!"), "h\u0259lo, w\u025dld!");
  // The question mark is not in allowedPunctuation, so it disappears while the space between the
  // words stays.
  EXPECT_EQ(*phonemizer.phonemize("hello? world"), "h\u0259lo w\u025dld");
  EXPECT_EQ(*phonemizer.phonemize(", hello"), ", h\u0259lo");
  EXPECT_EQ(*phonemizer.phonemize("Don't"), "dont");
  auto empty = phonemizer.phonemize(" \n ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().localizedDescription(), "KokoroAne input processing failed: (empty input)");
  // Hyphens are not blank, so they get past the empty-input check and fail later, when no phonemes
  // came out; that message quotes the input.
  auto hyphens = phonemizer.phonemize("-- ---");
  ASSERT_FALSE(hyphens);
  EXPECT_EQ(hyphens.error().localizedDescription(),
            "KokoroAne input processing failed: produced no phonemes for input '-- ---'");
}

TEST_F(KokoroPhonemizerTest, ApostrophesTokenize) {
  using V = std::vector<std::string>;
  EXPECT_EQ(KokoroEnglishPhonemizer::tokenize("'Twas cold"), (V{"'Twas", "cold"}));
  // An apostrophe stays attached in 'Twas but is split off around n, which lets the plain "n" be
  // found in the lexicon.
  EXPECT_EQ(KokoroEnglishPhonemizer::tokenize("rock 'n' roll"), (V{"rock", "'", "n", "'", "roll"}));
  EXPECT_EQ(KokoroEnglishPhonemizer::tokenize("'90s well-known"), (V{"'", "90s", "well-known"}));
  EXPECT_EQ(KokoroEnglishPhonemizer::tokenize("TIS' x"), (V{"TIS", "'", "x"}));
  // Lowercase n must take the entry from wordToPhonemes; the case-sensitive "N" would give the
  // letter name. The loose apostrophes are not allowed punctuation and leave no trace.
  EXPECT_EQ(*phonemizer.phonemize("'Twas rock 'n' roll"), "tw\u0259z r\u0251k \u0259n ro\u028al");
  EXPECT_EQ(KokoroEnglishPhonemizer::normalizedKey("Well-known"), "wellknown");
  EXPECT_EQ(KokoroEnglishPhonemizer::normalizedKey("Don't"), "don't");
  EXPECT_EQ(KokoroEnglishPhonemizer::normalizedKey("\u2019til"), "til");
}

TEST_F(KokoroPhonemizerTest, LetterNamesAcronymsAndTheModel) {
  EXPECT_EQ(*phonemizer.phonemize("AI"), "e\u026a a\u026a");
  EXPECT_EQ(*phonemizer.phonemize("NASA"), "\u025bn e\u026a \u025bs e\u026a");
  EXPECT_EQ(*phonemizer.phonemize("ABCDE"), "e\u026a bi si di i");
  // Six capitals are no acronym: the model has no answer here, so the word is left out.
  EXPECT_EQ(*phonemizer.phonemize("hello ABCDEF"), "h\u0259lo");
  EXPECT_TRUE(logs->contains("G2P returned nil for word 'abcdef' \u2014 skipping"));
  phonemizer.customLexicon = {{"AI", "custom"}};
  EXPECT_EQ(*phonemizer.phonemize("AI"), "custom");
  phonemizer.customLexicon.clear();
  // One absent letter is enough to give up spelling the whole word, so AI falls back to the "ai"
  // entry. The custom lexicon is cleared first because it would otherwise still win.
  phonemizer.caseSensitiveWordToPhonemes.erase("I");
  EXPECT_EQ(*phonemizer.phonemize("AI"), "WRONG");
  EXPECT_TRUE(logs->contains("Letter-name override 'AI' unspellable (missing per-letter lexicon entries); "
                             "falling back to the bundled pronunciation"));
}

}  // namespace
}  // namespace vantrel
