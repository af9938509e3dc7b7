#include "vantrel/diarization/sortformer/offline_sortformer_diarizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/chunked/tests/two_voices.h"
#include "vantrel/diarization/sortformer/sortformer_feature_loader.h"
#include "vantrel/diarization/sortformer/tests/offline_sortformer_stand_ins.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;

class OfflineSortformerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TemporaryDirectory();
    voice_ = new OfflineSortformerModels(testing::offlineModels(testing::offlineVoiceSortformer(dir_->path() / "voice.mlmodelc")));
    echo_ = new OfflineSortformerModels(testing::offlineModels(testing::offlineEchoSortformer(dir_->path() / "echo.mlmodelc")));
  }
  static void TearDownTestSuite() {
    delete voice_;
    delete echo_;
    delete dir_;
  }
  static std::shared_ptr<OfflineSortformerDiarizer> with(const OfflineSortformerModels& models,
                                                         OfflineSortformerConfig config = {}) {
    auto diarizer = std::make_shared<OfflineSortformerDiarizer>(config);
    diarizer->initialize(models);
    return diarizer;
  }
  static TemporaryDirectory* dir_;
  static OfflineSortformerModels* voice_;
  static OfflineSortformerModels* echo_;
};
TemporaryDirectory* OfflineSortformerTest::dir_ = nullptr;
OfflineSortformerModels* OfflineSortformerTest::voice_ = nullptr;
OfflineSortformerModels* OfflineSortformerTest::echo_ = nullptr;

TEST_F(OfflineSortformerTest, WindowsForTheRecordingLength) {
  struct Case {
    std::int64_t samples;
    std::int64_t overlap;
    const char* line;
    std::int64_t frames;
  };
  const Case cases[] = {
      {960000, 100, "Offline diarization: 3 window(s), 751 frames", 751},
      {16000, 100, "Offline diarization: 1 window(s), 13 frames", 13},
      // A window ending exactly at the last frame does not end the loop by itself.
      {491248, 100, "Offline diarization: 2 window(s), 384 frames", 384},
      {491247, 100, "Offline diarization: 1 window(s), 384 frames", 384},
      {960000, 0, "Offline diarization: 2 window(s), 751 frames", 751},
      {960000, -5, "Offline diarization: 2 window(s), 751 frames", 751},
      // An overlap of a whole window is one output frame of step: 118 windows for 40 s.
      {640000, 384, "Offline diarization: 118 window(s), 501 frames", 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto sink = std::make_shared<platform::log::CaptureSink>();
    platform::log::ScopedSink scoped(sink);
    auto d = with(*echo_, OfflineSortformerConfig::make(ModelNames::Sortformer::ModelPrecision::fp16, c.overlap));
    auto timeline = d->process(std::vector<float>(static_cast<size_t>(c.samples), 0.01f));
    ASSERT_TRUE(timeline) << timeline.error().localizedDescription();
    EXPECT_TRUE(sink->contains(c.line));
    EXPECT_EQ((*timeline)->numFinalizedFrames(), c.frames);
    EXPECT_EQ((*timeline)->numTentativeFrames(), 0);
  }
}

// The echo model gives, for window output frame i, bands 0-3 of the window's mel frame i; sums
// over the four columns do not depend on how the columns were mapped.
TEST_F(OfflineSortformerTest, SharedFramesAreAveragedOnlyWhenWindowsOverlap) {
  std::vector<float> audio(960000);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * (0.01f + static_cast<float>(i) * 1e-8f));
  SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
  auto melSum = [&](std::int64_t frame) {
    float sum = 0;
    for (std::int64_t c = 0; c < 4; ++c) sum += loader.featSeq()[static_cast<size_t>(frame * 128 + c)];
    return sum;
  };
  auto columnSum = [](const DiarizerTimeline& timeline, std::int64_t frame) {
    float sum = 0;
    for (std::int64_t c = 0; c < 4; ++c) sum += timeline.finalizedPrediction(c, frame);
    return sum;
  };
  auto overlapping = with(*echo_)->process(audio);
  auto abutting = with(*echo_, OfflineSortformerConfig::make(ModelNames::Sortformer::ModelPrecision::fp16, 0))->process(audio);
  ASSERT_TRUE(overlapping && abutting);
  // Before the overlap only the first window speaks.
  EXPECT_NEAR(columnSum(**overlapping, 100), melSum(100), 1e-3);
  // Output 300 is frame 300 of window 1 and frame 16 of window 2 (which starts at mel 2272).
  EXPECT_NEAR(columnSum(**overlapping, 300), (melSum(300) + melSum(2272 + 16)) / 2, 1e-3);
  // Without overlap window 2 starts at mel 3072, output 384, and nothing is averaged.
  EXPECT_NEAR(columnSum(**abutting, 300), melSum(300), 1e-3);
  EXPECT_NEAR(columnSum(**abutting, 384 + 16), melSum(3072 + 16), 1e-3);
}

