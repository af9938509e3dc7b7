/*
 * Checks how a pair of models is accepted and how it is fetched. The validation tests pass models
 * whose descriptions are wrong in one place at a time and look for the matching message. The
 * download tests replace the hub with lambdas that count or record requests, so cache clearing,
 * the retry and offline mode can be observed on real folders without a network. The offline switch
 * and the CI variable are process-wide, so they are put back after use.
 */
#include "vantrel/diarization/chunked/diarizer_models.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/chunked/tests/chunked_stand_ins.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::TinyModelBuilder;

// A model that only carries a description; what it computes does not matter here.
std::shared_ptr<platform::ml::MLModel> described(const fs::path& folder, std::vector<platform::ml::MLFeatureDescription> inputs,
                                                 std::vector<platform::ml::MLFeatureDescription> outputs) {
  TinyModelBuilder builder;
  std::string arguments;
  // Gives forward one parameter per described input, under the same name: a single input called
  // audio yields "def forward(self, audio: Tensor) -> Tensor".
  for (const auto& input : inputs) arguments += ", " + input.name + ": Tensor";
  builder.define("def forward(self" + arguments + ") -> Tensor:\n    return torch.zeros(1)\n");
  // The vectors are moved from here, so this has to follow the loop that reads the input names.
  builder.description(TinyModelBuilder::single(std::move(inputs), std::move(outputs)));
  return testing::loadStandIn(builder.save(folder));
}

class DiarizerModelsTest : public ::testing::Test {
 protected:
  // Offline mode is a static switch on ModelHub. Resetting it here also covers a test that stops
  // early at a failed ASSERT, which would otherwise leave later tests offline.
  void TearDown() override { ModelHub::setOfflineMode(false); }
  // Substring search, so a test can name the fixed part of a message and ignore the error text
  // that follows it.
  bool logged(const std::string& text) const {
    for (const auto& message : sink->messages()) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }
  platform::testing::TemporaryDirectory dir;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST_F(DiarizerModelsTest, DescriptionsMustFitTheFedShapes) {
  auto segmentation = testing::voiceSegmentation(dir.path() / "Seg.mlmodelc");
  auto embedding = testing::voiceEmbedding(dir.path() / "Emb.mlmodelc");
  auto fine = DiarizerModels::make(segmentation, embedding, 1.5);
  ASSERT_TRUE(fine) << fine.error().localizedDescription();
  // The frame count is read from the segmentation model's description. The mask of the embedding
  // model is measured against it below.
  EXPECT_EQ(fine->segmentationFrames, 589);

  auto audio = TinyModelBuilder::array("audio", {1, 1, 80000});
  audio.constraintType = platform::ml::ShapeConstraintType::enumerated;
  // Both enumerated shapes have 80000 in the last dimension, so the set of admitted sizes printed
  // in the message has one member. The choice of 1 or 2 in the first dimension plays no part in
  // the failure.
  audio.enumeratedShapes = {{1, 1, 80000}, {2, 1, 80000}};
  auto wrongAudio = DiarizerModels::make(
      described(dir.path() / "A.mlmodelc", {audio}, {TinyModelBuilder::array("segments", {1, 589, 7})}), embedding);
  ASSERT_FALSE(wrongAudio);
  EXPECT_EQ(wrongAudio.error().localizedDescription(),
            "Processing failed: Model Segmentation: input audio needs size 160000 at dimension 2, but its "
            "description admits {80000}");

  auto flexibleFrames = DiarizerModels::make(
      described(dir.path() / "B.mlmodelc", {TinyModelBuilder::array("audio", {1, 1, 160000})},
                {TinyModelBuilder::array("segments", {1, -1, 7})}),
      embedding);
  // An output dimension of -1 is flexible, and a frame count cannot be taken from it.
  ASSERT_FALSE(flexibleFrames);
  EXPECT_NE(flexibleFrames.error().localizedDescription().find("\"segments\" must have the fixed shape"), std::string::npos);

  auto shortMask = DiarizerModels::make(
      segmentation, described(dir.path() / "C.mlmodelc",
                              {TinyModelBuilder::array("waveform", {3, 160000}), TinyModelBuilder::array("mask", {3, 100})},
                              {TinyModelBuilder::array("embedding", {3, 256})}));
  // The waveform fits, so the mask is what fails: it offers 100 frames where the segmentation
  // model yields 589.
  ASSERT_FALSE(shortMask);
  EXPECT_NE(shortMask.error().localizedDescription().find("Model Embedding: input mask needs size 589 at dimension 1"), std::string::npos);

  auto smallOutput = DiarizerModels::make(
      segmentation, described(dir.path() / "D.mlmodelc",
                              {TinyModelBuilder::array("waveform", {3, 160000}), TinyModelBuilder::array("mask", {3, 589})},
                              {TinyModelBuilder::array("embedding", {1, 128})}));
  // Both inputs fit this time. The output holds 1 * 128 = 128 values, too few for one embedding of
  // 256.
  ASSERT_FALSE(smallOutput);
  EXPECT_NE(smallOutput.error().localizedDescription().find("fewer than 256 values"), std::string::npos);
}

TEST_F(DiarizerModelsTest, CiEnvironmentLeavesTheGpuOut) {
  const char* saved = std::getenv("CI");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv or
  // unsetenv has changed the variable. After this, saved serves just to tell whether CI was set at
  // all.
  const std::string previous = saved ? saved : "";
  setenv("CI", "1", 1);
  EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  unsetenv("CI");
  EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::ml::MLComputeUnits::all);
  EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
  // If CI was not set at the start, the unsetenv above has already restored that state.
  if (saved) setenv("CI", previous.c_str(), 1);
}

