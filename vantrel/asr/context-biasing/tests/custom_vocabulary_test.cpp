/*
 * Checks custom vocabularies from raw text to loaded configuration. JSON terms are sanitised,
 * which can change or drop them and logs warnings, while plain-text lines are split into a term
 * and its aliases with nothing logged. The file tests write exact bytes to a temporary folder and
 * compare both the terms and the captured log. The last test covers writing terms back to JSON,
 * where unset values leave no key.
 */
#include "vantrel/asr/context-biasing/custom_vocabulary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"

namespace vantrel {
namespace {

using Warnings = std::vector<std::string>;

// These four must equal the texts from sanitize word for word, since warnings are compared as
// strings.
const char* kControl = "contains control characters";
const char* kDiacritics = "contains diacritics - consider adding ASCII alias";
const char* kNumbers = "contains numbers";
const char* kUnusual = "contains unusual characters";

TEST(CustomVocabularySanitizeTest, RulesInOrderAndOnlyControlCharactersChangeTheText) {
  struct Case {
    std::string input;
    std::string output;
    Warnings warnings;
  };
  // The order of the warnings counts: digits trigger two, numbers before unusual characters. An
  // accented letter is a diacritic but not unusual. "  spaced  " keeps its outer blanks because no
  // control character forces a rebuild. One literal is split before "d", which would otherwise be
  // read as part of the hex escape.
  const std::vector<Case> cases = {
      {"Kubernetes", "Kubernetes", {}},
      {"caf\xC3\xA9", "caf\xC3\xA9", {kDiacritics}},
      {"R2 D2 unit", "R2 D2 unit", {kNumbers, kUnusual}},
      {"\tKafka\n", "Kafka", {kControl}},
      {"\t\n\t", "", {kControl}},
      {"", "", {}},
      {"New\xC2\xA0York", "New\xC2\xA0York", {}},                        // no-break space, not rebuilt
      {"a\tb c\xC2\xA0" "d", "ab cd", {kControl}},                       // rebuilt: tab and no-break space go
      {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth", {kControl, kUnusual}},  // a format character stays
      {"O'Brien-Smith", "O'Brien-Smith", {}},
      {"  spaced  ", "  spaced  ", {}},
      {"C++", "C++", {kUnusual}},
  };
  for (const auto& c : cases) {
    const auto [text, warnings] = CustomVocabularyContext::sanitize(c.input);
    EXPECT_EQ(text, c.output) << c.input;
    EXPECT_EQ(warnings, c.warnings) << c.input;
  }
}

class CustomVocabularyFileTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& contents) {
    const auto path = dir_.path() / name;
    // Binary mode keeps carriage returns and line feeds exactly as given, on platforms that would
    // translate them too.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> lines;
    for (const auto& message : capture_->messages()) lines.push_back(message);
    return lines;
  }

  platform::testing::TemporaryDirectory dir_;
  std::shared_ptr<platform::log::CaptureSink> capture_ = std::make_shared<platform::log::CaptureSink>();
  // Built from `capture_`, so it must stay below it.
  platform::log::ScopedSink scoped_{capture_};
};

TEST_F(CustomVocabularyFileTest, JsonTermsAreSanitisedLoggedAndClamped) {
  const auto path = write("vocabulary.json", R"({"alpha": 0.8, "unknown": true, "terms": [
      {"text": "caf\u00e9", "weight": 2.5, "aliases": ["cafe", "\t\n"]},
      {"text": "R2 unit", "tokenIds": [4, 5], "minSimilarity": 1.7},
      {"text": "\tKafka\n", "ctcTokenIds": [9], "minSimilarity": -0.2},
      {"text": "\t\n"},
      {"text": ""},
      {"text": "plain", "aliases": [""]}]})");
  auto loaded = CustomVocabularyContext::load(path);
  ASSERT_TRUE(loaded) << loaded.error().localizedDescription();
  ASSERT_EQ(loaded->terms.size(), 4u);
  const auto& cafe = loaded->terms[0];
  EXPECT_EQ(cafe.text, "caf\xC3\xA9");
  EXPECT_EQ(cafe.weight, 2.5f);
  // The second alias is only control characters and vanishes; the log expected below has no line
  // for it.
  EXPECT_EQ(cafe.aliases, (std::vector<std::string>{"cafe"}));
  EXPECT_EQ(cafe.textLowercased, "caf\xC3\xA9");
  // 1.7 is clamped to 1, and the -0.2 of the next term to 0.
  EXPECT_EQ(loaded->terms[1].minSimilarity, 1.0f);
  EXPECT_EQ(loaded->terms[1].tokenIds, (std::vector<int64_t>{4, 5}));
  // A weight absent from JSON stays unset, whereas a plain-text term gets 10.
  EXPECT_FALSE(loaded->terms[1].weight);
  EXPECT_EQ(loaded->terms[2].text, "Kafka");
  EXPECT_EQ(loaded->terms[2].textLowercased, "kafka");
  EXPECT_EQ(loaded->terms[2].minSimilarity, 0.0f);
  EXPECT_EQ(loaded->terms[2].ctcTokenIds, (std::vector<int64_t>{9}));
  EXPECT_FALSE(loaded->terms[3].aliases) << "no alias survives";
  EXPECT_EQ(loaded->alpha, 0.8f);
  // The file sets only alpha; this value and the three after it are the defaults for absent keys.
  EXPECT_EQ(loaded->minCtcScore, -12.0f);
  EXPECT_EQ(loaded->minSimilarity, 0.52f);
  EXPECT_EQ(loaded->minCombinedConfidence, 0.54f);
  EXPECT_EQ(loaded->minTermLength, 3);
  // Warnings quote the term as it was before sanitising and join several reasons with a comma.
  // "\t\n" yields two lines, the reason and the skip, while the empty text yields only the skip.
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Term 'caf\xC3\xA9': contains diacritics - consider adding ASCII alias",
                            "Term 'R2 unit': contains numbers, contains unusual characters",
                            "Term '\tKafka\n': contains control characters",
                            "Term '\t\n': contains control characters",
                            "Term '\t\n' is empty after sanitization, skipping",
                            "Term '' is empty after sanitization, skipping",
                        }));
}

