#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/core/half.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/tts/kokoro/kokoro_manager.h"
#include "vantrel/tts/kokoro/kokoro_model_store.h"
#include "vantrel/tts/kokoro/kokoro_synthesizer.h"
#include "vantrel/tts/kokoro/tests/kokoro_stand_ins.h"
#include "vantrel/tts/shared/testing/fake_model_hub.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::testing::ScopedEnv;

// The English model set on a fake hub, a models folder and a home of its own.
class KokoroSynthesisTest : public ::testing::Test {
 protected:
  // Offline mode is static state shared by the whole process, so it is cleared before and after
  // each test.
  void SetUp() override { ModelHub::setOfflineMode(false); }
  void TearDown() override { ModelHub::setOfflineMode(false); }

  void publish(const testing::KokoroStandInOptions& options = {}) {
    const fs::path source = dir.path() / "src";
    // Clears the previous set, so publishing again with other options does not mix old and new
    // files.
    fs::remove_all(source);
    testing::writeKokoroStandIns(source, options);
    hub.putFolder(source, "ANE");
  }
  // Every call makes a new store over the same models folder, so a second one shows what the files
  // on disk provide without in-memory state.
  std::shared_ptr<KokoroModelStore> store() {
    return std::make_shared<KokoroModelStore>(models, KokoroComputeUnits::cpuOnly(), KokoroVariant::english);
  }
  // The lexicon knows "hello" and "world" in the stand-in alphabet.
  void publishLexicon() {
    hub.put("us_lexicon_cache.json",
            R"({"lower": {"hello": ["a", "b", "c"], "world": ["d", "e", "f"]}, "caseSensitive": {"A": ["a"]}})");
  }

  // dir is declared first because home and models take its path during initialisation; it is also
  // destroyed last, after everything that uses the folder.
  platform::testing::TemporaryDirectory dir;
  ScopedEnv home{"HOME", dir.path().c_str()};
  ScopedEnv ci{"CI", "1"};
  ScopedEnv noProxy{"http_proxy", nullptr};
  ScopedEnv noSecureProxy{"https_proxy", nullptr};
  testing::FakeModelHub hub{"Korvath/kokoro-82m-coreml"};
  fs::path models = dir.path() / "models";
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink{logs};
};

// 128 is the length synthesize demands of both style vectors; with any other size it fails before
// giving audio.
std::vector<float> style(float value) { return std::vector<float>(128, value); }

TEST_F(KokoroSynthesisTest, DurationsBecomeWholeFramesUnderTheCap) {
  // Ids a..d carry 0.2, 1.5, 2.5 and -3.0: frames 1, 2, 3 and 1; the framing ids 1 each.
  testing::KokoroStandInOptions options;
  // The index is the token id: ids 1 to 4 carry the rounding cases, while 5 and 6 carry 1000 and
  // 999 to reach the frame cap.
  options.durations = {1, 0.2f, 1.5f, 2.5f, -3.0f, 1000, 999, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  publish(options);
  auto s = store();
  ASSERT_TRUE(s->loadIfNeeded());
  // 0.5 rounds to 1, while -0.5 rounds away from zero to -1 and is then raised to the minimum of
  // 1.
  EXPECT_EQ(*KokoroSynthesizer::wholeFrameDurations({0.2f, 1.5f, 2.5f, -3.0f, 0.5f, -0.5f}),
            (std::vector<int32_t>{1, 2, 3, 1, 1, 1}));
  // NaN has no whole-frame value, so the conversion fails and does not settle on the minimum.
  EXPECT_FALSE(KokoroSynthesizer::wholeFrameDurations({std::nanf("")}));

  auto result = KokoroSynthesizer::synthesize({0, 1, 2, 3, 4, 0}, style(0.1f), style(0.2f), *s, 1.0f);
  ASSERT_TRUE(result) << result.error().localizedDescription();
  // 1 + 1 + 2 + 3 + 1 + 1 frames, with the framing ids included; at 600 samples per frame that
  // makes 5400 samples.
  EXPECT_EQ(result->acousticFrames, 9);
  EXPECT_EQ(result->encoderTokens, 6);
  EXPECT_EQ(result->samples.size(), 9u * testing::kSamplesPerFrame);
  EXPECT_EQ(result->sampleRate, 24000);
  EXPECT_GT(result->timings.total(), 0);

  // 1 + 1000 + 999 = 2000 frames pass; one frame more does not, before the alignment model runs.
  EXPECT_EQ(KokoroSynthesizer::synthesize({0, 5, 6}, style(0), style(0), *s, 1.0f)->acousticFrames, 2000);
  auto capped = KokoroSynthesizer::synthesize({0, 5, 6, 0}, style(0), style(0), *s, 1.0f);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().localizedDescription(),
            "KokoroAne PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input.");

  // The empty phoneme string still runs the stages on the two framing ids.
  EXPECT_EQ(KokoroSynthesizer::synthesize({0, 0}, style(0), style(0), *s, 1.0f)->acousticFrames, 2);

  // Both vectors have the wrong length, and the error names style_s: it is checked before
  // style_timbre.
  auto shortStyle = KokoroSynthesizer::synthesize({0, 0}, std::vector<float>(127), std::vector<float>(3), *s, 1.0f);
  ASSERT_FALSE(shortStyle);
  EXPECT_EQ(shortStyle.error().localizedDescription(), "KokoroAne voice pack is invalid: style_s must be length 128, got 127");
  auto shortTimbre = KokoroSynthesizer::synthesize({0, 0}, style(0), std::vector<float>(3), *s, 1.0f);
  EXPECT_EQ(shortTimbre.error().localizedDescription(), "KokoroAne voice pack is invalid: style_timbre must be length 128, got 3");
}

