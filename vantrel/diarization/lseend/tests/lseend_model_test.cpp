#include "vantrel/diarization/lseend/lseend_model.h"

#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/lseend/tests/lseend_stand_ins.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Holds the same values as kCamel, so the two decoded structs must be equal; the extra key has to
// be ignored.
const char* kSnake = R"({"chunk_size": 10, "frame_duration_seconds": 0.1, "max_speakers": 4, "sample_rate": 8000,
  "max_nspks": 5, "hop_length": 80, "win_length": 400, "n_mels": 23, "context_size": 7, "subsampling": 10,
  "conv_delay": 9, "n_units": 256, "n_heads": 4, "enc_n_layers": 4, "dec_n_layers": 2, "conv_kernel_size": 15,
  "unknown_key": "tolerated"})";
const char* kCamel = R"({"chunkSize": 10, "frameDurationSeconds": 0.1, "maxSpeakers": 4, "sampleRate": 8000,
  "maxNspks": 5, "hopLength": 80, "winLength": 400, "nMels": 23, "contextSize": 7, "subsampling": 10,
  "convDelay": 9, "nUnits": 256, "nHeads": 4, "encNLayers": 4, "decNLayers": 2, "convKernelSize": 15})";

TEST(LSEENDModelTest, MetadataDecodesEitherKeyStyle) {
  auto snake = LSEENDMetadata::decode(kSnake);
  auto camel = LSEENDMetadata::decode(kCamel);
  ASSERT_TRUE(snake) << snake.error().message;
  ASSERT_TRUE(camel);
  EXPECT_EQ(*snake, *camel);
  // The window of 400 is rounded up to the power of two 512, and 256 units over 4 heads leave 64
  // per head.
  EXPECT_EQ(snake->nFFT(), 512);
  EXPECT_EQ(snake->headSize(), 64);
  EXPECT_EQ(snake->inputFramesPerStep(), 105);
  EXPECT_EQ(LSEENDInput::stateShapes(*snake)[0], (std::vector<std::int64_t>{4, 1, 4, 64, 64}));
  auto again = LSEENDMetadata::decode(snake->encode());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *snake);
  // A window that already is a power of two keeps its size and one sample more doubles it: 512
  // stays 512, 513 gives 1024.
  for (auto [win, fft] : {std::pair{400, 512}, {512, 512}, {1, 1}, {513, 1024}}) {
    LSEENDMetadata m;
    m.winLength = win;
    EXPECT_EQ(m.nFFT(), fft) << win;
  }
  std::string missing = kCamel;
  // The 13 characters cover key, value, comma and space, so the rest is still valid JSON and only
  // the missing key can make decoding fail.
  missing.replace(missing.find("\"nMels\": 23, "), 13, "");
  EXPECT_FALSE(LSEENDMetadata::decode(missing));
  std::string wrongType = kCamel;
  wrongType.replace(wrongType.find("\"nMels\": 23"), 11, "\"nMels\": \"x\"");
  EXPECT_FALSE(LSEENDMetadata::decode(wrongType));
}

TEST(LSEENDModelTest, LoadingNeedsTheConfigAndFetchesMissingBundles) {
  platform::testing::TemporaryDirectory dir;
  const auto m = testing::smallMetadata();
  auto bare = LSEENDModel::make(testing::lseendStandIn(dir.path() / "bare.mlmodelc", m, ""), platform::ml::MLComputeUnits::cpuOnly);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().localizedDescription(), "No `config` found in model metadata");

  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  const fs::path cache = dir.path() / "cache";
  const fs::path bundle = cache / "ls-eend/ami/optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc";
  int downloads = 0;
  // Reports success without writing anything, which leads load() to its check for the bundle after
  // the download.
  auto nothing = [&](Repo, const std::string& path, const fs::path& folder) -> ModelHub::HubResult<void> {
    ++downloads;
    EXPECT_EQ(path, "optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc");
    EXPECT_EQ(folder, cache / "ls-eend/ami");
    return {};
  };
  auto absent = LSEENDModel::load(ModelNames::LSEEND::Variant::ami, ModelNames::LSEEND::StepSize::step100ms, cache,
                                  platform::ml::MLComputeUnits::cpuOnly, nothing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().localizedDescription(), "HF download completed but mlmodelc missing at " + bundle.string() +
                                                       ". Expected HF path: optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc");
  EXPECT_TRUE(sink->contains("Models not found in cache at " + bundle.string() +
                             "; downloading optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc\u2026"));
  // Writes the bundle to the exact path that load() looks for, with m as its config, so that the
  // loaded metadata can be compared with m.
  auto fetch = [&](Repo, const std::string&, const fs::path&) -> ModelHub::HubResult<void> {
    ++downloads;
    testing::lseendStandIn(bundle, m, m.encode());
    return {};
  };
  auto loaded = LSEENDModel::load(ModelNames::LSEEND::Variant::ami, ModelNames::LSEEND::StepSize::step100ms, cache,
                                  platform::ml::MLComputeUnits::cpuOnly, fetch);
  ASSERT_TRUE(loaded) << loaded.error().localizedDescription();
  EXPECT_EQ((*loaded)->metadata(), m);
  // Cached now: no download.
  auto cached = LSEENDModel::load(ModelNames::LSEEND::Variant::ami, ModelNames::LSEEND::StepSize::step100ms, cache,
                                  platform::ml::MLComputeUnits::cpuOnly, nothing);
  ASSERT_TRUE(cached);
  // One call came from the empty download and one from fetch; a third would mean that the cached
  // bundle was not used.
  EXPECT_EQ(downloads, 2);
}

TEST(LSEENDModelTest, PredictSkipsWarmupFramesAndAdvancesTheState) {
  platform::testing::TemporaryDirectory dir;
  const auto m = testing::smallMetadata();
  auto model = testing::lseendModel(dir.path() / "m.mlmodelc", m);
  auto input = LSEENDInput::make(m);
  ASSERT_TRUE(input);
  const std::vector<float> features(static_cast<size_t>(m.inputFramesPerStep() * m.nMels), 0.5f);
  const std::vector<float> ones(5, 1.0f);
  // The last argument is the number of leading output frames to drop, here 2 of the 5 in a chunk.
  ASSERT_TRUE((*input)->update(features, ones, 2));
  auto probs = model->predict(**input);
  ASSERT_TRUE(probs) << probs.error().localizedDescription();
  // 5 - 2 = 3 frames remain, with 4 speakers each.
  EXPECT_EQ(probs->size(), 3u * 4);
  EXPECT_FLOAT_EQ(static_cast<float>((*input)->state()[1]->value(std::int64_t{0})), 1.0f);
  // With all 5 frames dropped the result is empty but not an error, and the state must still move
  // on from 1 to 2.
  ASSERT_TRUE((*input)->update(features, ones, 5));
  auto none = model->predict(**input);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FLOAT_EQ(static_cast<float>((*input)->state()[1]->value(std::int64_t{0})), 2.0f);
}

}  // namespace
}  // namespace vantrel