TEST_F(DiarizerModelsTest, OnlyTheCacheFolderItselfIsReadAndCleared) {
  // A sibling named like the cache must survive a failed load of another folder.
  const fs::path sibling = dir.path() / "speaker-diarization";
  fs::create_directories(sibling);
  std::ofstream(sibling / "keep.txt") << "mine";
  int requests = 0;
  // Stands in for the hub: counts the request and fails, without touching the disk. Any folder
  // that disappears was therefore removed by downloadIfNeeded itself.
  auto hub = [&](Repo, const std::vector<std::string>&, const fs::path&, platform::ml::MLComputeUnits,
                 const std::optional<std::string>&, const ProgressHandler&,
                 const platform::CancellationToken&) -> ModelHub::HubResult<ModelHub::LoadedModels> {
    ++requests;
    return platform::fail(HubError(DownloadError::invalidResponse()));
  };
  // The folder name is checked before the hub is asked, hence zero requests. Without that check,
  // clearing the cache could hit the sibling, because the hub is given the parent folder.
  auto refused = DiarizerModels::downloadIfNeeded(dir.path() / "my-diarizer", std::nullopt, {}, {}, hub);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().localizedDescription().find("must be named \"speaker-diarization\""), std::string::npos);
  EXPECT_EQ(requests, 0);
  EXPECT_TRUE(fs::exists(sibling / "keep.txt"));

  // The cache folder itself: the first failure clears it and the load is tried once more.
  const fs::path cache = dir.path() / "models" / "speaker-diarization";
  fs::create_directories(cache);
  std::ofstream(cache / "stale.bin") << "x";
  std::vector<fs::path> bases;
  // Notes the base folder and passes the call on to hub, so the number of entries is also the
  // number of attempts.
  auto recording = [&](Repo repo, const std::vector<std::string>& names, const fs::path& base,
                       platform::ml::MLComputeUnits units, const std::optional<std::string>& variant,
                       const ProgressHandler& progress, const platform::CancellationToken& token) {
    bases.push_back(base);
    return hub(repo, names, base, units, variant, progress, token);
  };
  auto retried = DiarizerModels::downloadIfNeeded(cache, std::nullopt, {}, {}, recording);
  ASSERT_FALSE(retried);
  // The hub receives the parent of the cache folder. Two equal entries are the first attempt and
  // the single retry.
  EXPECT_EQ(bases, (std::vector<fs::path>{dir.path() / "models", dir.path() / "models"}));
  // Stays absent after the retry as well, because the fake hub never writes anything.
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(fs::exists(sibling / "keep.txt"));
  EXPECT_TRUE(logged("First load failed: "));
  EXPECT_TRUE(logged("Deleting cache and re-downloading\u2026"));

  // Offline: no retry and nothing deleted.
  fs::create_directories(cache);
  ModelHub::setOfflineMode(true);
  // Drops the two entries of the online case, so that the size below counts the offline attempt
  // alone.
  bases.clear();
  EXPECT_FALSE(DiarizerModels::downloadIfNeeded(cache, std::nullopt, {}, {}, recording));
  EXPECT_EQ(bases.size(), 1u);
  EXPECT_TRUE(fs::exists(cache));
  EXPECT_TRUE(logged("Offline mode: load failed and re-download blocked. "));
}

TEST_F(DiarizerModelsTest, HubAnswerWithoutBothModelsIsADownloadFailure) {
  auto segmentation = testing::voiceSegmentation(dir.path() / "Seg.mlmodelc");
  auto hub = [&](Repo, const std::vector<std::string>& names, const fs::path&, platform::ml::MLComputeUnits,
                 const std::optional<std::string>&, const ProgressHandler&,
                 const platform::CancellationToken&) -> ModelHub::HubResult<ModelHub::LoadedModels> {
    EXPECT_EQ(names, (std::vector<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
    // The hub reports success but leaves out the embedding model. The folder name is the required
    // one, so the request gets this far and the failure comes from the missing entry.
    return ModelHub::LoadedModels{{"pyannote_segmentation.mlmodelc", segmentation}};
  };
  auto result = DiarizerModels::downloadIfNeeded(dir.path() / "speaker-diarization", std::nullopt, {}, {}, hub);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().localizedDescription(), "Failed to download required models.");
}

}  // namespace
}  // namespace vantrel