TEST_F(KokoroSynthesisTest, BertDurReachesPostAlbertContiguousInFloat16) {
  // PostAlbert reads the ids back out of bert_dur: a layout mistake would change the frames.
  for (bool strided : {false, true}) {
    for (bool half : {false, true}) {
      if (strided && half) continue;
      SCOPED_TRACE(std::string(strided ? "strided" : "contiguous") + (half ? " float16" : " float32"));
      testing::KokoroStandInOptions options;
      // Ids 0 to 7 have different durations, so reading a wrong id is likely to change the total.
      // The sequence 0, 3, 1, 7, 0 gives 1 + 4 + 2 + 8 + 1 = 16.
      options.durations = {1, 2, 3, 4, 5, 6, 7, 8, 1, 1, 1, 1, 1, 1, 1, 1};
      options.stridedBertDur = strided;
      options.halfBertDur = half;
      // Without this the store could find the verified set of the previous round and never load
      // the new variant.
      fs::remove_all(models);
      publish(options);
      auto s = store();
      ASSERT_TRUE(s->loadIfNeeded());
      auto result = KokoroSynthesizer::synthesize({0, 3, 1, 7, 0}, style(0), style(0), *s, 1.0f);
      ASSERT_TRUE(result) << result.error().localizedDescription();
      EXPECT_EQ(result->acousticFrames, 1 + 4 + 2 + 8 + 1);
    }
  }
  // The converter itself, on a transposed float32 view.
  std::vector<float> storage = {1, 2, 3, 4, 5, 6};
  // Element (r, c) lies at r + 3c, so row 0 reads storage[0] and storage[3], that is 1 and 4. A
  // packed {3, 2} array would have strides {2, 1}.
  auto view = *MLMultiArray::wrap(storage.data(), {3, 2}, MLMultiArrayDataType::float32, {1, 3}, {});
  EXPECT_FALSE(KokoroSynthesizer::isContiguous(*view));
  auto converted = KokoroSynthesizer::toFloat16({3, 2}, *view);
  ASSERT_TRUE(converted);
  EXPECT_TRUE(KokoroSynthesizer::isContiguous(**converted));
  EXPECT_EQ((*converted)->dataType(), MLMultiArrayDataType::float16);
  const auto* halves = static_cast<const std::uint16_t*>((*converted)->dataPointer());
  const std::vector<float> expected = {1, 4, 2, 5, 3, 6};
  // Exact comparison is fine here: small whole numbers have exact float16 values.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(platform::halfToFloat(halves[i]), expected[i]);
  EXPECT_EQ(KokoroSynthesizer::toFloatArray(*view), expected);
}

TEST_F(KokoroSynthesisTest, MissingTailOutputFailsTheLoad) {
  testing::KokoroStandInOptions options;
  // The output contract is checked when the store loads, so a wrongly named output fails there and
  // not in the middle of a synthesis.
  options.tailOutput = "waveform";
  publish(options);
  auto s = store();
  auto loaded = s->loadIfNeeded();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().localizedDescription().find("Model KokoroTail has no output audio"), std::string::npos)
      << loaded.error().localizedDescription();
}