TEST_F(CustomVocabularyFileTest, PlainTextLinesAliasesAndComments) {
  // Besides \n, a line ends at \r\n, a lone \r, a vertical tab or U+2028. The first colon divides
  // term from aliases, so "A: b: c" has the one alias "b: c". Aliases are split at commas and
  // trimmed, and empty ones are dropped, so "ostrell , ostral,, " gives two. A line with nothing
  // before its colon is dropped whole.
  const auto path = write("vocabulary.txt",
                          "# team names\r\n"
                          "  Kubernetes  \n"
                          "Ostrel: ostrell , ostral,, \r"
                          ":\n"
                          ": only aliases\n"
                          "Vantrel:\n"
                          "A: b: c\x0b"
                          "\t\n"
                          "[not json]\xE2\x80\xA8last");
  auto loaded = CustomVocabularyContext::load(path);
  ASSERT_TRUE(loaded) << loaded.error().localizedDescription();
  struct Expected {
    std::string text;
    std::optional<std::vector<std::string>> aliases;
  };
  // "Vantrel:" has no alias after its colon, so its list is unset, not empty.
  const std::vector<Expected> expected = {{"Kubernetes", std::nullopt},
                                          {"Ostrel", std::vector<std::string>{"ostrell", "ostral"}},
                                          {"Vantrel", std::nullopt},
                                          {"A", std::vector<std::string>{"b: c"}},
                                          {"[not json]", std::nullopt},
                                          {"last", std::nullopt}};
  ASSERT_EQ(loaded->terms.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(loaded->terms[i].text, expected[i].text);
    EXPECT_EQ(loaded->terms[i].aliases, expected[i].aliases) << expected[i].text;
    EXPECT_EQ(loaded->terms[i].weight, 10.0f);
    EXPECT_FALSE(loaded->terms[i].tokenIds || loaded->terms[i].ctcTokenIds || loaded->terms[i].minSimilarity);
  }
  EXPECT_EQ(loaded->minTermLength, 3);
  EXPECT_TRUE(capture_->messages().empty()) << "plain-text warnings are not logged";

  // A file of nothing but whitespace is a valid empty vocabulary, not an error.
  auto blank = CustomVocabularyContext::load(write("blank.txt", " \n\t"));
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->terms.empty());
}

TEST_F(CustomVocabularyFileTest, UnreadableUndecodableAndMalformedFilesFailWithTheirErrors) {
  auto missing = CustomVocabularyContext::load(dir_.path() / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<platform::fs::FsError>(missing.error().error));

  // In UTF-8 the byte E9 opens a three-byte sequence, and the line feed after it cannot continue
  // one.
  auto latin1 = CustomVocabularyContext::load(write("latin1.txt", "caf\xE9\n"));
  ASSERT_FALSE(latin1);
  EXPECT_TRUE(std::holds_alternative<TextDecodingError>(latin1.error().error));

  // In turn: cut-off JSON, no terms, a term without text, a text that is a number, and a token id
  // that is a string.
  for (const char* text : {R"({"terms": [)", R"({"alpha": 1})", R"({"terms": [{"weight": 1}]})",
                           R"({"terms": [{"text": 5}]})", R"({"terms": [{"text": "a", "tokenIds": ["x"]}]})"}) {
    // The blanks in front must not make the file pass for plain text, which would load instead of
    // failing.
    auto failed = CustomVocabularyContext::load(write("bad.json", std::string("  \n") + text));
    ASSERT_FALSE(failed) << text;
    EXPECT_TRUE(std::holds_alternative<platform::json::DecodingError>(failed.error().error)) << text;
  }
  EXPECT_TRUE(capture_->messages().empty());
}

TEST(CustomVocabularyJsonTest, TermsRoundTripWithoutAbsentKeys) {
  // The NaN similarity is stored as 0. Left as NaN it would not equal itself, and the round-trip
  // comparison could not hold.
  CustomVocabularyTerm term("Ostrel", 3.0f, std::vector<std::string>{"ostral"}, std::nullopt,
                            std::vector<int64_t>{7, 8}, std::nan(""));
  EXPECT_EQ(term.minSimilarity, 0.0f);
  EXPECT_EQ(term.textLowercased, "ostrel");
  const auto json = term.toJson();
  // The comparison covers key order as well, with text first. The unset tokenIds and the derived
  // lower-case text are not written.
  EXPECT_EQ(json.dump(), R"({"text":"Ostrel","weight":3.0,"aliases":["ostral"],"ctcTokenIds":[7,8],"minSimilarity":0.0})");
  auto decoded = CustomVocabularyTerm::fromJson(platform::json::Json::parse(json.dump()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, term);

  CustomVocabularyConfig config;
  config.terms.push_back(CustomVocabularyTerm("a"));
  config.minTermLength = 2;
  // Only what was set is written; the defaults seen in a loaded configuration do not appear.
  EXPECT_EQ(config.toJson().dump(), R"({"terms":[{"text":"a"}],"minTermLength":2})");
}

}  // namespace
}  // namespace vantrel
