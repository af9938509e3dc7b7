/*
 * Exercises SortformerModels against tiny scripted models that are built in a temporary folder,
 * loaded through the platform and wrapped by make. The scripted outputs are sums and echoes of the
 * inputs, so a test can tell from the result what runMainModel really placed in its reused arrays.
 * Other tests cover the sizes stored in model metadata, the choice of compute units by memory, and
 * the hub download path, where a substitute loader function takes the place of the network.
 */
#include "vantrel/diarization/sortformer/sortformer_models.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

// The main model's interface at the default sizes; the outputs report what the inputs held:
// embedding 0 = the chunk's sum, 1 = the FIFO's, 2 = the cache's; the chunk length is echoed.
fs::path mainModel(const fs::path& folder, const std::string& suffix, std::map<std::string, std::string> metadata = {}) {
  TinyModelBuilder builder;
  // The raw string is cut at each output name to splice in the suffix, so the script's dictionary
  // keys and the names in the description below must change together.
  builder.define(R"(
def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor, spkcache_lengths: Tensor, fifo: Tensor, fifo_lengths: Tensor) -> Dict[str, Tensor]:
    embs = torch.zeros(1, 14, 512)
    embs[0, 0, 0] = chunk.sum()
    embs[0, 0, 1] = fifo.sum()
    embs[0, 0, 2] = spkcache.sum()
    preds = torch.zeros(1, 242, 4) + fifo_lengths.float() * 0.001 + spkcache_lengths.float() * 0.1
    return {"speaker_preds)" + suffix + R"(": preds, "chunk_pre_encoder_embs)" + suffix + R"(": embs, "chunk_pre_encoder_lengths)" + suffix + R"(": chunk_lengths * 1}
)");
  // The shapes repeat the default configuration: 112 mel frames are 8 times the 14 output frames
  // (1 left, 6 core, 7 right), and 242 prediction rows are 188 cache + 40 FIFO + 14 chunk.
  auto description = TinyModelBuilder::single(
      {TinyModelBuilder::array("chunk", {1, 112, 128}), TinyModelBuilder::array("chunk_lengths", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("spkcache", {1, 188, 512}),
       TinyModelBuilder::array("spkcache_lengths", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("fifo", {1, 40, 512}), TinyModelBuilder::array("fifo_lengths", {1}, MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array("speaker_preds" + suffix, {1, 242, 4}),
       TinyModelBuilder::array("chunk_pre_encoder_embs" + suffix, {1, 14, 512}),
       TinyModelBuilder::array("chunk_pre_encoder_lengths" + suffix, {1}, MLMultiArrayDataType::int32)});
  // Metadata travels with the saved model here, which is where the embeddedConfig member finds it
  // after loading.
  description.creatorDefined = std::move(metadata);
  builder.description(description);
  return builder.save(folder);
}

// Throws instead of asserting, because a gtest ASSERT cannot be used in a function that returns a
// value. The exception fails the calling test with the load error's text.
std::shared_ptr<platform::ml::MLModel> loaded(const fs::path& folder) {
  auto model = platform::ml::MLModel::load(folder);
  if (!model) throw std::runtime_error(model.error().description);
  return *model;
}

TEST(SortformerModelsTest, InputsAreRefilledAndOutputsReadUnderEitherName) {
  platform::testing::TemporaryDirectory dir;
  for (const std::string suffix : {"", "_out"}) {
    // The suffix is also part of the folder name, so the passes do not write to the same bundle.
    auto models = SortformerModels::make(SortformerConfig::defaultConfig(), loaded(mainModel(dir.path() / ("M" + suffix + ".mlmodelc"), suffix)), 0.5);
    ASSERT_TRUE(models) << models.error().localizedDescription();
    EXPECT_EQ(models->chunkArray->shape(), (std::vector<std::int64_t>{1, 112, 128}));
    EXPECT_EQ(models->spkcacheArray->shape(), (std::vector<std::int64_t>{1, 188, 512}));
    EXPECT_EQ(models->fifoArray->shape(), (std::vector<std::int64_t>{1, 40, 512}));
    // Arguments come in pairs of values and length: chunk, speaker cache, then FIFO. This run
    // fills the whole chunk and 3 FIFO rows, leaving non-zero data in the shared arrays for the
    // next run to overwrite.
    auto full = models->runMainModel(std::vector<float>(112 * 128, 1.0f), 112, {}, 0, std::vector<float>(3 * 512, 1.0f), 3);
    ASSERT_TRUE(full) << full.error().localizedDescription();
    EXPECT_FLOAT_EQ(full->chunkEmbeddings[0], 112.0f * 128);
    EXPECT_FLOAT_EQ(full->chunkEmbeddings[1], 3.0f * 512);
    EXPECT_EQ(full->chunkLength, 112);
    // A shorter first chunk leaves the rest of the array zero.
    auto first = models->runMainModel(std::vector<float>(104 * 128, 1.0f), 104, {}, 0, {}, 0);
    ASSERT_TRUE(first);
    // Leftovers from the full run would show here: the chunk sum must be 104 * 128 = 13312, not
    // 14336, and the FIFO sum must fall from 1536 to 0.
    EXPECT_FLOAT_EQ(first->chunkEmbeddings[0], 104.0f * 128);
    EXPECT_FLOAT_EQ(first->chunkEmbeddings[1], 0.0f);
    EXPECT_FLOAT_EQ(first->chunkEmbeddings[2], 0.0f);
    EXPECT_EQ(first->chunkLength, 104);
    EXPECT_EQ(first->predictions.size(), 242u * 4);
  }
}

TEST(SortformerModelsTest, MissingOutputsAndMismatchedInputs) {
  platform::testing::TemporaryDirectory dir;
  // Unknown output names do not stop make, which checks the inputs; they surface only as an error
  // from the first run.
  auto models = SortformerModels::make(SortformerConfig::defaultConfig(), loaded(mainModel(dir.path() / "Odd.mlmodelc", "_x")), 0);
  ASSERT_TRUE(models);
  auto run = models->runMainModel({}, 0, {}, 0, {}, 0);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().localizedDescription(), "Inference failed: Missing speaker_preds or speaker_preds_out");

  // The high-context sizes do not fit a model exported for the fast ones.
  auto wrong = SortformerModels::make(SortformerConfig::highContextV2_1(), models->mainModel, 0);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().localizedDescription().find("input chunk needs size 3048"), std::string::npos);
}

