/*
 * Runs `AsrManager::runInference` over small test models and checks the tokens, timestamps,
 * encoder lengths, error texts and log lines that come back. The fixture installs a model set in a
 * temporary folder, loads it into `AsrModels` and sends audio through one request helper. Passes
 * within a test share one decoder state, so a test reassigns it where the next pass must start
 * fresh. Audio arrays come from a shared cache that outlives a manager, so tests compare its count
 * with a baseline taken after an earlier pass, not with a fixed number. The last test needs no
 * models and checks the padding arithmetic alone.
 */
#include "vantrel/asr/asr_manager.h"

#include <gtest/gtest.h>

#include "parakeet_test_models.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/models/ml_array_cache.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Kept in an ordinary literal because raw strings do not process `\x` escapes; `frameSet` splices
// it between the raw pieces of its JSON vocabulary.
const std::string kAsrInferenceMark = "\xE2\x96\x81";

class InferencePassTest : public ::testing::Test {
 protected:
  // Installs and loads a complete set for `version`. With `extraEncoderInput`, a second encoder
  // that also asks for that input is built beside the set and loaded in place of the int8 one.
  AsrModels frameSet(AsrModelVersion version, bool topK = false, const std::string& extraEncoderInput = "") {
    // Gives every call its own numbered parent folder, so two sets of the same version built in
    // one test do not overwrite each other.
    static int serial = 0;
    const fs::path folder = dir.path() / std::to_string(++serial) / repo(version).folderName();
    testing::installFrameSet(folder, version, R"({"5": ")" + kAsrInferenceMark + R"(\u043f\u0440\u0438", "33": ")" + kAsrInferenceMark + R"(hi"})",
                             topK);
    if (!extraEncoderInput.empty()) {
      testing::frameEncoder(folder / "Extra.mlmodelc", encoderHiddenSize(version), extraEncoderInput);
    }
    AsrModels models;
    models.version = version;
    models.preprocessor = testing::loadModel(folder / AsrModels::preprocessorFile(version));
    // `encoderFile` returns an optional that is empty for a fused version, so without an extra
    // input this helper takes only versions that have a separate encoder file.
    models.encoder = testing::loadModel(
        extraEncoderInput.empty() ? folder / *AsrModels::encoderFile(version, ParakeetEncoderPrecision::int8)
                                  : folder / "Extra.mlmodelc");
    models.decoder = testing::loadModel(folder / AsrModels::decoderFile(version));
    models.joint = testing::loadModel(folder / AsrModels::jointFile(version));
    auto vocabulary = AsrModels::loadVocabulary(folder, version);
    if (vocabulary) models.vocabulary = *vocabulary;
    return models;
  }

  // The request holds plain pointers to `audio` and to the fixture's `state`, so both must outlive
  // the call. Whatever the pass writes to `state` is there for the next one.
  ASRResultOf<InferenceOutput> pass(AsrManager& manager, const std::vector<float>& audio,
                                    std::optional<std::int64_t> audioLength = std::nullopt,
                                    std::optional<std::int64_t> frames = std::nullopt,
                                    std::optional<Language> language = std::nullopt,
                                    const platform::CancellationToken& token = {}) {
    InferenceRequest request;
    request.paddedAudio = &audio;
    request.audioLength = audioLength;
    request.actualAudioFrames = frames;
    request.decoderState = &state;
    request.language = language;
    request.usesTimeJump = false;
    request.startFrame = 0;
    request.isLastChunk = false;
    return manager.runInference(request, token);
  }

  std::size_t cachedAudioArrays() const {
    // Recognisers prewarm the cache in the background; count once that is done.
    platform::ThreadPool::background().waitIdle();
    // The key must match the shape and type of the arrays a pass borrows. Audio of another length
    // would be counted in another bucket.
    return MLArrayCache::shared().bucketSize({{1, 240000}, MLMultiArrayDataType::float32});
  }

  platform::testing::TemporaryDirectory dir;
  TdtDecoderState state = TdtDecoderState::make(2);
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Must stay below `sink`: members are initialised in declaration order, and this one is built
  // from it.
  platform::log::ScopedSink scoped{sink};
};

