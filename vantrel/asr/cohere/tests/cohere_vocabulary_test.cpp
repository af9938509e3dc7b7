/*
 * Exercises the vocabulary reader on its own, without a model: joining tokens into text, reading
 * byte tokens such as <0x41>, and loading vocab.json from a folder. The first two tests work on
 * values in memory. The loading test rewrites one file in a temporary folder between calls,
 * captures the log, and checks which keys survive and which kind of error comes back.
 */
#include "vantrel/asr/cohere/cohere_vocabulary.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"

namespace vantrel {
namespace {

const std::string kMark = "\xE2\x96\x81";
using Reader = CohereVocabularyReader;

TEST(CohereVocabularyTest, Detokenize) {
  // Ids 0, 1, 3 and 4 carry visible text so that the cases can show them left out of the result
  // even when the vocabulary knows them; 2 and 99 are absent.
  const CohereVocabulary vocabulary{{0, "zero"}, {1, "one"}, {3, "three"}, {4, "four"},
                                    {5, kMark + "Hello"}, {6, kMark + "world"}, {7, "<0xC3>"}, {8, "<0xA9>"},
                                    {9, kMark + "ok"}, {10, "<|en|>"}, {11, "<0xZZ>"}, {12, "<0x41"},
                                    {13, ""}, {14, "x"}, {15, "\n"}, {16, " \t"}, {17, "<0x+F>"}};
  struct Case {
    std::vector<std::int64_t> ids;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{3}, ""},
      {{0, 1, 2, 4}, ""},
      {{5, 6}, "Hello world"},
      {{7, 8, 9}, "\xC3\xA9 ok"},
      {{7, 14, 8}, "\xEF\xBF\xBD" "x" "\xEF\xBF\xBD"},  // a run cut by a normal token
      {{9, 7, 8}, "ok\xC3\xA9"},                           // a trailing run is flushed
      {{11, 12}, "<0xZZ><0x41"},
      {{10, 5, 10}, "Hello"},
      {{99, 13, 14}, "x"},
      {{16, 14, 15}, "x\n"},  // line breaks are kept, spaces and tabs trimmed
      {{17}, "\x0F"},
  };
  for (const auto& c : cases) EXPECT_EQ(Reader::detokenize(c.ids, vocabulary), c.text) << ::testing::PrintToString(c.ids);
  EXPECT_EQ(Reader::detokenize({5}, {}), "");
}

TEST(CohereVocabularyTest, ByteTokens) {
  EXPECT_EQ(Reader::byteTokenValue("<0x41>"), std::optional<std::uint8_t>(0x41));
  EXPECT_EQ(Reader::byteTokenValue("<0xff>"), std::optional<std::uint8_t>(0xFF));
  // A plus sign is read as part of the number, so +F gives 15, while the minus sign in the list
  // below is refused.
  EXPECT_EQ(Reader::byteTokenValue("<0x+F>"), std::optional<std::uint8_t>(0x0F));
  for (const char* token : {"<0x41", "<0xG1>", "<0x411>", "<1x41>", "<0x-1>", ""}) {
    EXPECT_FALSE(Reader::byteTokenValue(token)) << token;
  }
}

TEST(CohereVocabularyTest, LoadVocabulary) {
  platform::testing::TemporaryDirectory folder;
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the next load; opening it again replaces the old content.
  const auto write = [&](const std::string& text) { std::ofstream(folder.path() / "vocab.json") << text; };
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  // Keys must be whole integers that fit: "007" becomes 7 and "+9" becomes 9, while "1e3", "abc",
  // the empty key and the 20-digit one are dropped, which leaves four.
  write(R"({"007": "a", "1e3": "b", "abc": "c", "": "d", "-5": "e", "+9": "f", "12": "g",
            "99999999999999999999": "h"})");
  auto loaded = Reader::loadVocabulary(folder.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (CohereVocabulary{{-5, "e"}, {7, "a"}, {9, "f"}, {12, "g"}}));
  EXPECT_TRUE(sink->contains("Loaded vocabulary with 4 tokens"));
  // A negative id adds no text, although the loaded table holds "e" for it.
  EXPECT_EQ(Reader::detokenize({-5, 7}, *loaded), "a");

  for (const char* invalid : {R"(["a"])", R"({"5": 3})", R"({"5": {"x": "y"}})"}) {
    write(invalid);
    auto failed = Reader::loadVocabulary(folder.path());
    ASSERT_FALSE(failed) << invalid;
    EXPECT_EQ(failed.error().localizedDescription(), "Model not found: Invalid vocab.json format") << invalid;
  }
  // Text that is not JSON at all gives a decoding error, unlike the well-formed documents of the
  // wrong shape above.
  write(R"({"5": )");
  auto broken = Reader::loadVocabulary(folder.path());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<platform::json::DecodingError>(broken.error().error));
  write("{}");
  ASSERT_TRUE(Reader::loadVocabulary(folder.path()));
  EXPECT_TRUE(sink->contains("Loaded vocabulary with 0 tokens"));
  auto missing = Reader::loadVocabulary(folder.path() / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<platform::fs::FsError>(missing.error().error));
}

}  // namespace
}  // namespace vantrel
