/*
 * Checks the parts of the engine that need no model: configuration, voice and estimator names,
 * voice style files, and the way text is chunked, normalised and encoded. Text is first cut into
 * chunks, then wrapped in language tags and cleaned, and at last turned into 128 ids with a mask
 * that marks the real ones. Style files are written to a temporary folder, and the rest works on
 * values in memory.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/testing/support/temporary_directory.h"
#include "platform/text/utf8.h"
#include "vantrel/tts/shared/tts_constants.h"
#include "vantrel/tts/supertonic3/supertonic3_unicode_processor.h"
#include "vantrel/tts/supertonic3/tests/supertonic3_stand_ins.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Processor = Supertonic3UnicodeProcessor;

TEST(Supertonic3Types, ConfigVoicesAndEstimatorBuilds) {
  // The ttl block is required, and below a number given as a string is refused instead of
  // converted.
  EXPECT_FALSE(Supertonic3Config::decode(R"({"ae": {"sample_rate": 1, "base_chunk_size": 2}})"));
  EXPECT_FALSE(Supertonic3Config::decode(
      R"({"ae": {"sample_rate": "44100", "base_chunk_size": 2}, "ttl": {"chunk_compress_factor": 3, "latent_dim": 4}})"));
  // Unknown keys, inside a block or beside it, are ignored.
  auto full = Supertonic3Config::decode(
      R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256, "x": 1}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 8}, "extra": []})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->ae.sampleRate, 22050);
  EXPECT_EQ(full->ttl.latentDim, 8);
  EXPECT_EQ(*Supertonic3Config::decode(full->encode()), *full);

  EXPECT_EQ(Supertonic3Quantizations::fromRawValue("int8"), Supertonic3Quantization::int8);
  EXPECT_EQ(Supertonic3Quantizations::fromRawValue("INT8"), std::nullopt);
  // fromName ignores case, for names typed by a user, while fromRawValue accepts only the exact
  // spelling.
  EXPECT_EQ(Supertonic3Voices::fromName("m2"), Supertonic3Voice::m2);
  EXPECT_EQ(Supertonic3Voices::fromName("F3"), Supertonic3Voice::f3);
  EXPECT_EQ(Supertonic3Voices::fromName("x9"), std::nullopt);
  EXPECT_EQ(Supertonic3Voices::fromRawValue("m2"), std::nullopt);
  EXPECT_EQ(Supertonic3Voices::voiceFilePath(Supertonic3Voice::m1), "voice_styles/M1.json");

  using VE = Supertonic3VectorEstimator;
  EXPECT_NE(VE::aneBucketed(Supertonic3Quantization::int8), VE::aneBucketed(Supertonic3Quantization::int4));
  EXPECT_EQ(VE::defaultOption(), VE::aneBucketed(Supertonic3Quantization::int4));
  EXPECT_EQ(VE::dynamic(Supertonic3Quantization::int6).variantTag(), "dyn-int6");
  EXPECT_EQ(VE::defaultOption().variantTag(), "ane-int4");
  // The fp16 build has no tag, so code that asks for assets by variant must accept an absent one.
  EXPECT_EQ(VE::fp16Dynamic().variantTag(), std::nullopt);

  EXPECT_EQ(Supertonic3Error::unsupportedLanguage("EN").errorDescription(),
            "Supertonic3 unsupported language 'EN'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
            "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
  EXPECT_EQ(Supertonic3Error::textTooLong(90, 70).errorDescription(),
            "Supertonic3 input chunk has 90 chars; max chunk length is 70.");

  const std::unordered_set<TtsBackend> backends = {TtsBackend::pocketTts, TtsBackend::kokoroAne, TtsBackend::styletts2,
                                                   TtsBackend::supertonic3, TtsBackend::styletts2};
  // Five entries with styletts2 listed twice leave four distinct values.
  EXPECT_EQ(backends.size(), 4u);
  EXPECT_EQ(std::string(TtsConstants::defaultVoice), "af_heart");
}

// The declared dimensions are what gets checked against the expected shape, and the style takes
// its name from the file name.
TEST(Supertonic3Types, VoiceStylesLoadWithTheirShapesChecked) {
  platform::testing::TemporaryDirectory dir;
  const fs::path file = dir.path() / "voice_styles/F2.json";
  testing::writeFile(file, testing::voiceStyleJson(49));
  auto shortStyle = Supertonic3VoiceStyle::load(file);
  ASSERT_TRUE(shortStyle) << shortStyle.error().localizedDescription();
  EXPECT_EQ(shortStyle->name, "F2");
  // 49 rows of 256 values. The declared shape stays [1, 50, 256], so the style loads with fewer
  // values than the 12800 its dimensions describe.
  EXPECT_EQ(shortStyle->ttlValues.size(), 12544u);
  EXPECT_EQ(shortStyle->dpValues.size(), 128u);
  EXPECT_EQ(shortStyle->ttlDims, (std::vector<std::int64_t>{1, 50, 256}));

  testing::writeFile(file, testing::voiceStyleJson(50, {1, 50, 128}));
  EXPECT_EQ(Supertonic3VoiceStyle::load(file).error().localizedDescription(),
            "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 128]");
  testing::writeFile(file, "not json");
  const auto notJson = Supertonic3VoiceStyle::load(file).error().localizedDescription();
  // Only the prefix is compared, because the parser's own message follows it.
  EXPECT_EQ(notJson.rfind("Supertonic3 voice style load failed at " + file.string() + ": decode: ", 0), 0u) << notJson;
  EXPECT_EQ(Supertonic3VoiceStyle::load(dir.path() / "none.json").error().engine()->kind,
            Supertonic3Error::Case::voiceStyleLoadFailed);
}

// Each row gives a text, a limit and the expected chunks. Blank lines split even a short text.
// Within a paragraph the cut falls at sentences, then commas, then words, as far as the limit
// demands; "Dr." does not end a sentence, a comma at a cut is dropped, and a single word over the
// limit stays whole.
TEST(Supertonic3Text, ChunksFollowParagraphsSentencesCommasAndWords) {
  const std::string word(90, 'w');
  const struct {
    std::string text;
    std::size_t max;
    std::vector<std::string> chunks;
  } cases[] = {
      {"Dr. Smith arrived. He sat down.", 20, {"Dr. Smith arrived.", "He sat down."}},
      {"One.\n\nTwo.", 70, {"One.", "Two."}},
      {"One.\n  \t\nTwo.", 70, {"One.", "Two."}},
      {word, 70, {word}},
      {"alpha beta, gamma delta, epsilon zeta", 14, {"alpha beta", "gamma delta", "epsilon zeta"}},
      {"aaaa bbbb cccc dddd", 9, {"aaaa bbbb", "cccc dddd"}},
      {" \n\t ", 70, {}},
  };
  // "aaaa bbbb" has exactly 9 characters, so the limit itself is still allowed.
  for (const auto& c : cases) EXPECT_EQ(Processor::chunkText(c.text, c.max), c.chunks) << c.text;
}

// The table pairs raw text with its normalised form. A full stop is added where closing
// punctuation is lacking, but not when nothing remains, as with text made only of emoji.
TEST(Supertonic3Text, NormalisationAndEncoding) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hello world", "<en>Hello world.</en>"},
      {"Hello world!", "<en>Hello world!</en>"},
      {"A , B", "<en>A, B.</en>"},
      {"a   b\tc", "<en>a b c.</en>"},
      {"Meet me @ noon", "<en>Meet me at noon.</en>"},
      {"\U0001F600\U0001F600", "<en></en>"},
      {"\u201Cquoted\u201D \u2014 done", "<en>\"quoted\" - done.</en>"},
      {"e.g., this", "<en>for example, this.</en>"},
      {"\uFB01ne", "<en>fine.</en>"},  // compatibility decomposition of the ligature
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Processor::preprocessText(text, "en"), expected) << text;

  Processor processor{std::vector<std::int64_t>{}};
  // Scalar v gets id v + 1, so an id of 0 can only be padding. The table ends at scalar 99.
  for (int v = 0; v < 100; ++v) processor.indexer.push_back(v + 1);
  auto encoded = processor.process({"\U0001F600"}, {"en"});
  ASSERT_TRUE(encoded);
  const auto& ids = encoded->textIds.front();
  // Ids are padded to 128 even for the 9 scalars of "<en></en>"; the mask tells the two apart.
  ASSERT_EQ(ids.size(), 128u);
  EXPECT_EQ(ids[0], '<' + 1);
  EXPECT_EQ(ids[8], '>' + 1);
  EXPECT_EQ(ids[9], 0);
  const auto& mask = encoded->textMask.front().front();
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1.0f), 9);

  // 200 scalars: the first 128 are kept; 'z' (122) lies past the table and gets -1.
  auto longText = processor.process({std::string(200, 'z')}, {"en"});
  ASSERT_TRUE(longText);
  // Position 4 is the first letter after "<en>". Position 127 is still a letter, so the closing
  // tag was cut off along with the rest.
  EXPECT_EQ(longText->textIds.front()[4], -1);
  EXPECT_EQ(longText->textIds.front()[127], -1);
  const auto& full = longText->textMask.front().front();
  // Unknown scalars count as real input: the mask is 1 for them although their id is -1.
  EXPECT_EQ(std::count(full.begin(), full.end(), 1.0f), 128);
  EXPECT_EQ(processor.process({"hi"}, {"EN"}).error().engine()->kind, Supertonic3Error::Case::unsupportedLanguage);
}

}  // namespace
}  // namespace vantrel