TEST_F(InferencePassTest, TokensFollowTheAudioAndTheValidLength) {
  AsrManager manager(ASRConfig::defaultConfig(), frameSet(AsrModelVersion::v3));
  const int blank = 8192;
  // Frames 0..5 spell tokens 5, blank, 7, 9, 11, 13, each with duration class 1.
  auto audio = testing::spelledAudio(240000, {{5, 1}, {blank, 1}, {7, 1}, {9, 1}, {11, 1}, {13, 1}});
  // Fills frames 6 to 187 with blanks: at 1280 samples a frame, the first holds 8192 / 10000 =
  // 0.8192 and the second 0.1. The 240,000 samples make 187.5 frames, rounded up to 188.
  for (std::size_t t = 6; t < 188; ++t) audio[t * 1280] = static_cast<float>(blank) / 10000.0f, audio[t * 1280 + 1] = 0.1f;

  auto whole = pass(manager, audio);
  ASSERT_TRUE(whole) << whole.error().localizedDescription();
  EXPECT_EQ(whole->encoderSequenceLength, 188);  // from "audio_length" 240,000
  EXPECT_EQ(whole->hypothesis.ySequence, (std::vector<std::int64_t>{5, 7, 9, 11, 13}));
  // The blank in frame 1 gives no token but still takes up its frame, hence the step from 0 to 2.
  EXPECT_EQ(whole->hypothesis.timestamps, (std::vector<std::int64_t>{0, 2, 3, 4, 5}));

  state = TdtDecoderState::make(2);
  auto head = pass(manager, audio, 5120);
  ASSERT_TRUE(head) << head.error().localizedDescription();
  // 5120 samples / 1280 per frame = 4 frames.
  EXPECT_EQ(head->encoderSequenceLength, 4);
  // Frame 3's token ends at E = 4 and is kept.
  EXPECT_EQ(head->hypothesis.ySequence, (std::vector<std::int64_t>{5, 7, 9}));

  state = TdtDecoderState::make(2);
  // An explicit frame count of 3 wins over the 4 frames the length allows, so only 5, blank and 7
  // are decoded.
  auto three = pass(manager, audio, 5120, 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->hypothesis.ySequence, (std::vector<std::int64_t>{5, 7}));
}

TEST_F(InferencePassTest, AudioArrayReturnsToTheCacheOnEveryPath) {
  AsrManager manager(ASRConfig::defaultConfig(), frameSet(AsrModelVersion::v3));
  std::vector<float> audio(240000, 0.0f);
  ASSERT_TRUE(pass(manager, audio));
  // The baseline follows one complete pass. From here on, a pass that kept its array would leave
  // the count one lower.
  const auto idle = cachedAudioArrays();
  EXPECT_GE(idle, 1u);
  ASSERT_TRUE(pass(manager, audio));
  EXPECT_EQ(cachedAudioArrays(), idle);

  platform::CancellationSource source;
  // Cancelled before the pass starts, so the outcome does not depend on timing.
  source.cancel();
  auto cancelled = pass(manager, audio, std::nullopt, std::nullopt, std::nullopt, source.token());
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isCancellation());
  EXPECT_EQ(cachedAudioArrays(), idle);

  // A duration class the bins do not have fails inside the decoder.
  auto broken = testing::spelledAudio(240000, {{5, 7}});
  auto failed = pass(manager, broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription(), "ASR processing failed: Duration bin index out of range: 7");
  EXPECT_EQ(cachedAudioArrays(), idle);
}

TEST_F(InferencePassTest, EncoderInputsComeFromEitherProviderOrFailNamingTheMissingOne) {
  // "audio_length" is not a preprocessor output; it comes from the preprocessor input.
  AsrManager fromInput(ASRConfig::defaultConfig(), frameSet(AsrModelVersion::v3, false, "audio_length"));
  std::vector<float> audio = testing::spelledAudio(240000, {{5, 1}});
  auto passed = pass(fromInput, audio);
  ASSERT_TRUE(passed) << passed.error().localizedDescription();
  EXPECT_EQ(passed->hypothesis.ySequence.front(), 5);

  AsrManager missing(ASRConfig::defaultConfig(), frameSet(AsrModelVersion::v3, false, "speaker_embedding"));
  // Taken again because building the second manager may itself add arrays to the cache.
  const auto idle = cachedAudioArrays();
  auto failed = pass(missing, audio);
  ASSERT_FALSE(failed);
  // The text lists the preprocessor's outputs first and then its inputs, in the order the
  // encoder's inputs are looked up.
  EXPECT_EQ(failed.error().localizedDescription(),
            "ASR processing failed: Missing required encoder input: speaker_embedding. Available inputs: mel, "
            "mel_length, fallback inputs: audio_length, audio_signal");
  EXPECT_EQ(cachedAudioArrays(), idle);
}