TEST_F(OfflineSortformerTest, WindowInputIsTransposedWithAZeroTail) {
  auto& models = *echo_;
  std::vector<float> full(3072 * 128);
  for (std::int64_t t = 0; t < 3072; ++t) {
    for (std::int64_t m = 0; m < 128; ++m) full[static_cast<size_t>(t * 128 + m)] = static_cast<float>(t * 1000 + m);
  }
  auto whole = models.runMainModel(full, 3072);
  ASSERT_TRUE(whole);
  EXPECT_EQ(static_cast<const std::int32_t*>(models.melLengthArray->dataPointer())[0], 3072);
  // Frame t, column c echoes band c of frame t.
  EXPECT_EQ((*whole)[3071 * 4 + 2], 3071.0f * 1000 + 2);
  EXPECT_EQ((*whole)[5 * 4 + 3], 5003.0f);

  auto one = models.runMainModel(std::vector<float>(full.begin(), full.begin() + 128), 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(static_cast<const std::int32_t*>(models.melLengthArray->dataPointer())[0], 1);
  EXPECT_EQ((*one)[1], 1.0f);
  float rest = 0;
  for (size_t i = 4; i < one->size(); ++i) rest += std::abs((*one)[i]);
  EXPECT_EQ(rest, 0.0f);
}

TEST_F(OfflineSortformerTest, BestPermutationMapsWindowColumnsOntoRunningColumns) {
  struct Case {
    const char* name;
    std::vector<float> a;
    std::vector<float> b;
    std::int64_t n;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"silence keeps the identity", std::vector<float>(8, 0.0f), {1, 0, 0, 0, 0, 1, 0, 0}, 2, {0, 1, 2, 3}},
      {"swapped pair", {1, 0, 0, 0, 0, 1, 0, 0}, {0, 1, 0, 0, 1, 0, 0, 0}, 2, {1, 0, 2, 3}},
      // Window column 0 holds running 2, 1 holds 0, 2 holds 1: the inverse of the best order.
      {"three-cycle", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}, 3, {2, 0, 1, 3}},
      {"no shared frames", {1, 0, 0, 0}, {0, 1, 0, 0}, 0, {0, 1, 2, 3}},
      {"short input", {1, 0, 0, 0}, {0, 1, 0, 0}, 2, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(c.a, c.b, c.n, 4), c.expected);
  }
}

