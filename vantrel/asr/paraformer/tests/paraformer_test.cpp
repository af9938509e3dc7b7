/*
 * Runs the Paraformer recogniser from samples to text on tiny models whose results can be worked
 * out by hand, and checks the folder handling around them. Two samples make one feature frame: the
 * first decides whether the frame fires, the second which token id the decoder then picks. The
 * recogniser tests share a fixture that writes the models to a temporary folder, loads them and
 * captures the log. The other tests call the firing, bucket, vocabulary, load and download
 * functions directly, on folders of their own where they need files.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/log/log_sinks.h"
#include "platform/ml/ml_model.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/paraformer/paraformer_manager.h"
#include "vantrel/asr/paraformer/paraformer_models.h"
#include "vantrel/asr/paraformer/tests/paraformer_test_models.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::testing;

// Frames as sample pairs: (firing weight, token id / 1000).
std::vector<float> frames(const std::vector<std::pair<float, int>>& pairs) {
  std::vector<float> samples;
  for (const auto& [alpha, token] : pairs) {
    samples.push_back(alpha);
    // Token 3 becomes the sample 0.003; the test decoder multiplies by 1000 and rounds, which
    // gives 3 again.
    samples.push_back(float(token) / 1000.0f);
  }
  return samples;
}

// Only the encoder and decoder file names depend on the precision, so an fp16 folder lacks just
// the two _int8 models. The presence and download tests rely on that.
void writeParaformerFolder(const fs::path& folder, ParaformerPrecision precision, const std::string& vocabulary) {
  const bool int8 = precision == ParaformerPrecision::int8;
  pairPreprocessor(folder / "ParaformerPreprocessor.mlmodelc");
  channelEncoder(folder / (int8 ? "ParaformerEncoder_int8.mlmodelc" : "ParaformerEncoder.mlmodelc"));
  channelAlphas(folder / "ParaformerCifAlphas.mlmodelc");
  // Twelve logits cover the ids 0 to 11 while kVocabulary names only 0 to 6, so the decoder can
  // pick an id that the vocabulary does not know.
  channelDecoder(folder / (int8 ? "ParaformerDecoder_int8.mlmodelc" : "ParaformerDecoder.mlmodelc"), 12);
  writeText(folder / "vocab.json", vocabulary);
}

const char* kVocabulary = R"(["<blank>", "<s>", "</s>", "你", "好", "\u2581hello", "\u2581world"])";

// Remembers the frame counts and buckets the encoder was given.
class RecordingManager : public ParaformerManager {
 public:
  using ParaformerManager::ParaformerManager;
  // The pair is noted before the call goes on, so an encode that fails is recorded too. The real
  // encoding still runs, so the recognised text is not affected.
  SecondaryAsrResult<platform::ml::MLMultiArrayPtr> encode(const platform::ml::MLMultiArray& features,
                                                           std::int64_t frameCount, std::int64_t bucket) override {
    encoded.emplace_back(frameCount, bucket);
    return ParaformerManager::encode(features, frameCount, bucket);
  }
  // One (frame count, bucket) pair per encode call, in call order.
  std::vector<std::pair<std::int64_t, std::int64_t>> encoded;
};

TEST(ParaformerCif, FiresAtTheThresholdAndOnceMoreForAHeavyTail) {
  struct Case {
    const char* name;
    std::vector<float> alphas;
    std::size_t fired;
  };
  // In the first case the running sum goes 0.6, 1.2 (fires, 0.2 left), 0.8, 1.4 (fires, 0.4 left),
  // 0.6, and that remainder is heavy enough for a third token, while a tail of 0.5 is not. In the
  // last case 1.7 fires once and leaves 0.7, which becomes the second token at the end.
  for (const Case& c : {Case{"0.6 four times and 0.2", {0.6f, 0.6f, 0.6f, 0.6f, 0.2f}, 3},
                        Case{"all zeros", {0, 0, 0, 0}, 0}, Case{"a tail that stays light", {0.5f}, 0},
                        Case{"a tail that reaches the threshold", {0.6f}, 1},
                        Case{"one weight over the threshold fires once", {1.7f, 0.0f}, 2}}) {
    SCOPED_TRACE(c.name);
    // Only the number of vectors is compared here, so the frames can all be alike; there is one
    // row per weight.
    std::vector<std::vector<float>> h(c.alphas.size(), std::vector<float>(4, 1.0f));
    EXPECT_EQ(paraformerCif(h, c.alphas).size(), c.fired);
  }
  // Whole weights hand each frame on unchanged; a split one shares a frame between two tokens.
  const auto whole = paraformerCif({{1, 2}, {3, 4}}, {1.0f, 1.0f});
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0], (std::vector<float>{1, 2}));
  EXPECT_EQ(whole[1], (std::vector<float>{3, 4}));
  // The first token takes 0.6 of frame 1 and 0.4 of frame 2 to reach a weight of 1, so 6 + 8 = 14.
  // The 0.6 left of frame 2 gives 12: a tail is not scaled up to a full weight.
  const auto split = paraformerCif({{10}, {20}}, {0.6f, 1.0f});
  ASSERT_EQ(split.size(), 2u);
  EXPECT_NEAR(split[0][0], 0.6f * 10 + 0.4f * 20, 1e-5);
  EXPECT_NEAR(split[1][0], 0.6f * 20, 1e-5) << "the rest of frame 2, fired by the tail";
}

TEST(ParaformerBuckets, TheSmallestBucketThatHoldsTheFrames) {
  // The pairs at 128 and 129, and at 512 and 513, show that a bucket includes its own size. 5000
  // frames get 1800, so the result is no promise that the frames fit.
  for (auto [frameCount, bucket] : std::vector<std::pair<int, int>>{
           {1, 128}, {100, 128}, {128, 128}, {129, 256}, {512, 512}, {513, 1024}, {1800, 1800}, {5000, 1800}}) {
    EXPECT_EQ(secondary_asr::frameBucket(frameCount), bucket) << frameCount;
  }
}

class ParaformerRecogniser : public ::testing::Test {
 protected:
  // The sink is swapped after the load, so the capture starts with the test's own transcriptions.
  // A failed load ends SetUp early and gtest then skips the test body, so no test meets a null
  // manager.
  void SetUp() override {
    writeParaformerFolder(folder.path(), ParaformerPrecision::fp16, kVocabulary);
    auto models = ParaformerModels::load(folder.path(), ParaformerPrecision::fp16);
    ASSERT_TRUE(models) << models.error().localizedDescription();
    manager = std::make_unique<RecordingManager>(std::move(*models));
    platform::log::setSink(sink);
  }
  void TearDown() override { platform::log::setSink(previous); }

  // Declared first and so destroyed last: the manager and its hold on the models go before the
  // folder does.
  platform::testing::TemporaryDirectory folder;
  std::unique_ptr<RecordingManager> manager;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Taken while the fixture is constructed, before SetUp swaps the sink; read later, it would be
  // the capture sink itself and TearDown would restore nothing.
  std::shared_ptr<platform::log::LogSink> previous = platform::log::currentSink();
};

TEST_F(ParaformerRecogniser, TokensBecomeTextWithSpecialAndUnknownIdsDropped) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, int>> frames;
    std::string text;
  };
  // Each weight is 1, so each frame fires one token. In the second case 1 and 2 are <s> and </s>
  // and 11 has no vocabulary entry, which leaves 3 and 4.
  for (const Case& c : {Case{"two characters join", {{1, 3}, {1, 4}}, "你好"},
                        Case{"special and unknown ids add nothing", {{1, 1}, {1, 3}, {1, 2}, {1, 11}, {1, 4}}, "你好"},
                        Case{"word marks become one space, the first trimmed", {{1, 5}, {1, 6}}, "hello world"}}) {
    SCOPED_TRACE(c.name);
    auto text = manager->transcribe(frames(c.frames));
    ASSERT_TRUE(text) << text.error().localizedDescription();
    EXPECT_EQ(*text, c.text);
  }
}

TEST_F(ParaformerRecogniser, NoFiringMeansNoDecoderCall) {
  auto text = manager->transcribe(frames({{0, 3}, {0, 4}, {0, 5}}));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  // An empty text could also come from a decoder that ran and gave only dropped tokens, so the
  // calls are counted as well.
  EXPECT_EQ(manager->decoderCalls(), 0);
}

TEST_F(ParaformerRecogniser, OverLongFeaturesAreCutTo512FramesWithOneWarning) {
  // Only the first and the last frame fire, so the text shows whether the end was dropped: 你好
  // would mean that frame 599 got through.
  std::vector<std::pair<float, int>> many(600, {0.0f, 0});
  many[0] = {1.0f, 3};
  many[599] = {1.0f, 4};  // beyond the cut: never heard
  auto text = manager->transcribe(frames(many));
  ASSERT_TRUE(text) << text.error().localizedDescription();
  EXPECT_EQ(*text, "你");
  ASSERT_EQ(manager->encoded.size(), 1u);
  // The cut comes before the choice of bucket; 600 frames would have gone into 1024.
  EXPECT_EQ(manager->encoded[0], (std::pair<std::int64_t, std::int64_t>{512, 512}));
  EXPECT_TRUE(sink->contains("audio too long (600 frames); truncating to 512"));

  // The earlier pair has to go, or at(0) would read it again. 129 frames are one more than the
  // smallest bucket holds, so 256 is chosen and nothing is cut.
  manager->encoded.clear();
  ASSERT_TRUE(manager->transcribe(frames(std::vector<std::pair<float, int>>(129, {0.0f, 0}))));
  EXPECT_EQ(manager->encoded.at(0), (std::pair<std::int64_t, std::int64_t>{129, 256}));
}

TEST(ParaformerModelsTest, PresenceFollowsThePrecisionAndAPackageIsCompiledAtLoad) {
  platform::testing::TemporaryDirectory folder;
  writeParaformerFolder(folder.path(), ParaformerPrecision::fp16, kVocabulary);
  EXPECT_TRUE(ParaformerModels::modelsExist(folder.path(), ParaformerPrecision::fp16));
  EXPECT_FALSE(ParaformerModels::modelsExist(folder.path(), ParaformerPrecision::int8));

  // Presence asks for the compiled form, so a package alone does not count, although load accepts
  // it.
  fs::rename(folder.path() / "ParaformerEncoder.mlmodelc", folder.path() / "ParaformerEncoder.mlpackage");
  EXPECT_FALSE(ParaformerModels::modelsExist(folder.path(), ParaformerPrecision::fp16));
  auto loaded = ParaformerModels::load(folder.path(), ParaformerPrecision::fp16);
  ASSERT_TRUE(loaded) << loaded.error().localizedDescription();
  EXPECT_EQ(loaded->vocabulary.size(), 7u);
  EXPECT_EQ(loaded->encoder->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(loaded->preprocessor->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
  EXPECT_FALSE(fs::exists(folder.path() / "ParaformerEncoder.mlmodelc")) << "nothing is written beside the package";

  // With neither form left, load has to fail and name the model it could not find.
  fs::remove_all(folder.path() / "ParaformerEncoder.mlpackage");
  auto missing = ParaformerModels::load(folder.path(), ParaformerPrecision::fp16);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(), "ASR processing failed: Paraformer model not found: ParaformerEncoder");

  EXPECT_EQ(paraformerPrecisionFromRawValue("int8"), ParaformerPrecision::int8);
  // Raw values are matched with their case.
  EXPECT_FALSE(paraformerPrecisionFromRawValue("FP16"));
}

TEST(ParaformerModelsTest, TheVocabularyIsAnArrayOrAnObjectOfDecimalKeys) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<ParaformerVocabulary> expected;
  };
  // An empty expectation means that loading must fail. A key that is no number is skipped and the
  // rest kept, whereas one number among the strings spoils a whole array.
  const std::vector<Case> cases = {
      {"array of four", R"(["a", "b", "c", "d"])", ParaformerVocabulary{{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}}},
      {"object with a key that is no number", R"({"3": "三", "x": "叉"})", ParaformerVocabulary{{3, "三"}}},
      {"signed keys", R"({"+4": "four", "-1": "minus"})", ParaformerVocabulary{{4, "four"}, {-1, "minus"}}},
      {"token to id", R"({"a": 1, "b": 2})", std::nullopt},
      {"array with a number", R"(["a", 2])", std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"a string", R"("a")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TemporaryDirectory folder;
    writeText(folder.path() / "vocab.json", c.json);
    auto vocabulary = ParaformerModels::loadVocabulary(folder.path());
    if (c.expected) {
      ASSERT_TRUE(vocabulary) << vocabulary.error().localizedDescription();
      EXPECT_EQ(*vocabulary, *c.expected);
    } else {
      ASSERT_FALSE(vocabulary);
      EXPECT_EQ(vocabulary.error().localizedDescription(),
                "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
    }
  }
  platform::testing::TemporaryDirectory empty;
  auto unreadable = ParaformerModels::loadVocabulary(empty.path());
  ASSERT_FALSE(unreadable);
  EXPECT_FALSE(unreadable.error().asrError()) << "the file system's own error";
}

TEST(ParaformerModelsTest, AForcedDownloadThatFailsLeavesThePreviousModels) {
  platform::testing::TemporaryDirectory cache;
  const fs::path folder = cache.path() / "paraformer-large-zh";
  writeParaformerFolder(folder, ParaformerPrecision::fp16, kVocabulary);
  // Offline mode is set through a static call and outlives this test, so it is switched off before
  // the first ASSERT; a fatal failure in between would leave it on for later tests.
  ModelHub::setOfflineMode(true);
  auto forced = ParaformerModels::download(ParaformerPrecision::fp16, true, {}, cache.path());
  auto missingInt8 = ParaformerModels::download(ParaformerPrecision::int8, false, {}, cache.path());
  // The fp16 files are all there, so this call succeeds offline, without a fetch.
  auto present = ParaformerModels::download(ParaformerPrecision::fp16, false, {}, cache.path());
  ModelHub::setOfflineMode(false);

  ASSERT_FALSE(forced);
  EXPECT_NE(forced.error().localizedDescription().find("paraformer-large-zh"), std::string::npos)
      << forced.error().localizedDescription();
  EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16)) << "the old models are still there";
  std::size_t entries = 0;
  // The one entry expected is the model folder itself.
  for (auto it = fs::directory_iterator(cache.path()); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 1u) << "no staging folder is left behind";
  EXPECT_FALSE(missingInt8) << "int8 files are missing, so a download runs (and fails offline)";
  ASSERT_TRUE(present);
  EXPECT_EQ(*present, folder);
}

}  // namespace
}  // namespace vantrel
