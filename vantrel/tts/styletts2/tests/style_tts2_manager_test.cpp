#include <gtest/gtest.h>

#include <cmath>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/audio_wav.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/tts/frontend/tests/g2p_stand_ins.h"
#include "vantrel/tts/shared/testing/fake_model_hub.h"
#include "vantrel/tts/shared/tts_text_chunker.h"
#include "vantrel/tts/styletts2/style_tts2_manager.h"
#include "vantrel/tts/styletts2/style_tts2_resource_downloader.h"
#include "vantrel/tts/styletts2/tests/style_tts2_stand_ins.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using Units = platform::ml::MLComputeUnits;

constexpr const char* kNotInitialized = "StyleTTS2 manager has not been initialized. Call initialize() first.";
// "h" and "i" read by the echo G2P model; the lexicon knows "hello" and "world".
constexpr const char* kG2PVocabulary =
    R"({"grapheme_to_id": {"h": 10, "i": 11}, "id_to_phoneme": {"30": "h", "31": "i"}})";
constexpr const char* kLexicon =
    R"({"lower": {"hello": ["h", "\u0259", "l", "O"], "world": ["w", "\u025C", "l", "d"]}, "caseSensitive": {}})";

// The stand-in engine in the default cache of a home of its own. The Kokoro repository's
// G2P assets and lexicon are fetched from their own hub first, as a manager would.
class StyleTTS2ManagerTest : public ::testing::Test {
 protected:
  // The order matters: prefetchKokoroAssets drops the engine's hub, so that hub is created after
  // it. The reference is 4800 silent samples, 0.2 seconds at 24 kHz.
  void SetUp() override {
    ModelHub::setOfflineMode(false);
    prefetchKokoroAssets(kLexicon);
    const fs::path source = dir.path() / "src";
    testing::writeStyleTTS2StandIns(source);
    hub = std::make_unique<testing::FakeModelHub>("Korvath/StyleTTS-2-coreml");
    hub->putFolder(source, "iteration_3/compiled");
    writeReference(reference, std::vector<float>(4800, 0.0f));
  }
  // Fills the default cache through a Kokoro hub that lives only until this method returns. The
  // engine's hub is destroyed first so the two never exist together, and a caller that still needs
  // it has to create it again. A failed ASSERT here leaves only this helper; the calling test goes
  // on.
  void prefetchKokoroAssets(const std::string& lexicon) {
    hub.reset();
    const fs::path source = dir.path() / "kokoro-src";
    testing::englishEncoder(source / "G2PEncoder.mlmodelc");
    testing::englishEchoDecoder(source / "G2PDecoder.mlmodelc");
    testing::writeFile(source / "g2p_vocab.json", kG2PVocabulary);
    testing::writeFile(source / "us_lexicon_cache.json", lexicon);
    testing::FakeModelHub kokoro("Korvath/kokoro-82m-coreml");
    kokoro.putFolder(source, "");
    ASSERT_TRUE(StyleTTS2ResourceDownloader::ensureG2PAssets());
    ASSERT_TRUE(StyleTTS2ResourceDownloader::ensureLexiconCache());
  }
  static void writeReference(const fs::path& path, const std::vector<float>& samples) {
    auto wav = AudioWAV::data(samples, 24000, false);
    ASSERT_TRUE(wav);
    // Built from an iterator range, the string keeps the zero bytes that WAV data contains.
    testing::writeFile(path, std::string(wav->begin(), wav->end()));
  }
  // Maps a success to a fixed word, so a message comparison fails readably instead of asking a
  // successful result for its error.
  static std::string failure(const StyleTTS2Result<std::vector<float>>& result) {
    return result ? std::string("success") : result.error().localizedDescription();
  }

  platform::testing::TemporaryDirectory dir;
  ScopedEnv home{"HOME", dir.path().c_str()};
  ScopedEnv ci{"CI", nullptr};
  ScopedEnv noProxy{"http_proxy", nullptr};
  ScopedEnv noSecureProxy{"https_proxy", nullptr};
  std::unique_ptr<testing::FakeModelHub> hub;
  fs::path reference = dir.path() / "voices/reference.wav";
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink{logs};
};