// Six turns of 10 s, low, high, high, low, low, high: the first window opens with the low voice,
// the second (from 22.72 s) with the high one, so the stand-in's columns swap between them.
TEST_F(OfflineSortformerTest, EachVoiceKeepsOneIdAcrossWindows) {
  using testing::kHighVoice;
  using testing::kLowVoice;
  const auto audio = testing::twoVoiceMeeting(dir_->path(), 6, 10.0, {kLowVoice, kHighVoice, kHighVoice, kLowVoice, kLowVoice, kHighVoice});
  ASSERT_EQ(audio.size(), 960000u);
  auto timeline = with(*voice_)->process(audio);
  ASSERT_TRUE(timeline) << timeline.error().localizedDescription();
  const bool lowTurn[] = {true, false, false, true, true, false};
  std::map<std::int64_t, float> inLow;
  std::map<std::int64_t, float> inHigh;
  for (const auto& [index, speaker] : (*timeline)->speakers()) {
    for (const auto& segment : speaker->finalizedSegments()) {
      const int turn = std::min(5, static_cast<int>((segment.startTime() + segment.endTime()) / 2 / 10.0f));
      (lowTurn[turn] ? inLow : inHigh)[index] += segment.duration();
    }
  }
  // Speaker 0 is the low voice in every window, speaker 1 the high one.
  EXPECT_GT(inLow[0], 6.0f);
  EXPECT_GT(inHigh[1], 6.0f);
  EXPECT_LT(inHigh[0], 0.15f * inLow[0]);
  EXPECT_LT(inLow[1], 0.15f * inHigh[1]);
}

TEST_F(OfflineSortformerTest, InputsAndFailures) {
  // Without a model every call fails first, whatever the input.
  OfflineSortformerDiarizer bare;
  EXPECT_FALSE(bare.isAvailable());
  auto none = bare.process(std::vector<float>{});
  ASSERT_FALSE(none);
  EXPECT_EQ(*none.error().sortformer(), SortformerError::of(SortformerError::Case::notInitialized));

  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  auto d = with(*echo_);
  EXPECT_TRUE(d->isAvailable());
  auto empty = d->process(std::vector<float>{});
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->numFrames(), 0);
  EXPECT_EQ((*empty)->config().numSpeakers, 4);
  EXPECT_FLOAT_EQ((*empty)->config().frameDurationSeconds, 0.08f);
  EXPECT_TRUE(sink->messages().empty());
  // Fewer samples than one hop still make one centred frame.
  auto tiny = d->process(std::vector<float>(10, 0.1f));
  ASSERT_TRUE(tiny);
  EXPECT_EQ((*tiny)->numFrames(), 1);
  // Another rate is converted: 1 s at 48 kHz is 13 output frames.
  auto converted = d->process(std::vector<float>(48000, 0.01f), 48000.0);
  ASSERT_TRUE(converted);
  EXPECT_EQ((*converted)->numFrames(), 13);

  // An export without the output the diarizer reads is refused when it loads.
  TemporaryDirectory dir;
  auto other = platform::ml::MLModel::load(testing::offlineEchoSortformer(dir.path() / "other.mlmodelc", "preds"));
  ASSERT_TRUE(other);
  auto refused = OfflineSortformerModels::make(OfflineSortformerConfig::defaultConfig(), *other, 0.1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().localizedDescription(),
            "Failed to load Sortformer model: Model SortformerOffline_v2.1 has no output speaker_preds");
}