TEST_F(KokoroSynthesisTest, StoreLoadsOnceAndChecksVoicePacks) {
  publish();
  auto s = store();
  // A voice pack needs the repository folder that loading sets up, so asking first gives an error.
  auto early = s->voicePack("af_heart");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().localizedDescription(),
            "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
  ASSERT_TRUE(s->loadIfNeeded());
  EXPECT_TRUE(s->isLoaded());
  // The count after the first load; equality below means a repeated load sends no requests at all.
  const auto served = hub.requestCount();
  ASSERT_TRUE(s->loadIfNeeded());
  EXPECT_EQ(hub.requestCount(), served);

  // A fresh store over the same folder finds everything verified and asks the hub nothing.
  auto again = store();
  ASSERT_TRUE(again->loadIfNeeded());
  EXPECT_EQ(hub.requestCount(), served);

  const std::string full = testing::voicePackBytes(0.3f);
  // Dropping one byte leaves 522239, which is not a whole number of floats. Dropping four leaves
  // 130559 whole floats, one too few, so the two packs reach different checks.
  hub.put("ANE/short1.bin", full.substr(1));
  hub.put("ANE/short4.bin", full.substr(4));
  auto oneShort = s->voicePack("short1");
  ASSERT_FALSE(oneShort);
  EXPECT_EQ(oneShort.error().localizedDescription(),
            "KokoroAne voice pack is invalid: file size 522239 is not a multiple of sizeof(Float)=4");
  auto fourShort = s->voicePack("short4");
  ASSERT_FALSE(fourShort);
  EXPECT_EQ(fourShort.error().localizedDescription(),
            "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130559");
  auto missing = KokoroVoicePack::contentsOf(dir.path() / "none.bin");
  EXPECT_EQ(missing.error().localizedDescription(),
            "KokoroAne voice pack not found at " + (dir.path() / "none.bin").string() + ".");

  std::vector<float> storage(KokoroVoicePack::kElementCount);
  // Each element holds its own index, so a value read back tells which position it came from.
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<float>(i);
  auto pack = *KokoroVoicePack::fromStorage(storage);
  // The row is the phoneme count minus one, held within 0 to 509: counts 0 and 1 share row 0, 510
  // gives row 509, and 5000 stays there.
  for (auto [count, row] : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 0}, {2, 1}, {510, 509}, {5000, 509}}) {
    const auto [styleS, timbre] = pack.styleVectors(count);
    ASSERT_EQ(styleS.size(), 128u);
    // A row of 256 splits into timbre in the first 128 values and style_s in the last 128. For
    // count 2, row 1 gives a timbre starting at 256 and a style_s running from 384 to 511.
    EXPECT_EQ(timbre.front(), static_cast<float>(row * 256)) << count;
    EXPECT_EQ(styleS.front(), static_cast<float>(row * 256 + 128)) << count;
    EXPECT_EQ(styleS.back(), static_cast<float>(row * 256 + 255)) << count;
  }

  s->reset();
  EXPECT_FALSE(s->isLoaded());
}

TEST_F(KokoroSynthesisTest, MissingBundleLeavesTheStoreEmpty) {
  publish();
  auto s = store();
  ASSERT_TRUE(s->loadIfNeeded());
  // The bundle has to go from disk and hub alike; left on the hub, it could simply be downloaded
  // again.
  fs::remove_all(models / "kokoro-82m-coreml/ANE/KokoroNoise_v2.mlmodelc");
  hub.remove("ANE/KokoroNoise_v2.mlmodelc/model.pt");
  hub.remove("ANE/KokoroNoise_v2.mlmodelc/coremldata.bin");
  auto fresh = store();
  auto loaded = fresh->loadIfNeeded();
  ASSERT_FALSE(loaded);
  // Other bundles are still in place, but an incomplete set does not count as loaded.
  EXPECT_FALSE(fresh->isLoaded());
  auto english = store();
  // This store was never loaded, and the error is about its variant, so that is what the caller
  // learns first.
  auto mandarin = english->loadMandarinG2P();
  ASSERT_FALSE(mandarin);
  EXPECT_EQ(mandarin.error().localizedDescription(),
            "KokoroAne input processing failed: Mandarin G2P requested on a non-mandarin store");
}

// Gives an empty string for a file that cannot be opened, which keeps it usable inside a failure
// message.
std::string readAllKokoroSynthesis(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// Largest absolute 16-bit sample after the 44-byte WAV header; a file with no samples gives 0.
// memcpy avoids reading an int16_t from a byte buffer through a cast pointer, and the i + 1 bound
// ignores a trailing odd byte.
int16_t peakOf(const std::vector<uint8_t>& wav) {
  int16_t peak = 0;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    int16_t sample;
    std::memcpy(&sample, wav.data() + i, 2);
    peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(sample)));
  }
  return peak;
}