TEST_F(StyleTTS2ManagerTest, NothingRunsBeforeInitializeOrAfterCleanup) {
  StyleTTS2Manager manager(std::nullopt, Units::cpuOnly);
  EXPECT_FALSE(manager.isInitialized());
  EXPECT_EQ(failure(manager.synthesize("hello", reference)), kNotInitialized);
  EXPECT_EQ(failure(manager.synthesizeIpa("h", reference)), kNotInitialized);
  EXPECT_EQ(failure(manager.synthesizeTokens({0, 1}, reference)), kNotInitialized);
  // The mel is well formed, 80 values for 1 frame, so the error can only come from the missing
  // initialization.
  EXPECT_EQ(failure(manager.synthesizeTokensWithMel({0, 1}, std::vector<float>(80), 1)), kNotInitialized);
  EXPECT_EQ(manager.computeReferenceMel(reference).error().localizedDescription(), kNotInitialized);

  ASSERT_TRUE(manager.initialize());
  EXPECT_TRUE(manager.isInitialized());
  EXPECT_TRUE(logs->contains("Loaded Misaki lexicon cache: 2 lower entries, 0 case-sensitive entries"));
  EXPECT_TRUE(logs->contains("StyleTTS2 ready (compute units: cpuOnly)"));
  // Cleared so that a second "ready" line would show that initialize() had loaded the models
  // again.
  logs->clear();
  ASSERT_TRUE(manager.initialize());
  EXPECT_FALSE(logs->contains("StyleTTS2 ready"));
  EXPECT_TRUE(manager.synthesize("hello", reference));

  manager.cleanup();
  EXPECT_FALSE(manager.isInitialized());
  EXPECT_EQ(failure(manager.synthesize("hello", reference)), kNotInitialized);
  // create() hands back a manager that is already initialized, and its files come from the cache
  // the first manager filled.
  auto again = StyleTTS2Manager::create(std::nullopt, Units::cpuOnly);
  ASSERT_TRUE(again) << again.error().localizedDescription();
  EXPECT_TRUE((*again)->isInitialized());

  // The last entry is a value outside the four named units, which has to map to a name as well.
  const std::pair<Units, const char*> names[] = {{Units::cpuOnly, "cpuOnly"},
                                                 {Units::cpuAndGPU, "cpuAndGPU"},
                                                 {Units::all, "all"},
                                                 {Units::cpuAndNeuralEngine, "cpuAndNeuralEngine"},
                                                 {static_cast<Units>(7), "unknown"}};
  for (const auto& [units, name] : names) EXPECT_EQ(StyleTTS2Manager::computeUnitsName(units), name);
}

