#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/tts/shared/testing/fake_model_hub.h"
#include "vantrel/tts/styletts2/style_tts2_model_store.h"
#include "vantrel/tts/styletts2/style_tts2_synthesizer.h"
#include "vantrel/tts/styletts2/tests/style_tts2_stand_ins.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using Units = platform::ml::MLComputeUnits;

// The stand-in engine on a fake hub, fetched into a models folder of the test's own.
class StyleTTS2SynthesisTest : public ::testing::Test {
 protected:
  // The switch is process-wide, so a value left by another test must not carry over.
  void SetUp() override { ModelHub::setOfflineMode(false); }

  void publish(const testing::StyleTTS2StandInOptions& options = {}) {
    const fs::path source = dir.path() / "src";
    fs::remove_all(source);
    fs::remove_all(models);
    testing::writeStyleTTS2StandIns(source, options);
    hub.putFolder(source, "iteration_3/compiled");
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed
  // load the store is still returned, without models.
  std::shared_ptr<StyleTTS2ModelStore> loadedStore(Units units = Units::cpuOnly) {
    auto store = std::make_shared<StyleTTS2ModelStore>(models, units);
    auto loaded = store->loadIfNeeded();
    EXPECT_TRUE(loaded) << loaded.error().localizedDescription();
    return store;
  }
  // True once any file of the bundle has been downloaded. The slashes on both sides make the name
  // match a whole folder. The list is held in a local so that both iterators belong to the same
  // vector.
  bool fetched(const std::string& bundle) const {
    const auto paths = hub.downloads();
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
      return path.find("/" + bundle + "/") != std::string::npos;
    });
  }
  static std::vector<int32_t> ids(int count, int32_t id = 1) { return std::vector<int32_t>(count, id); }
  // Gives 80 values for each frame, all alike, so only the count and the level matter.
  static std::vector<float> mel(int64_t frames, float value = 0.5f) {
    return std::vector<float>(static_cast<std::size_t>(80 * frames), value);
  }
  std::string failure(const StyleTTS2Result<std::vector<float>>& result) {
    return result ? std::string("success") : result.error().localizedDescription();
  }

  platform::testing::TemporaryDirectory dir;
  ScopedEnv home{"HOME", dir.path().c_str()};
  ScopedEnv noProxy{"http_proxy", nullptr};
  ScopedEnv noSecureProxy{"https_proxy", nullptr};
  testing::FakeModelHub hub{"Korvath/StyleTTS-2-coreml"};
  fs::path models = dir.path() / "models";
  std::shared_ptr<platform::log::CaptureSink> logs = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink sink{logs};
};

TEST_F(StyleTTS2SynthesisTest, StoreLoadsTheDefaultSetOnceWithTheComputeUnitsOfEachModel) {
  publish();
  StyleTTS2ModelStore empty(models, Units::all);
  EXPECT_EQ(*empty.textEncoder().error().engine(), StyleTTS2Error::notInitialized());
  // A count of 58 would need a bucket, but the missing load is reported first and nothing is
  // fetched for it.
  EXPECT_EQ(*empty.bertModel(58).error().engine(), StyleTTS2Error::notInitialized());
  EXPECT_EQ(*empty.modelDirectory().error().engine(), StyleTTS2Error::notInitialized());

  auto mixed = loadedStore(Units::all);
  // `all` is not handed to every model: BERT and the sampler take it, the reference encoder and
  // the front of the decoder get narrower sets, and the rest stay on the CPU.
  const std::pair<StyleTTS2Result<StyleTTS2ModelStore::Model>, Units> table[] = {
      {mixed->textEncoder(), Units::cpuOnly},        {mixed->bert(), Units::all},
      {mixed->refEncoder(), Units::cpuAndGPU},       {mixed->fusedDiffusionSampler(), Units::all},
      {mixed->durationPredictor(), Units::cpuOnly},  {mixed->fusedF0nHarSource(), Units::cpuOnly},
      {mixed->decoderPre(), Units::cpuAndNeuralEngine}, {mixed->decoderUpsample(), Units::cpuOnly},
  };
  for (const auto& [model, units] : table) {
    ASSERT_TRUE(model);
    EXPECT_EQ((*model)->configuration().computeUnits, units);
  }
  // A bucket model takes the same units as the default model it stands in for.
  EXPECT_EQ((*mixed->bertModel(58))->configuration().computeUnits, Units::all);

  auto cpu = loadedStore(Units::cpuOnly);
  // A request for cpuOnly overrides the sets that single models get above. The count of 100 brings
  // in the sampler of bucket 128.
  for (auto model : {cpu->bert(), cpu->refEncoder(), cpu->decoderPre(), cpu->samplerModel(100)}) {
    ASSERT_TRUE(model);
    EXPECT_EQ((*model)->configuration().computeUnits, Units::cpuOnly);
  }

  // A second load does nothing; after unload the files on disk are loaded again.
  logs->clear();
  ASSERT_TRUE(cpu->loadIfNeeded());
  EXPECT_FALSE(logs->contains("Loaded text_encoder_fp16.mlmodelc"));
  cpu->unload();
  // Unloading drops the models but keeps the directory, so the next load finds the files there.
  EXPECT_FALSE(cpu->bert());
  EXPECT_EQ(*cpu->modelDirectory(), models / "styletts2");
  ASSERT_TRUE(cpu->loadIfNeeded());
  EXPECT_TRUE(logs->contains("Loaded text_encoder_fp16.mlmodelc"));
  EXPECT_TRUE(logs->contains("StyleTTS2 default models found in cache at " + (models / "styletts2").string()));
}