TEST_F(OfflineSortformerTest, ModelLoading) {
  TemporaryDirectory dir;
  using platform::ml::MLComputeUnits;
  const auto compiled = testing::offlineEchoSortformer(dir.path() / "Offline.mlmodelc");
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  auto local = OfflineSortformerModels::load(OfflineSortformerConfig::defaultConfig(), compiled, MLComputeUnits::cpuOnly);
  ASSERT_TRUE(local) << local.error().localizedDescription();
  EXPECT_EQ(local->melArray->shape(), (std::vector<std::int64_t>{1, 128, 3072}));
  bool logged = false;
  for (const auto& m : sink->messages()) logged |= m.rfind("Loaded offline Sortformer model in ", 0) == 0 && m.find("s (computeUnits=0)") != std::string::npos;
  EXPECT_TRUE(logged);
  // Another extension, in whatever case, is compiled first: a bundle that is not a package fails there.
  fs::copy(compiled, dir.path() / "Offline.MLMODELC", fs::copy_options::recursive);
  auto upper = OfflineSortformerModels::load(OfflineSortformerConfig::defaultConfig(), dir.path() / "Offline.MLMODELC", MLComputeUnits::cpuOnly);
  auto direct = platform::ml::MLModel::compileModel(dir.path() / "Offline.MLMODELC");
  EXPECT_EQ(upper.hasValue(), direct.hasValue());

  // Hub: the precision picks the sub-folder; one retry after a failure that wipes the folder.
  for (auto precision : {ModelNames::Sortformer::ModelPrecision::fp16, ModelNames::Sortformer::ModelPrecision::palettized}) {
    std::vector<std::string> asked;
    int calls = 0;
    fs::create_directories(dir.path() / "cache" / "sortformer");
    auto hub = [&](Repo repo, const std::vector<std::string>& names, const fs::path& root, MLComputeUnits, const std::optional<std::string>& variant,
                   const ProgressHandler&, const platform::CancellationToken&) -> ModelHub::HubResult<ModelHub::LoadedModels> {
      EXPECT_EQ(repo, Repo::sortformer);
      EXPECT_EQ(root, dir.path() / "cache");
      EXPECT_EQ(variant, names.front());
      asked = names;
      if (calls++ == 0) return platform::fail(HubError(DownloadError::invalidResponse()));
      EXPECT_FALSE(fs::exists(dir.path() / "cache" / "sortformer"));
      return ModelHub::LoadedModels{{names.front(), *platform::ml::MLModel::load(compiled)}};
    };
    sink->clear();
    auto config = OfflineSortformerConfig::make(precision, 100);
    auto hubbed = OfflineSortformerModels::loadFromHuggingFace(config, dir.path() / "cache", MLComputeUnits::cpuOnly, {}, {}, hub);
    ASSERT_TRUE(hubbed) << hubbed.error().localizedDescription();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(asked, (std::vector<std::string>{precision == ModelNames::Sortformer::ModelPrecision::fp16
                                                   ? "v3/fp16/SortformerOffline_v2.1.mlmodelc"
                                                   : "v3/palettized/SortformerOffline_v2.1.mlmodelc"}));
    EXPECT_TRUE(sink->contains("Deleting cache and re-downloading\u2026"));
  }
  // Offline mode: the hub's error after its warning, no wipe and no second attempt.
  int offlineCalls = 0;
  auto failing = [&](Repo, const std::vector<std::string>&, const fs::path&, MLComputeUnits, const std::optional<std::string>&,
                     const ProgressHandler&, const platform::CancellationToken&) -> ModelHub::HubResult<ModelHub::LoadedModels> {
    ++offlineCalls;
    return platform::fail(HubError(DownloadError::invalidResponse()));
  };
  fs::create_directories(dir.path() / "cache" / "sortformer");
  ModelHub::setOfflineMode(true);
  auto offline = OfflineSortformerModels::loadFromHuggingFace({}, dir.path() / "cache", MLComputeUnits::cpuOnly, {}, {}, failing);
  ModelHub::setOfflineMode(false);
  EXPECT_FALSE(offline);
  EXPECT_EQ(offlineCalls, 1);
  EXPECT_TRUE(fs::exists(dir.path() / "cache" / "sortformer"));

  auto empty = [&](Repo, const std::vector<std::string>&, const fs::path&, MLComputeUnits, const std::optional<std::string>&,
                   const ProgressHandler&, const platform::CancellationToken&) -> ModelHub::HubResult<ModelHub::LoadedModels> {
    return ModelHub::LoadedModels{};
  };
  auto nothing = OfflineSortformerModels::loadFromHuggingFace({}, dir.path() / "cache", MLComputeUnits::cpuOnly, {}, {}, empty);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().localizedDescription(), "Failed to load Sortformer model: Failed to load offline Sortformer model from HuggingFace");
}

}  // namespace
}  // namespace vantrel