TEST_F(StyleTTS2ManagerTest, OneSeedGivesOneVoiceAndLongTextIsCutWithOneMel) {
  StyleTTS2Manager manager(std::nullopt, Units::cpuOnly);
  ASSERT_TRUE(manager.initialize());
  // Replaces the silent reference with one second of a constant 0.25.
  writeReference(reference, std::vector<float>(24000, 0.25f));
  const auto first = manager.synthesize("hello world", reference, 11);
  // With the padding id there are 11 frames, so 11 * 300 - 50 = 3250 samples.
  ASSERT_TRUE(first) << failure(first);
  // "həloʊ wɜld": ten ids after the padding id, one frame each.
  EXPECT_EQ(first->size(), 11u * 300 - 50);
  EXPECT_EQ(*manager.synthesize("hello world", reference, 11), *first);
  EXPECT_NE(*manager.synthesize("hello world", reference, 12), *first);

  // The same voice from a mel computed once.
  auto mel = manager.computeReferenceMel(reference);
  ASSERT_TRUE(mel);
  EXPECT_EQ(mel->second, 81);
  const auto ids = StyleTTS2TextCleaner::encode("h\u0259lo\u028A w\u025Cld", true);
  // The four entry points differ in how much of the input is already prepared. With the same voice
  // and seed they must agree sample for sample.
  EXPECT_EQ(*manager.synthesizeTokensWithMel(ids, mel->first, mel->second, 11), *first);
  EXPECT_EQ(*manager.synthesizeIpa("h\u0259lo\u028A w\u025Cld", reference, 11), *first);
  EXPECT_EQ(*manager.synthesizeTokens(ids, reference, 11), *first);

  // 60 words of ten phonemes: more than 255 characters, cut into pieces synthesized alike.
  std::string text;
  for (int i = 0; i < 30; ++i) text += "hello world ";
  logs->clear();
  const auto chunked = manager.synthesize(text, reference, 11);
  ASSERT_TRUE(chunked) << failure(chunked);
  std::string phonemes;
  // Builds the phonemes expected for the whole text: 30 * 10 characters plus 29 joining spaces
  // make 329, over the limit of 255. There is no space at the end although the text has one.
  for (int i = 0; i < 30; ++i) phonemes += std::string(i ? " " : "") + "h\u0259lo\u028A w\u025Cld";
  std::size_t expected = 0;
  // Repeats the manager's cut and adds up the pieces. Each piece has its own padding id and loses
  // its own last 50 samples, so the total can't be computed from the uncut length. A limit of 255
  // leaves room for the padding id within the largest bucket, 256.
  for (const auto& piece : TtsTextChunker::chunk(phonemes, 255, TtsTextChunker::sentenceBreakCharacters())) {
    auto part = manager.synthesizeIpa(piece, reference, 11);
    ASSERT_TRUE(part);
    expected += part->size();
  }
  EXPECT_EQ(chunked->size(), expected);
  // Without this the comparison above could pass on a text that was never cut.
  EXPECT_GT(TtsTextChunker::chunk(phonemes, 255, TtsTextChunker::sentenceBreakCharacters()).size(), 1u);

  // 256 phoneme characters and the padding id fit no bucket.
  const auto tooLong = manager.synthesizeIpa(std::string(256, 'a'), reference, 11);
  EXPECT_EQ(failure(tooLong), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
}

TEST_F(StyleTTS2ManagerTest, ReferenceAudioErrorsNameTheFileAndAnEmptyFileStillSpeaks) {
  StyleTTS2Manager manager(std::nullopt, Units::cpuOnly);
  ASSERT_TRUE(manager.initialize());
  auto missing = manager.synthesizeIpa("h", dir.path() / "voices/missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().engine()->kind, StyleTTS2Error::Case::unsupportedReferenceAudio);
  EXPECT_EQ(missing.error().localizedDescription().rfind("StyleTTS2 reference audio could not be loaded: ", 0), 0u);
  testing::writeFile(dir.path() / "voices/noise.wav", "not audio at all");
  EXPECT_EQ(manager.synthesize("hello", dir.path() / "voices/noise.wav").error().engine()->kind,
            StyleTTS2Error::Case::unsupportedReferenceAudio);

  // A valid WAV file with no samples still yields a mel of one frame, which is enough to
  // synthesize from.
  writeReference(reference, {});
  auto mel = manager.computeReferenceMel(reference);
  ASSERT_TRUE(mel) << mel.error().localizedDescription();
  EXPECT_EQ(mel->second, 1);
  EXPECT_TRUE(manager.synthesizeIpa("h", reference));
}

TEST_F(StyleTTS2ManagerTest, AnUnreadableLexiconLeavesTheG2PModelAlone) {
  // The lexicon fetched in SetUp has to go first, or it would be reused and the broken one never
  // fetched.
  fs::remove_all(dir.path() / ".cache/vantrel/Models/kokoro");
  prefetchKokoroAssets("{ not json");
  // The prefetch dropped this hub. Its source folder is still on disk from SetUp, so it is only
  // published again.
  hub = std::make_unique<testing::FakeModelHub>("Korvath/StyleTTS-2-coreml");
  hub->putFolder(dir.path() / "src", "iteration_3/compiled");
  StyleTTS2Manager manager(std::nullopt, Units::cpuOnly);
  auto initialized = manager.initialize();
  ASSERT_TRUE(initialized) << initialized.error().localizedDescription();
  EXPECT_TRUE(logs->contains("Lexicon cache load failed (Processing failed: Failed to load lexicon cache: The data "
                             "isn't valid JSON.); falling back to G2P-only path"));
  // "hi" from the G2P model: two ids after the padding id.
  auto samples = manager.synthesize("hi", reference);
  ASSERT_TRUE(samples) << failure(samples);
  // Three frames give 3 * 300 - 50 = 850 samples.
  EXPECT_EQ(samples->size(), 3u * 300 - 50);
}

}  // namespace
}  // namespace vantrel