TEST_F(StyleTTS2SynthesisTest, TokenCountsPickTheDefaultModelsOrTheSmallestBucket) {
  publish();
  auto store = loadedStore();
  // Compares the models themselves: up to 57 tokens the store hands out the default one, and no
  // bucket is fetched.
  EXPECT_EQ(*store->bertModel(57), *store->bert());
  EXPECT_EQ(*store->samplerModel(57), *store->fusedDiffusionSampler());
  EXPECT_FALSE(fetched("bert_fp16_t64.mlmodelc"));

  // The first count above 57 fetches the smallest bucket that holds it. 64 still fits and gets the
  // same model, while 65 moves on to the 128 bucket.
  auto t64 = store->bertModel(58);
  ASSERT_TRUE(t64) << t64.error().localizedDescription();
  EXPECT_NE(*t64, *store->bert());
  EXPECT_TRUE(fetched("bert_fp16_t64.mlmodelc"));
  EXPECT_EQ(*store->bertModel(64), *t64);
  EXPECT_FALSE(fetched("bert_fp16_t128.mlmodelc"));
  auto t128 = store->bertModel(65);
  ASSERT_TRUE(t128);
  EXPECT_NE(*t128, *t64);
  EXPECT_EQ(*store->bertModel(257).error().engine(), StyleTTS2Error::noBucketAvailable(257));

  const std::pair<int64_t, int> buckets[] = {{1, 64}, {10, 64}, {64, 64}, {65, 128}, {129, 256}, {256, 256}};
  // bucket() knows nothing of the default models. It gives 64 even for one token, although such
  // short inputs never ask for a bucket model.
  for (const auto& [count, bucket] : buckets) EXPECT_EQ(*StyleTTS2ModelStore::bucket(count), bucket) << count;
  EXPECT_EQ(StyleTTS2ModelStore::bucket(257).error(), StyleTTS2Error::noBucketAvailable(257));
}

TEST_F(StyleTTS2SynthesisTest, AFailedLoadKeepsNothingAndFailsAgain) {
  publish();
  // A bundle whose archive does not load, listed with its true size and hash.
  hub.put("iteration_3/compiled/decoder_upsample_fp16.mlmodelc/model.pt", "not an archive");
  StyleTTS2ModelStore store(models, Units::cpuOnly);
  // On the second attempt the files are already on disk, and the load must fail in the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto loaded = store.loadIfNeeded();
    ASSERT_FALSE(loaded) << "attempt " << attempt;
    ASSERT_NE(loaded.error().engine(), nullptr);
    EXPECT_EQ(loaded.error().engine()->kind, StyleTTS2Error::Case::corruptedModel);
    EXPECT_EQ(loaded.error().engine()->a, "decoder_upsample_fp16.mlmodelc");
    // Models that did load are not kept after a failure, so the store is never left half filled.
    EXPECT_FALSE(store.textEncoder());
  }
}