TEST_F(InferencePassTest, LanguageHintReachesOnlyTheV3Decoder) {
  // Token 5 is Cyrillic text; under an English hint the script filter picks candidate 33.
  auto audio = testing::spelledAudio(240000, {{5, 1}});
  // `true` installs a joint with top-K outputs; without other candidates the filter would have
  // nothing to put in place of token 5.
  AsrManager v3(ASRConfig::defaultConfig(), frameSet(AsrModelVersion::v3, true));
  auto hinted = pass(v3, audio, std::nullopt, std::nullopt, Language::english);
  ASSERT_TRUE(hinted) << hinted.error().localizedDescription();
  EXPECT_EQ(hinted->hypothesis.ySequence.front(), 33);

  AsrManager v2(ASRConfig::defaultConfig(), frameSet(AsrModelVersion::v2, true));
  state = TdtDecoderState::make(2);
  auto ignored = pass(v2, audio, std::nullopt, std::nullopt, Language::english);
  ASSERT_TRUE(ignored) << ignored.error().localizedDescription();
  // The v2 set has top-K outputs too, so it is the version check that keeps token 5 here.
  EXPECT_EQ(ignored->hypothesis.ySequence.front(), 5);
  EXPECT_TRUE(sink->contains(
      "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."));
}

TEST_F(InferencePassTest, MissingModelsAndOutputs) {
  std::vector<float> audio(240000, 0.0f);
  AsrManager empty;
  EXPECT_FALSE(empty.isAvailable());
  EXPECT_EQ(empty.decoderLayerCount(), 2);
  auto none = pass(empty, audio);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().localizedDescription(), "AsrManager not initialized. Call initialize() first.");

  // A fused set whose preprocessor gives no encoder outputs.
  auto models = frameSet(AsrModelVersion::v3);
  models.encoder.reset();
  // Relabelling a v3 set after dropping its encoder makes the manager treat the preprocessor as
  // the source of encoder output. The manager still counts as available, since that does not test
  // whether the outputs fit; the pass is what fails.
  models.version = AsrModelVersion::tdtCtc110m;
  AsrManager fused(ASRConfig::defaultConfig(), models);
  EXPECT_TRUE(fused.isAvailable());
  EXPECT_EQ(fused.decoderLayerCount(), 1);
  auto invalid = pass(fused, audio);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().localizedDescription(), "ASR processing failed: Invalid encoder output");
}

TEST(PadToEncoderFrameMultiple, AlignsOnlyWithinOneWindowAndKeepsTheSamplesOwnLength) {
  // 1000 samples grow to one frame of 1280. The input is all ones, so a zero in the last place
  // shows that the tail is padding, while the returned length stays 1000.
  auto [padded, length] = AsrManager::padToEncoderFrameMultiple(std::vector<float>(1000, 1.0f), true);
  EXPECT_EQ(padded.size(), 1280u);
  EXPECT_EQ(length, 1000);
  EXPECT_EQ(padded[1279], 0.0f);
  // 239,361 is 187 × 1280 + 1. The next multiple, 188 × 1280 = 240,640, would exceed the
  // 240,000-sample window, so the audio is left as it is.
  auto [kept, keptLength] = AsrManager::padToEncoderFrameMultiple(std::vector<float>(239361), true);
  EXPECT_EQ(kept.size(), 239361u);
  EXPECT_EQ(keptLength, 239361);
  auto [plain, plainLength] = AsrManager::padToEncoderFrameMultiple(std::vector<float>(1000), false);
  EXPECT_EQ(plainLength, 1000);
}

}  // namespace
}  // namespace vantrel