TEST(SortformerModelsTest, EmbeddedSizesFromMetadata) {
  // Values are whole-number strings: a leading plus or minus is accepted, a decimal point is not.
  // Range is not checked, so -3 comes through as it is, and a single absent key empties the entire
  // result.
  std::map<std::string, std::string> metadata = {{"chunk_len", "+6"}, {"chunk_left_context", "1"},
                                                 {"chunk_right_context", "7"}, {"fifo_len", "40"},
                                                 {"spkcache_len", "188"}};
  auto sizes = SortformerModels::embeddedConfig(metadata);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(*sizes, (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
  metadata["chunk_len"] = "6.0";
  EXPECT_FALSE(SortformerModels::embeddedConfig(metadata));
  metadata["chunk_len"] = "-3";
  EXPECT_EQ(SortformerModels::embeddedConfig(metadata)->chunkLen, -3);
  metadata.erase("fifo_len");
  EXPECT_FALSE(SortformerModels::embeddedConfig(metadata));

  platform::testing::TemporaryDirectory dir;
  // Puts back the key erased above and replaces the -3, so that the saved model carries a complete
  // set of sizes.
  metadata["fifo_len"] = "40";
  metadata["chunk_len"] = "6";
  auto models = SortformerModels::make(SortformerConfig::defaultConfig(), loaded(mainModel(dir.path() / "Meta.mlmodelc", "", metadata)), 0);
  ASSERT_TRUE(models);
  ASSERT_TRUE(models->embeddedConfig());
  EXPECT_EQ(models->embeddedConfig()->spkcacheLen, 188);
}

TEST(SortformerModelsTest, ComputeUnitsForLargeHeads) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  using platform::ml::MLComputeUnits;
  // The limit is 8 GB and the comparison uses the unrounded value: 7.99 falls below it and gets
  // the CPU only, although the warning prints it as 8.0GB.
  EXPECT_EQ(SortformerModels::defaultComputeUnits(SortformerConfig::highContextV2_1(), 7.99), MLComputeUnits::cpuOnly);
  bool warned = false;
  for (const auto& m : sink->messages()) warned |= m.find("Loading large fp16 highContextV2_1 head on a 8.0GB device") != std::string::npos;
  EXPECT_TRUE(warned);
  // Cleared so that the final emptiness check covers only the cases that must not warn: memory
  // exactly at the limit, palettized precision, and the smaller fast preset.
  sink->clear();
  EXPECT_EQ(SortformerModels::defaultComputeUnits(SortformerConfig::highContextV2_1(), 8.0), MLComputeUnits::all);
  auto palettized = SortformerConfig::highContextV2_1();
  palettized.precision = ModelNames::Sortformer::ModelPrecision::palettized;
  EXPECT_EQ(SortformerModels::defaultComputeUnits(palettized, 4.0), MLComputeUnits::all);
  EXPECT_EQ(SortformerModels::defaultComputeUnits(SortformerConfig::fastV2_1(), 4.0), MLComputeUnits::all);
  EXPECT_TRUE(sink->messages().empty());
}

TEST(SortformerModelsTest, HubLoading) {
  platform::testing::TemporaryDirectory dir;
  // The sizes match the ones used above, but no model variant is named. The expected text blames
  // the configuration, not a download.
  auto unsupported = SortformerModels::loadFromHuggingFace(SortformerConfig::make(std::nullopt, ModelNames::Sortformer::ModelPrecision::fp16, 6, 1, 7, 40, 188, 31, 3), dir.path());
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().localizedDescription(), "Failed to load Sortformer model: Unsupported Sortformer configuration");

  const fs::path cache = dir.path() / Repo(Repo::sortformer).folderName();
  fs::create_directories(cache);
  // A marker file that shows later whether the cache folder was left alone or deleted.
  std::ofstream(cache / "keep") << "x";
  std::vector<std::string> bundles;
  // Stands in for the hub loader: it records the requested bundle, checks that the variant names
  // the same bundle, and always fails, which drives the retry logic.
  auto failing = [&](Repo, const std::vector<std::string>& names, const fs::path&, platform::ml::MLComputeUnits,
                     const std::optional<std::string>& variant, const ProgressHandler&,
                     const platform::CancellationToken&) -> ModelHub::HubResult<ModelHub::LoadedModels> {
    bundles.push_back(names.front());
    EXPECT_EQ(variant, names.front());
    return platform::fail(HubError(DownloadError::invalidResponse()));
  };
  // Offline, a failure is final: one attempt, and the cache survives, since it could not be
  // downloaded again.
  ModelHub::setOfflineMode(true);
  EXPECT_FALSE(SortformerModels::loadFromHuggingFace(SortformerConfig::defaultConfig(), dir.path(), std::nullopt, {}, {}, failing));
  // The flag is static and outlives this call, so it must be reset. The check before it is an
  // EXPECT, which lets the test go on to this line even when it fails.
  ModelHub::setOfflineMode(false);
  EXPECT_EQ(bundles, std::vector<std::string>{"v3/fp16/Sortformer_v2.1.mlmodelc"});
  EXPECT_TRUE(fs::exists(cache / "keep"));
  EXPECT_FALSE(SortformerModels::loadFromHuggingFace(SortformerConfig::defaultConfig(), dir.path(), std::nullopt, {}, {}, failing));
  // Online, the loader is called twice, taking the total from 1 to 3, and the cache folder is gone
  // afterwards.
  EXPECT_EQ(bundles.size(), 3u);
  EXPECT_FALSE(fs::exists(cache));

  auto empty = [&](Repo, const std::vector<std::string>&, const fs::path&, platform::ml::MLComputeUnits,
                   const std::optional<std::string>&, const ProgressHandler&,
                   const platform::CancellationToken&) -> ModelHub::HubResult<ModelHub::LoadedModels> {
    // Success with no models in it is a separate case from a failed download and must still become
    // an error.
    return ModelHub::LoadedModels{};
  };
  auto none = SortformerModels::loadFromHuggingFace(SortformerConfig::defaultConfig(), dir.path(), std::nullopt, {}, {}, empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().localizedDescription(), "Failed to load Sortformer model: Failed to load Sortformer models from HuggingFace");
}

}  // namespace
}  // namespace vantrel