TEST_F(StyleTTS2SynthesisTest, AModelWhoseDescriptionDoesNotFitFailsTheLoadNamingTheModelAndTheInput) {
  publish();
  // The duration predictor described with a style input half as wide as the one it is fed.
  const std::string bundle = "duration_predictor_fp16.mlmodelc";
  std::ifstream in(dir.path() / "src" / bundle / platform::ml::kDescriptionFileName, std::ios::binary);
  auto description = platform::ml::ModelDescription::fromJson(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(description);
  for (auto& input : description->functions.at(description->defaultFunction).inputs) {
    // The synthesizer feeds this input 128 values.
    if (input.name == "s") input.shape = {1, 64};
  }
  // Only the description is replaced; the weights stay valid. The mismatch therefore has to be
  // found while loading, before any prediction.
  hub.put("iteration_3/compiled/" + bundle + "/" + platform::ml::kDescriptionFileName, description->toJson());
  StyleTTS2ModelStore store(models, Units::cpuOnly);
  auto loaded = store.loadIfNeeded();
  ASSERT_FALSE(loaded);
  ASSERT_NE(loaded.error().engine(), nullptr);
  EXPECT_EQ(loaded.error().engine()->kind, StyleTTS2Error::Case::corruptedModel);
  EXPECT_EQ(loaded.error().engine()->a, bundle);
  EXPECT_NE(loaded.error().engine()->b.find("Model duration_predictor_fp16: input s needs size 128 at dimension 1"),
            std::string::npos)
      << loaded.error().engine()->b;
  EXPECT_FALSE(store.durationPredictor());
}

TEST_F(StyleTTS2SynthesisTest, TokensAreExpandedToFramesShiftedByOneAndTrimmed) {
  testing::StyleTTS2StandInOptions options;
  options.durations[3] = 2;
  options.durations[5] = 3;
  options.durations[7] = 0;  // strongly negative logits: still one frame
  publish(options);
  StyleTTS2Synthesizer synthesizer(loadedStore());
  auto samples = synthesizer.synthesize({0, 3, 5, 7}, mel(4), 4, 1, 0.3f, 0.7f);
  ASSERT_TRUE(samples) << failure(samples);
  EXPECT_TRUE(logs->contains("StyleTTS2 alignment: 4 tokens \u2192 7 frames"));
  // 7 frames of 300 samples, less the 50 trimmed from the end.
  ASSERT_EQ(samples->size(), 7u * 300 - 50);
  // Row 0 of the aligned text features, each frame twice: 0 3 3 5 5 5 7 moved one frame right.
  const std::vector<float> expected = {0, 0, 0, 0, 3, 3, 3, 3, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(std::vector<float>(samples->begin(), samples->begin() + 14), expected);
  EXPECT_GT(synthesizer.predictionSeconds(), 0);
}

TEST_F(StyleTTS2SynthesisTest, TheLastFiftySamplesAreDropped) {
  // One token makes one frame. With 50 samples nothing is left, which is an empty success and not
  // an error; with 51 a single sample remains.
  for (const auto& [perFrame, kept] : std::vector<std::pair<int, std::size_t>>{{50, 0}, {51, 1}}) {
    testing::StyleTTS2StandInOptions options;
    options.samplesPerFrame = perFrame;
    publish(options);
    StyleTTS2Synthesizer synthesizer(loadedStore());
    auto samples = synthesizer.synthesize({1}, mel(1), 1, 1, 0.3f, 0.7f);
    ASSERT_TRUE(samples) << failure(samples);
    EXPECT_EQ(samples->size(), kept) << perFrame;
  }
}

TEST_F(StyleTTS2SynthesisTest, TheSeedDecidesTheNoiseAndTheWeightsDecideItsShare) {
  publish();
  StyleTTS2Synthesizer synthesizer(loadedStore());
  // On a failure the lambda records it and returns an empty vector, so the runs that follow still
  // execute.
  auto run = [&](uint64_t seed, float alpha, float beta) {
    auto samples = synthesizer.synthesize(ids(5), mel(3), 3, seed, alpha, beta);
    EXPECT_TRUE(samples) << failure(samples);
    return samples ? *samples : std::vector<float>();
  };
  const auto first = run(42, 0.3f, 0.7f);
  // Two empty results would compare equal, so the comparisons below need a non-empty one.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(run(42, 0.3f, 0.7f), first);
  EXPECT_NE(run(43, 0.3f, 0.7f), first);
  // Seed 0 stands for this fixed seed all the way through synthesis.
  EXPECT_EQ(run(0, 0.3f, 0.7f), run(0xDEADBEEFCAFEBABEull, 0.3f, 0.7f));
  // The reference style alone leaves no room for the noise; the predicted one alone does.
  EXPECT_EQ(run(1, 0, 0), run(2, 0, 0));
  EXPECT_NE(run(1, 1, 1), run(2, 1, 1));
}

TEST_F(StyleTTS2SynthesisTest, LengthClassesPickTheirBucketBeforeAnyModelRuns) {
  publish();
  StyleTTS2Synthesizer synthesizer(loadedStore());
  // The counts sit at the edges of the classes: 57 is the last one for the default models, marked
  // by a null name, 58 and 65 are the first of their buckets, and 256 is the largest that fits.
  const std::pair<int, const char*> cases[] = {{57, nullptr}, {58, "bert_fp16_t64.mlmodelc"},
                                               {65, "bert_fp16_t128.mlmodelc"}, {256, "bert_fp16_t256.mlmodelc"}};
  for (const auto& [count, bundle] : cases) {
    auto samples = synthesizer.synthesize(ids(count), mel(2), 2, 7, 0.3f, 0.7f);
    ASSERT_TRUE(samples) << count << ": " << failure(samples);
    // Padding up to the bucket size must add no frames: 58 tokens run in the 64 bucket and still
    // give 58 * 300 - 50 = 17350 samples.
    EXPECT_EQ(samples->size(), static_cast<std::size_t>(count) * 300 - 50);
    if (bundle) { EXPECT_TRUE(fetched(bundle)) << count; }
  }
  const auto before = hub.requestCount();
  auto tooLong = synthesizer.synthesize(ids(257), mel(2), 2, 7, 0.3f, 0.7f);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().localizedDescription(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
  // A count that no bucket holds is refused without a single request.
  EXPECT_EQ(hub.requestCount(), before);
}

TEST_F(StyleTTS2SynthesisTest, MalformedShapesEndTheCallWithAnError) {
  {
    testing::StyleTTS2StandInOptions options;
    options.shortBertColumns = true;
    publish(options);
    StyleTTS2Synthesizer synthesizer(loadedStore());
    // 58 tokens are padded to 64, so BERT features one column short come back with 63.
    auto result = synthesizer.synthesize(ids(58), mel(2), 2, 1, 0.3f, 0.7f);
    ASSERT_FALSE(result);
    EXPECT_EQ(*result.error().engine(), StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 64]", "[1, 4, 63]"));
  }
  {
    testing::StyleTTS2StandInOptions options;
    options.flatLogits = true;
    publish(options);
    StyleTTS2Synthesizer synthesizer(loadedStore());
    auto result = synthesizer.synthesize(ids(3), mel(2), 2, 1, 0.3f, 0.7f);
    ASSERT_FALSE(result);
    // The shape [3, 3] is three tokens by three logits with the batch axis missing.
    EXPECT_EQ(*result.error().engine(), StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[3, 3]"));

    // No ids, or a mel that is not 80 rows of T frames, never reach a model.
    EXPECT_EQ(failure(synthesizer.synthesize({}, mel(2), 2, 1, 0.3f, 0.7f)),
              "StyleTTS2 tokens tensor shape mismatch: expected [1, N] with N >= 1, got [1, 0]");
    // mel(2) holds 80 * 2 = 160 values, while three frames need 240.
    EXPECT_EQ(failure(synthesizer.synthesize(ids(3), mel(2), 3, 1, 0.3f, 0.7f)),
              "StyleTTS2 ref_encoder.mel tensor shape mismatch: expected [1, 1, 80, 3], got 160 values");
    // Zero frames agree with zero values, yet an empty mel is refused all the same.
    EXPECT_EQ(failure(synthesizer.synthesize(ids(3), {}, 0, 1, 0.3f, 0.7f)),
              "StyleTTS2 ref_encoder.mel tensor shape mismatch: expected [1, 1, 80, 0], got 0 values");
  }
  // The files of the last publish are already in the models folder, but the synthesizer does not
  // load a store by itself, so the call still fails.
  StyleTTS2Synthesizer unloaded(std::make_shared<StyleTTS2ModelStore>(models, Units::cpuOnly));
  EXPECT_EQ(failure(unloaded.synthesize(ids(3), mel(2), 2, 1, 0.3f, 0.7f)),
            "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

}  // namespace
}  // namespace vantrel
