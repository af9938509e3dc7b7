/*
 * Checks the pinyin dictionary and the polyphone catalogue against small inputs built in memory.
 * The append helpers lay records out byte by byte, so a case can cut a valid image at a chosen
 * offset and see which message the parser gives. Dictionary cases go through load, which reads two
 * files, or through parseSingles and parsePhrases on bytes alone. Catalogue cases hand text
 * straight to parse and compare labels, candidate indices and error descriptions.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/frontend/mandarin/mandarin_pinyin_dict.h"
#include "vantrel/tts/frontend/mandarin/mandarin_polyphone_catalog.h"

namespace vantrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Records written in the files' formats.
void appendReadings(Bytes& out, const std::vector<std::string>& readings) {
  // One count byte, then for each reading one length byte and its bytes, without a terminator. The
  // casts keep the low eight bits, so a list or a reading has to stay at 255 or below.
  out.push_back(static_cast<uint8_t>(readings.size()));
  for (const auto& r : readings) {
    out.push_back(static_cast<uint8_t>(r.size()));
    out.insert(out.end(), r.begin(), r.end());
  }
}
void appendSingle(Bytes& out, uint32_t scalar, const std::vector<std::string>& readings) {
  // Least significant byte first: U'好' is U+597D and becomes 7D 59 00 00, the same bytes the
  // literal rows further down start with.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(scalar >> shift));
  appendReadings(out, readings);
}
void appendPhrase(Bytes& out, const std::string& phrase, const std::vector<std::string>& readings) {
  // The length counts UTF-8 bytes, not characters, and goes out low byte first: "你好" gives 06 00
  // and then six bytes.
  out.push_back(static_cast<uint8_t>(phrase.size()));
  out.push_back(static_cast<uint8_t>(phrase.size() >> 8));
  out.insert(out.end(), phrase.begin(), phrase.end());
  appendReadings(out, readings);
}

std::string truncation(const platform::Result<MandarinPinyinDict::Singles, MandarinPinyinDict::LoadError>& r) {
  return r ? "parsed" : r.error().errorDescription();
}
std::string truncation(const platform::Result<MandarinPinyinDict::Phrases, MandarinPinyinDict::LoadError>& r) {
  return r ? "parsed" : r.error().errorDescription();
}

TEST(MandarinPinyinDict, ReadsBothFilesAndLaterRecordsWin) {
  Bytes singles;
  appendSingle(singles, U'好', {"h\xC7\x8Eo", "h\xC3\xA0o"});
  appendSingle(singles, U'了', {});
  // A second record for 好 replaces the whole list instead of adding to it, so one of the two
  // earlier readings is gone; 了 with no readings still gets an entry.
  appendSingle(singles, U'好', {"h\xC3\xA0o"});
  Bytes phrases;
  appendPhrase(phrases, "你好", {"n\xC7\x90", "h\xC7\x8Eo"});
  appendPhrase(phrases, "银行家", {"y\xC3\xADn", "h\xC3\xA1ng", "ji\xC4\x81"});

  platform::testing::TemporaryDirectory dir;
  std::ofstream(dir.path() / "pinyin_single.bin", std::ios::binary).write(reinterpret_cast<const char*>(singles.data()), singles.size());
  std::ofstream(dir.path() / "pinyin_phrases.bin", std::ios::binary).write(reinterpret_cast<const char*>(phrases.data()), phrases.size());
  auto dict = MandarinPinyinDict::load(dir.path() / "pinyin_single.bin", dir.path() / "pinyin_phrases.bin");
  ASSERT_TRUE(dict.hasValue());
  EXPECT_EQ(dict->singles.at(U'好'), (std::vector<std::string>{"h\xC3\xA0o"}));
  EXPECT_TRUE(dict->singles.at(U'了').empty());
  EXPECT_EQ(dict->phrases.at("你好").size(), 2u);
  // Three characters in nine bytes.
  EXPECT_EQ(dict->maxPhraseCharCount, 3);

  auto missing = MandarinPinyinDict::load(dir.path() / "none.bin", dir.path() / "pinyin_phrases.bin");
  ASSERT_FALSE(missing.hasValue());
  EXPECT_TRUE(std::holds_alternative<platform::fs::FsError>(missing.error()));

  const MandarinPinyinDict empty(MandarinPinyinDict::Phrases{}, MandarinPinyinDict::Singles{});
  EXPECT_EQ(empty.maxPhraseCharCount, 1);
}

TEST(MandarinPinyinDict, TruncatedRecordsNameTheirPart) {
  Bytes oneReading;
  appendSingle(oneReading, U'好', {"hao"});
  Bytes badUtf8;
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the reading has its
  // full length and still fails to decode.
  appendSingle(badUtf8, U'好', {"\xC3\x28"});
  Bytes phrase;
  appendPhrase(phrase, "你好", {"ni", "hao"});
  // Two length bytes plus the six bytes of 你好; the image ends where the reading count should be.
  Bytes phraseWithoutCount(phrase.begin(), phrase.begin() + 2 + 6);
  Bytes badPhrase;
  appendPhrase(badPhrase, "\xFF\xFE", {});

  const struct {
    const char* name;
    Bytes bytes;
    const char* expected;
  } singles[] = {
      {"four bytes", {1, 0, 0, 0}, "Mandarin G2P dict singles is truncated"},
      {"no readings", {0x7D, 0x59, 0, 0, 0}, "parsed"},
      {"length byte missing", {0x7D, 0x59, 0, 0, 1}, "Mandarin G2P dict singles pinyin is truncated"},
      {"reading cut", Bytes(oneReading.begin(), oneReading.end() - 1), "Mandarin G2P dict singles pinyin payload is truncated"},
      {"reading not UTF-8", badUtf8, "Mandarin G2P dict singles pinyin utf8 is truncated"},
  };
  for (const auto& c : singles) EXPECT_EQ(truncation(MandarinPinyinDict::parseSingles(c.bytes)), c.expected) << c.name;

  // Dropping one byte cuts the last letter of "hao"; dropping four takes its length byte too,
  // while the count still promises two readings. Empty input is a valid image with no records.
  const struct {
    const char* name;
    Bytes bytes;
    const char* expected;
  } phrases[] = {
      {"two bytes", {1, 0}, "Mandarin G2P dict phrases is truncated"},
      {"no count byte", phraseWithoutCount, "Mandarin G2P dict phrases payload is truncated"},
      {"phrase not UTF-8", badPhrase, "Mandarin G2P dict phrases utf8 is truncated"},
      {"reading cut", Bytes(phrase.begin(), phrase.end() - 1), "Mandarin G2P dict phrases pinyin payload is truncated"},
      {"length byte missing", Bytes(phrase.begin(), phrase.end() - 4), "Mandarin G2P dict phrases pinyin is truncated"},
      {"empty", {}, "parsed"},
  };
  for (const auto& c : phrases) EXPECT_EQ(truncation(MandarinPinyinDict::parsePhrases(c.bytes)), c.expected) << c.name;
}

TEST(MandarinPolyphoneCatalog, CharactersLabelsAndCandidatesInFileOrder) {
  // A lone \r ends a line just as \n and \r\n do, and the third 长 line repeats a label and adds
  // nothing. Labels are sorted, so ㄓㄤˇ is 0 and ㄔㄤˊ is 1, whereas candidates keep file order,
  // which gives 长 the list 1, 0.
  auto catalog = MandarinPolyphoneCatalog::parse(
      "# comment\r\n\n为 ㄨㄟˊ\r为\tㄨㄟˋ\r\n长 \t  ㄔㄤˊ\n长 ㄓㄤˇ\n长 ㄔㄤˊ\n  \n");
  ASSERT_TRUE(catalog.hasValue());
  EXPECT_EQ(catalog->chars, (std::vector<std::string>{"为", "长"}));
  EXPECT_EQ(catalog->labels, (std::vector<std::string>{"ㄓㄤˇ", "ㄔㄤˊ", "ㄨㄟˊ", "ㄨㄟˋ"}));
  EXPECT_EQ(*catalog->candidates("为"), (std::vector<int>{2, 3}));
  EXPECT_EQ(*catalog->candidates("长"), (std::vector<int>{1, 0}));
  EXPECT_EQ(catalog->candidates("好"), nullptr);
  EXPECT_EQ(catalog->charIndex.at("长"), 1);
  EXPECT_EQ(catalog->label(0), "ㄓㄤˇ");
  EXPECT_EQ(catalog->normalizedLabel(0), "ㄓㄤ3");
  EXPECT_EQ(catalog->label(-1), std::nullopt);
  EXPECT_EQ(catalog->label(4), std::nullopt);

  auto empty = MandarinPolyphoneCatalog::parse("# only comments\n\n   \n");
  ASSERT_TRUE(empty.hasValue());
  EXPECT_TRUE(empty->chars.empty());
  EXPECT_TRUE(empty->labels.empty());
}

TEST(MandarinPolyphoneCatalog, MalformedLinesFailWithTheirDetail) {
  // An ideographic space is trimmed at the end of a line, which leaves 为 without a second column,
  // but it does not separate columns in the middle of one. The good 长 line after the bad one does
  // not rescue the parse.
  const struct {
    const char* text;
    const char* description;
  } cases[] = {
      {"为\n", "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '为'"},
      {"为了 ㄨㄟˋ\n", "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '为了'"},
      {"为 \u3000\n长 ㄓㄤˇ", "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '为'"},
      {"为\u3000ㄨㄟˋ", "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '为\u3000ㄨㄟˋ'"},
  };
  for (const auto& c : cases) {
    auto catalog = MandarinPolyphoneCatalog::parse(c.text);
    ASSERT_FALSE(catalog.hasValue()) << c.text;
    EXPECT_EQ(catalog.error().errorDescription(), c.description) << c.text;
  }
}

TEST(MandarinPolyphoneCatalog, BopomofoToneMarksBecomeDigits) {
  // No mark means tone 1, and a mark is replaced by a digit at the end; empty text stays empty
  // instead of turning into "1".
  const struct {
    const char* text;
    const char* normalized;
  } cases[] = {{"ㄓㄨㄥ", "ㄓㄨㄥ1"}, {"ㄓㄨㄥˇ", "ㄓㄨㄥ3"}, {"ㄇㄚ˙", "ㄇㄚ5"},
               {"ㄉㄚˊ", "ㄉㄚ2"},   {"ㄉㄚˋ", "ㄉㄚ4"},   {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(MandarinPolyphoneCatalog::normalizeBopomofo(c.text), c.normalized);
}

}  // namespace
}  // namespace vantrel
