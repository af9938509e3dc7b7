/*
 * Pins how the multilingual model's settings and vocabulary files are read and how token ids
 * become text. The fixture gives each test a scratch folder; most tests write JSON there, load it
 * through the library and compare the values, while the prompt test fills a configuration by hand.
 * The tokenizer's one-shot decode is first checked against literal results, then serves as the
 * reference for a transcript fed in batches.
 */
#include "vantrel/asr/streaming/nemotron_multilingual.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

class NemotronMultilingual : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir); }
  ASRResultOf<NemotronMultilingualStreamingConfig> load(const std::string& json) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line reads it.
    std::ofstream(dir / "metadata.json") << json;
    return NemotronMultilingualStreamingConfig::load(dir / "metadata.json");
  }
  // The name depends on the process id alone, so tests within one process share the path.
  // TearDown's removal keeps one test's files from the next and makes "missing.json" truly
  // missing.
  fs::path dir = [] {
    auto path = fs::temp_directory_path() / ("multilingual-" + std::to_string(::getpid()));
    fs::create_directories(path);
    return path;
  }();
};

TEST_F(NemotronMultilingual, MetadataFallbacksAndDerivedValues) {
  auto empty = load("{}");
  ASSERT_TRUE(empty);
  const NemotronMultilingualStreamingConfig defaults;
  EXPECT_EQ(empty->chunkMs, defaults.chunkMs);
  EXPECT_EQ(empty->blankIdx, 13087);
  EXPECT_EQ(empty->cacheChannelShape, (std::vector<std::int64_t>{1, 24, 56, 1024}));
  EXPECT_EQ(empty->promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));

  struct Case {
    const char* json;
    std::int64_t chunkMs, totalMelFrames, chunkSamples, blankIdx;
  };
  // With 56 mel frames of 10 ms and 160 samples, the chunk is 560 ms and 8960 samples and the
  // total is 56 + 9 = 65; a pre_encode_cache of 16 leaves that 65 alone. An explicit chunk_ms of
  // 999 replaces the derived time but not the sample count. A missing or non-numeric blank index
  // falls back to vocab_size, then to 13087.
  for (const auto& c : std::vector<Case>{{R"({"chunk_mel_frames": 56})", 560, 65, 8960, 13087},
                                         {R"({"vocab_size": 1024})", 1120, 121, 17920, 1024},
                                         {R"({"blank_idx": "x", "vocab_size": 500})", 1120, 121, 17920, 500},
                                         {R"({"chunk_mel_frames": 56, "pre_encode_cache": 16})", 560, 65, 8960, 13087},
                                         {R"({"chunk_mel_frames": 56.0, "chunk_ms": 999})", 999, 65, 8960, 13087}}) {
    auto config = load(c.json);
    ASSERT_TRUE(config) << c.json;
    EXPECT_EQ(config->chunkMs, c.chunkMs) << c.json;
    EXPECT_EQ(config->totalMelFrames, c.totalMelFrames) << c.json;
    EXPECT_EQ(config->chunkSamples(), c.chunkSamples) << c.json;
    EXPECT_EQ(config->blankIdx, c.blankIdx) << c.json;
  }
  // One bad value discards its whole container: "fr": "x" loses the valid "en" as well, and 2.5
  // sends the shape back to its default.
  auto mixed = load(R"({"prompt_dictionary": {"en": 3, "fr": "x"}, "lang_tag_token_ids": [7, 7, 9],
                        "cache_time_shape": [1, 2.5], "pre_encode_cache": 16})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
  EXPECT_EQ(mixed->langTagTokenIds, (std::set<std::int64_t>{7, 9}));
  EXPECT_EQ(mixed->cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
  EXPECT_EQ(mixed->preEncodeCache, 16);
}

TEST_F(NemotronMultilingual, BadFilesFail) {
  auto array = load("[1, 2]");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().localizedDescription(), "ASR processing failed: Invalid multilingual metadata.json format");
  EXPECT_FALSE(load("{"));
  EXPECT_FALSE(NemotronMultilingualStreamingConfig::load(dir / "missing.json"));
  // Derived values that would overflow are refused, not wrapped.
  EXPECT_FALSE(load(R"({"chunk_mel_frames": 9223372036854775807})"));
  // Adding 9 or multiplying by 10 ms still fits here, but 10^17 * 160 = 1.6 * 10^19 samples
  // exceeds the signed 64-bit limit of about 9.22 * 10^18. The maximum above already overflows
  // when 9 is added.
  EXPECT_FALSE(load(R"({"chunk_mel_frames": 100000000000000000})"));
}

TEST_F(NemotronMultilingual, PromptLookups) {
  NemotronMultilingualStreamingConfig config;
  config.promptDictionary = {{"en-US", 11}, {"fr", 12}};
  config.defaultPromptId = 101;
  struct Case {
    std::optional<std::string> language;
    std::int64_t id;
  };
  // Case is ignored and underscores count as hyphens, so "en_us" finds "en-US". Failing that, the
  // part before the separator is tried: "FR-ca" gives "fr" and 12. An unknown, empty or absent
  // language takes defaultPromptId.
  for (const auto& c : std::vector<Case>{{"en-US", 11},
                                         {"en_us", 11},
                                         {"en-us", 11},
                                         {"FR-ca", 12},
                                         {"fr_FR", 12},
                                         {"de", 101},
                                         {"", 101},
                                         {std::nullopt, 101}}) {
    EXPECT_EQ(config.promptId(c.language), c.id) << c.language.value_or("(none)");
  }
}

