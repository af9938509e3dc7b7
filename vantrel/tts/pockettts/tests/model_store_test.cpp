/*
 * Loads PocketTtsModelStore from small packs written to a temporary directory and checks which
 * models, keys and constants each placement leaves filled. Everything runs in offline mode, so a
 * pack must be complete on disk before loadIfNeeded is called. A capture sink collects the log,
 * which serves as evidence of what was loaded and how often.
 */
#include "vantrel/tts/pockettts/pocket_tts_model_store.h"

#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/pockettts/testing/test_pack.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Offline mode is set through a static call and outlives the fixture object, so TearDown has to
// switch it off again for later tests in the same process.
class ModelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ModelHub::setOfflineMode(true); }
  void TearDown() override { ModelHub::setOfflineMode(false); }
  // Compares whole messages, so the count separates a single load from a repeated one.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& message : sink->messages()) n += message == text;
    return n;
  }

  platform::testing::TemporaryDirectory dir;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  // Must stay below sink: members are initialised in declaration order, and this one is built from
  // it.
  platform::log::ScopedSink scoped{sink};
};

TEST_F(ModelStoreTest, GpuLoadSharesTheConditioningModelAndItsKeys) {
  testing::writeTestPack(dir.path(), {.bothStepVariants = true});
  PocketTtsModelStore store(PocketTtsLanguage::english, dir.path(), PocketTtsPrecision::int8,
                            PocketTtsModelPlacement::gpu);
  // Before loading, the request fails instead of triggering a load. The odd wording arises because
  // the error puts "Model" and "not found" around a full sentence.
  auto early = store.voiceData("alba");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().localizedDescription(), "Model PocketTTS repository not loaded not found");
  EXPECT_FALSE(store.constants());

  ASSERT_TRUE(store.loadIfNeeded());
  EXPECT_TRUE(sink->contains("Loading PocketTTS CoreML models (language=english, precision=int8)..."));
  EXPECT_TRUE(sink->contains("Loaded flowlm_stepv2.mlmodelc (computeUnits=2)"));
  EXPECT_TRUE(sink->contains("Loaded mimi_decoder.mlmodelc (computeUnits=0)"));
  const auto contents = store.contents();
  // Both slots hold the same conditioning model in this placement, hence equal keys as well. The 6
  // is the layer count of English.
  EXPECT_EQ(contents.condStepModel, contents.condPrefillModel);
  EXPECT_EQ(contents.condLayerKeys, contents.condPrefillLayerKeys);
  EXPECT_EQ(contents.condLayerKeys->cacheKeys.size(), 6u);
  EXPECT_TRUE(contents.flowlmLayerKeys->transformerOut);
  EXPECT_EQ(contents.mimiDecoderKeysCache->audioOutput, "audio");
  EXPECT_TRUE(store.hasCondPrefill());

  // The sink is emptied first so that any message found afterwards must come from the second call.
  sink->clear();
  ASSERT_TRUE(store.loadIfNeeded());
  EXPECT_TRUE(sink->messages().empty()) << "a second load neither downloads nor logs";

  ASSERT_TRUE(store.voiceData("alba"));
  ASSERT_TRUE(store.voiceData("alba"));
  EXPECT_EQ(count("Loaded PocketTTS voice 'alba' from safetensors (6 layers, seq=2)"), 1) << "read once, then cached";
  auto missing = store.mimiEncoder();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().localizedDescription(),
            "Model Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first. not found");
}

TEST_F(ModelStoreTest, StatePlacementLoadsBothFunctionsAndTheDecoderOnly) {
  const auto root = testing::writeTestPack(dir.path());
  // The state model is added before loading, since offline mode leaves no way to fetch it.
  testing::writeStateModel(root / "pocket_state.mlmodelc");
  PocketTtsModelStore store(PocketTtsLanguage::english, dir.path(), PocketTtsPrecision::fp16,
                            PocketTtsModelPlacement::aneState);
  auto loaded = store.loadIfNeeded();
  ASSERT_TRUE(loaded) << loaded.error().localizedDescription();
  const auto contents = store.contents();
  ASSERT_TRUE(contents.stateModelsStore);
  EXPECT_EQ(contents.stateModelsStore->prefill->functionName(), "prefill");
  EXPECT_EQ(contents.stateModelsStore->generate->functionName(), "generate");
  EXPECT_TRUE(contents.mimiDecoderModel);
  // The separate step and flow models and all layer keys stay empty; prefill and generate come
  // from the one state model.
  EXPECT_FALSE(contents.condStepModel || contents.flowlmStepModel || contents.flowDecoderModel);
  EXPECT_FALSE(contents.condLayerKeys || contents.condPrefillLayerKeys || contents.flowlmLayerKeys);
  EXPECT_TRUE(contents.constantsBundle);
  EXPECT_TRUE(sink->contains("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)"));
}

}  // namespace
}  // namespace vantrel