TEST_F(KokoroSynthesisTest, HelloWorldBecomesAPeakNormalisedWavThatSoxReads) {
  publish();
  publishLexicon();
  KokoroManager manager(KokoroVariant::english, std::nullopt, models, KokoroComputeUnits::cpuOnly());
  auto phonemes = manager.phonemize("Hello, world.");
  ASSERT_TRUE(phonemes) << phonemes.error().localizedDescription();
  EXPECT_EQ(*phonemes, "abc, def.");
  auto wav = manager.synthesize("Hello, world.");
  ASSERT_TRUE(wav) << wav.error().localizedDescription();
  // Nine phoneme characters and two framing ids, one frame each.
  const std::size_t frames = 11;
  // 11 frames of 600 samples at two bytes each are 13200 bytes, plus the 44-byte header: 13244.
  ASSERT_EQ(wav->size(), 44 + frames * testing::kSamplesPerFrame * 2);
  EXPECT_EQ(peakOf(*wav), 32767);
  const fs::path file = dir.path() / "hello.wav";
  testing::writeFile(file, std::string(wav->begin(), wav->end()));
  // Needs soxi on the machine. The first call creates the text file and the second appends to it,
  // giving the rate and then the sample count; error output goes there too, so a failed run
  // explains itself in the assertion.
  const std::string command = "soxi -r " + file.string() + " > " + (dir.path() / "soxi.txt").string() + " 2>&1 && soxi -s " + file.string() + " >> " + (dir.path() / "soxi.txt").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readAllKokoroSynthesis(dir.path() / "soxi.txt");
  EXPECT_EQ(readAllKokoroSynthesis(dir.path() / "soxi.txt"), "24000\n" + std::to_string(frames * testing::kSamplesPerFrame) + "\n");
}

TEST_F(KokoroSynthesisTest, LongTextIsChunkedWhilePhonemesAreRefused) {
  publish();
  hub.put("us_lexicon_cache.json", R"({"lower": {"abc": ["a", "b", "c"]}, "caseSensitive": {"A": ["a"]}})");
  KokoroManager manager(KokoroVariant::english, std::nullopt, models, KokoroComputeUnits::cpuOnly());
  // 128 words of three letters: 511 phoneme characters, so two passes.
  std::string text;
  // The separator goes before every word but the first: 128 * 3 letters plus 127 spaces make 511,
  // one over the limit.
  for (int i = 0; i < 128; ++i) text += (i ? " abc" : "abc");
  auto phonemes = manager.phonemize(text);
  ASSERT_TRUE(phonemes);
  ASSERT_EQ(phonemes->size(), 511u);
  auto result = manager.synthesizeDetailed(text);
  ASSERT_TRUE(result) << result.error().localizedDescription();
  // Passes of 127 + 1 words: 507 + 3 characters, each framed by two ids.
  EXPECT_EQ(result->encoderTokens, 509 + 5);
  // Joining the passes neither adds nor drops samples.
  EXPECT_EQ(result->samples.size(), static_cast<std::size_t>(result->acousticFrames) * testing::kSamplesPerFrame);
  // Ready-made phonemes are not split, so the same 511 characters that passed as text are refused
  // here.
  auto refused = manager.synthesizeFromPhonemes(*phonemes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().localizedDescription(), "KokoroAne phoneme sequence has 511 characters (max 510).");
}

TEST_F(KokoroSynthesisTest, JapaneseTakesPhonemesOnlyAndIsNotNormalised) {
  const fs::path source = dir.path() / "src-ja";
  // The pack sits under "voices/" and is the only one published, so the default voice has to
  // resolve to it.
  testing::writeKokoroStandIns(source, {}, {"voices/jf_alpha.bin"});
  hub.putFolder(source, "ANE-ja");
  KokoroManager manager(KokoroVariant::japanese, std::nullopt, models, KokoroComputeUnits::cpuOnly());
  auto text = manager.synthesize("こんにちは");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().localizedDescription(),
            "KokoroAne input processing failed: Japanese variant has no text G2P frontend; call "
            "synthesizeFromPhonemes(_:voice:speed:) with pre-computed IPA (see #698).");
  // Text is refused before any model is fetched, so a call that cannot succeed costs no download.
  EXPECT_EQ(hub.requestCount(), 0u);
  EXPECT_FALSE(manager.isAvailable());
  // No explicit initialisation is needed: this call loads the models, as isAvailable shows
  // afterwards.
  auto wav = manager.synthesizeFromPhonemes("abc");
  ASSERT_TRUE(wav) << wav.error().localizedDescription();
  // A 0.5 peak in 16-bit samples is about 16383; normalised audio would reach 32767. The lower
  // bound rules out silence.
  EXPECT_LE(peakOf(*wav), 16383);
  EXPECT_GT(peakOf(*wav), 16000);
  EXPECT_TRUE(manager.isAvailable());
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
}