TEST_F(NemotronMultilingual, DecodingDropsTagsAndNamesTheFirstLanguage) {
  std::ofstream(dir / "tokenizer.json") << R"({"1": "<de>", "2": "\u2581gut", "3": "en", "4": "<fr>",
      "5": "\u2581ja", "6": "   ", "7": "\u2581", "8": "<es>"})";
  auto tokenizer = NemotronMultilingualTokenizer::load(dir / "tokenizer.json", {1, 3, 4, 99});
  ASSERT_TRUE(tokenizer);
  struct Case {
    std::vector<std::int64_t> ids;
    NemotronMultilingualDecoded decoded;
  };
  // Listed tag ids leave the text, and the first one that has an entry names the language: in {99,
  // 4, 2} id 99 has none, so 4 decides. Brackets do not make a tag: "en" is one, while the
  // unlisted "<es>" stays in the text.
  for (const auto& c : std::vector<Case>{{{1, 2, 5}, {"gut ja", "de"}},
                                         {{1, 2, 4, 5}, {"gut ja", "de"}},
                                         {{99, 4, 2}, {"gut", "fr"}},
                                         {{3, 2}, {"gut", "en"}},
                                         {{2, 6, 5}, {"gut ja", std::nullopt}},
                                         {{2, 7, 7, 5}, {"gut ja", std::nullopt}},
                                         {{8, 2}, {"<es> gut", std::nullopt}}}) {
    EXPECT_EQ((*tokenizer)->decode(c.ids), c.decoded) << c.ids.size();
  }
  EXPECT_EQ((*tokenizer)->langTagTokenId("fr"), 4);
  EXPECT_EQ((*tokenizer)->langTagTokenId("FR"), std::nullopt);
  EXPECT_EQ((*tokenizer)->langTagTokenId("es"), std::nullopt);  // not a tag id
  EXPECT_EQ((*tokenizer)->token(2), "\xE2\x96\x81gut");

  auto plain = NemotronMultilingualTokenizer::load(dir / "tokenizer.json", {});
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->decode({1, 2}), (NemotronMultilingualDecoded{"<de> gut", std::nullopt}));
  EXPECT_FALSE(NemotronMultilingualTokenizer::load(dir / "missing.json", {}));
}

TEST_F(NemotronMultilingual, ATranscriptDecodedTokenByTokenIsTheWholeDecodeAtEveryPoint) {
  // Word marks alone or at a token's end, runs of spaces over token boundaries, tabs, line
  // breaks, wide and no-break spaces, byte pieces, tags, an id without text, and white space
  // at both ends of the stream.
  std::ofstream(dir / "tokenizer.json") << R"({"1": "<de>", "2": "\u2581gut", "3": "\u2581", "4": "   ",
      "5": "\t", "6": "ja", "7": "\n", "8": "\u3000", "9": "<0xC3>", "10": "<0xA9>", "11": "<fr>",
      "12": "\u00a0x", "13": "a\u2581", "14": "\u2581\u2581b ", "15": "\u00e9"})";
  auto tokenizer = NemotronMultilingualTokenizer::load(dir / "tokenizer.json", {1, 11});
  ASSERT_TRUE(tokenizer);
  const NemotronMultilingualTokenizer& t = **tokenizer;
  const std::vector<std::int64_t> stream{3, 4, 5, 1, 2, 3, 3, 6, 5, 9, 10, 99, 13, 13, 7, 4, 8,
                                         11, 12, 14, 3, 15, 4, 3, 8, 5, 7, 3, 4};
  auto decodeFirst = [&](std::size_t n) {
    return t.decode(std::vector<std::int64_t>(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n)));
  };
  // Word marks and runs of spaces become single spaces, and byte pieces stay literal. At the start
  // the tab is trimmed with the spaces; at the end only the spaces after the line break go.
  ASSERT_EQ(decodeFirst(stream.size()).text, "gut ja\t<0xC3><0xA9>a a \n \u3000\u00a0x b \u00e9 \u3000\t\n");

  for (std::size_t batch : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(batch);
    NemotronMultilingualTranscript transcript;
    EXPECT_EQ(transcript.text(), "");
    // A prefix can end in spaces that are dropped from its text but belong there once a later word
    // arrives, so the comparison runs after every batch. The 29 ids leave a short last batch for
    // sizes 2, 3 and 7.
    for (std::size_t at = 0; at < stream.size(); at += batch) {
      const std::size_t n = std::min(batch, stream.size() - at);
      transcript.append(t, std::span(stream).subspan(at, n));
      const auto expected = decodeFirst(at + n);
      ASSERT_EQ(transcript.text(), expected.text) << at + n;
      ASSERT_EQ(transcript.detectedLanguage(), expected.detectedLanguage) << at + n;
      ASSERT_EQ(transcript.tokenCount(), at + n);
    }
    // A cleared transcript starts afresh: white space leads nothing, the next tag names the language.
    transcript.clear();
    const std::vector<std::int64_t> again{4, 11, 3, 6, 1, 3};
    transcript.append(t, again);
    EXPECT_EQ(transcript.text(), t.decode(again).text);
    EXPECT_EQ(transcript.detectedLanguage(), "fr");
    EXPECT_EQ(transcript.tokenCount(), again.size());
  }
}

}  // namespace
}  // namespace vantrel
