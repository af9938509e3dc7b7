/*
 * Checks the recogniser's plain value types without loading a model: how token timings become
 * words, how a configuration bounds its chunk concurrency, how a result travels to JSON and back,
 * and how errors word themselves. The tests build their inputs inline and share nothing but the
 * marker constant and the token helper.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "platform/json/json_writer.h"
#include "vantrel/asr/asr_config.h"
#include "vantrel/asr/asr_error.h"
#include "vantrel/asr/asr_result.h"

namespace vantrel {
namespace {

// Written as raw UTF-8 bytes. The word tests expect it to open a word and to be gone from the
// word's text.
const std::string kMark = "\xE2\x96\x81";

// The id of 0 and confidence of 1 are fillers: the expected words carry text, start and end alone.
TokenTiming token(std::string text, double start, double end) { return {std::move(text), 0, start, end, 1.0f}; }

TEST(WordTiming, TokensJoinIntoWordsAtMarkers) {
  struct Case {
    const char* name;
    std::vector<TokenTiming> tokens;
    std::vector<WordTiming> words;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"only blank and pad", {token("<blank>", 0, 1), token("<pad>", 1, 2)}, {}},
      {"marked tokens open words",
       {token(kMark + "hel", 0.0, 0.1), token("lo", 0.1, 0.2), token(kMark + "world", 0.3, 0.4)},
       {{"hello", 0.0, 0.2}, {"world", 0.3, 0.4}}},
      {"an unmarked first token opens a word, a space closes it",
       {token("ab", 0.0, 0.1), token("c", 0.1, 0.2), token(" de", 0.5, 0.6)},
       {{"abc", 0.0, 0.2}, {"de", 0.5, 0.6}}},
      {"a bare marker opens an empty word that the next token replaces",
       {token(kMark + "a", 0.0, 0.1), token(kMark, 0.2, 0.3), token("b", 0.4, 0.5)},
       {{"a", 0.0, 0.1}, {"b", 0.4, 0.5}}},
      {"whitespace-only words are dropped", {token(kMark + " \t", 0.0, 0.1), token(kMark + "x", 0.2, 0.3)},
       {{"x", 0.2, 0.3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WordTiming::fromTokenTimings(c.tokens), c.words);
  }
}

TEST(ASRConfig, ChunkConcurrencyIsAtLeastOne) {
  // Zero and negative requests are raised to 1 instead of being refused, so -3 is stored as 1,
  // while 8 passes through unchanged.
  for (auto [given, stored] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {1, 1}, {8, 8}}) {
    auto config = ASRConfig::make(16000, TdtConfig::defaultConfig(), 1024, given, true, 480000, true, false);
    EXPECT_EQ(config.parallelChunkConcurrency, stored);
  }
  EXPECT_EQ(ASRConfig::defaultConfig().tdtConfig.durationBins, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ASRConfig::defaultConfig().tdtConfig.blankId, 8192);
}

TEST(ASRResult, JsonLeavesOutAbsentFieldsAndRoundTrips) {
  ASRResult bare{"hi", 0.5f, 2.0, 0.25, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  auto json = bare.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // This order is not alphabetical, so the comparison also requires the JSON object to keep its
  // keys in insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "confidence", "duration", "processingTime"}));
  // Audio seconds over processing seconds: 2.0 / 0.25 = 8.
  EXPECT_FLOAT_EQ(bare.rtfx(), 8.0f);
  // A processing time of zero must give infinity, not an error or a zero speed.
  ASRResult instant = bare;
  instant.processingTime = 0;
  EXPECT_TRUE(std::isinf(instant.rtfx()));

  ASRResult full = bare;
  full.tokenTimings = std::vector<TokenTiming>{{kMark + "hi", 7, 0.0, 0.08, 0.5f}};
  full.ctcDetectedTerms = std::vector<std::string>{"Ostrel"};
  // An empty list is not the same as an absent one; the equality below fails if the round trip
  // turns it into nullopt.
  full.ctcAppliedTerms = std::vector<std::string>{};
  auto decoded = ASRResult::fromJson(platform::json::Json::parse(full.toJson().dump()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, full);

  auto withNull = platform::json::Json::parse(R"({"text":"a","confidence":1,"duration":1,"processingTime":1,
      "tokenTimings":null,"unknown":3})");
  // An explicit null reads as absent, an unknown key is ignored and whole numbers are accepted for
  // the floating-point fields. A missing required key or a text of the wrong type makes the decode
  // return nothing.
  auto nullDecoded = ASRResult::fromJson(withNull);
  ASSERT_TRUE(nullDecoded);
  EXPECT_FALSE(nullDecoded->tokenTimings);
  EXPECT_FALSE(ASRResult::fromJson(platform::json::Json::parse(R"({"text":"a","confidence":1,"duration":1})")));
  EXPECT_FALSE(ASRResult::fromJson(platform::json::Json::parse(R"({"text":1,"confidence":1,"duration":1,"processingTime":1})")));

  // Passing nullopt clears the detected terms rather than keeping the old ones, whereas the token
  // timings are carried over although the text has changed.
  auto replaced = full.replacingText("new", std::nullopt, std::vector<std::string>{"x"});
  EXPECT_EQ(replaced.text, "new");
  EXPECT_FALSE(replaced.ctcDetectedTerms);
  EXPECT_EQ(replaced.tokenTimings, full.tokenTimings);
}

TEST(ASRError, Descriptions) {
  EXPECT_EQ(ASRError::processingFailed("x").errorDescription(), "ASR processing failed: x");
  EXPECT_EQ(ASRError::unsupportedPlatform("no").errorDescription(), "no");
  EXPECT_EQ(ASRError::fileAccessFailed("/tmp/a.wav", "gone").errorDescription(), "Failed to access audio file at /tmp/a.wav: gone");
  EXPECT_EQ(ASRError::streamingConversionFailed("bad").errorDescription(), "Streaming audio conversion failed: bad");
  EXPECT_EQ(ASRError::of(ASRError::Case::invalidAudioData).errorDescription(),
            "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
  EXPECT_EQ(ASRError::of(ASRError::Case::notInitialized).errorDescription(),
            "AsrManager not initialized. Call initialize() first.");
}

}  // namespace
}  // namespace vantrel