TEST_F(KokoroSynthesisTest, LexiconFallbackAndLaterPickup) {
  publish();
  KokoroManager manager(KokoroVariant::english, std::nullopt, models, KokoroComputeUnits::cpuOnly());
  // Maps "hello" to "ab", unlike the hub lexicon's "abc", so the result shows which source was
  // used.
  manager.setEnglishCustomLexicon({{"hello", "ab"}});
  // No lexicon on the hub: the custom word is said, the unknown one (no G2P answer here) left out.
  auto without = manager.phonemize("hello world");
  ASSERT_TRUE(without) << without.error().localizedDescription();
  EXPECT_EQ(*without, "ab");
  publishLexicon();
  // The same manager finds the lexicon published in the meantime. "hello" stays "ab", as the
  // custom entry goes before the downloaded one.
  auto with = manager.phonemize("hello world");
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, "ab def");
  // The voice of a call, else the default voice.
  hub.put("ANE/bf_emma.bin", testing::voicePackBytes(0.2f));
  manager.setDefaultVoice("bf_emma");
  // No voice is passed, so the default is used and its pack is fetched on demand.
  ASSERT_TRUE(manager.synthesizeFromPhonemes("abc"));
  EXPECT_TRUE(fs::exists(models / "kokoro-82m-coreml/ANE/bf_emma.bin"));
  // The call is wrong twice: 600 characters exceed the limit of 510 and the voice name is
  // unusable. The voice error comes back, so the voice is resolved before the phonemes are
  // counted.
  auto unknown = manager.synthesizeFromPhonemes(std::string(600, 'a'), "!!!");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().localizedDescription(), "KokoroAne download failed: Invalid voice name: !!!");
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

std::string bytesOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

void appendReadings(std::vector<uint8_t>& out, const std::vector<std::string>& readings) {
  out.push_back(static_cast<uint8_t>(readings.size()));
  for (const auto& r : readings) {
    out.push_back(static_cast<uint8_t>(r.size()));
    out.insert(out.end(), r.begin(), r.end());
  }
}

TEST_F(KokoroSynthesisTest, MandarinFrontEndBuiltOnceFromItsAssets) {
  const fs::path source = dir.path() / "src-zh";
  testing::writeKokoroStandIns(source, {}, {"voices/zf_001.bin"});
  // Places the g2pW bundle without its vocabulary and character list; the log line checked below
  // reports g2pw=off.
  platform::ml::testing::TinyModelBuilder::echoScale(source / "g2pw/g2pw.mlmodelc", 2, 1.0f);
  hub.putFolder(source, "ANE-zh");
  std::vector<uint8_t> singles;
  for (auto [scalar, reading] : std::vector<std::pair<uint32_t, std::string>>{{U'你', "n\u01D0"}, {U'好', "h\u01CEo"}}) {
    // Writes the scalar as four bytes, lowest first: U+4F60 becomes 60 4F 00 00, followed by its
    // readings.
    for (int shift = 0; shift < 32; shift += 8) singles.push_back(static_cast<uint8_t>(scalar >> shift));
    appendReadings(singles, {reading});
  }
  hub.put("ANE-zh/assets/pinyin_single.bin", bytesOf(singles));
  // The phrase table is a required asset, but an empty one is accepted and counts as zero phrases.
  hub.put("ANE-zh/assets/pinyin_phrases.bin", "");
  KokoroManager manager(KokoroVariant::mandarin, std::nullopt, models, KokoroComputeUnits::cpuOnly());
  // Text without Han characters is taken as phonemes.
  EXPECT_EQ(*manager.phonemize("abc"), "abc");
  auto first = manager.phonemize("你好");
  ASSERT_TRUE(first) << first.error().localizedDescription();
  EXPECT_FALSE(first->empty());
  EXPECT_TRUE(logs->contains("Loaded Mandarin G2P (phrases=0, singles=2, jieba=false, g2pw=off)"));
  // A custom lexicon reaches the built front end without a reload.
  manager.setMandarinCustomLexicon(*MandarinCustomLexicon::parse("你好 ni2 hao2\n"));
  auto second = manager.phonemize("你好");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
}

}  // namespace
}  // namespace vantrel
