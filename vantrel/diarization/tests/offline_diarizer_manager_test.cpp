/*
 * Runs the whole diarization pipeline on tiny scripted models and short sample ramps, and checks
 * its results, progress, timings, export, thread use and failures. The fixture supplies a small
 * configuration, models written into a temporary folder, and a sink that captures log messages,
 * since several outcomes show only in the log. Tests either hand models to the manager through
 * initialize, or lay out an installed folder and let prepareModels load it. The latter switch the
 * hub's static offline mode on just around the call.
 */
#include "vantrel/diarization/offline_diarizer_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/tests/tiny_models.h"
#include "vantrel/shared/model_hub_offline.h"

namespace vantrel {
namespace {

// Repeats 1 to 16, so 64 samples are four equal cycles and no sample is zero.
std::vector<float> ramp(int64_t n) {
  std::vector<float> samples(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) samples[static_cast<size_t>(i)] = static_cast<float>(i % 16 + 1);
  return samples;
}

class OfflineDiarizerManagerTest : public ::testing::Test {
 protected:
  // 1 s windows of 16 samples, a 4-sample step, 8 frames of 3 local speakers per window.
  static OfflineDiarizerConfig smallConfig() {
    // Window duration times sample rate gives 16 samples, which must match the input size of the
    // segmentation model in models(). A step ratio of 0.25 then moves each window by 4 samples.
    auto config = OfflineDiarizerConfig::defaultValue();
    config.windowDuration() = 1.0;
    config.sampleRate() = 16;
    config.stepRatio() = 0.25;
    config.minSegmentDuration() = 0.3;
    config.clusteringThreshold() = 0.7;
    return config;
  }

  // Puts the model files into the fixture's temporary folder and returns the set. The projection
  // model accepts batch sizes 1 to 32, so the tests don't depend on how embeddings are grouped.
  // `scores` must hold 8 x 3 values, one row per frame.
  OfflineDiarizerModels models(std::vector<float> scores) {
    const auto base = dir_.path();
    OfflineDiarizerModels set;
    set.segmentationModel = testing::fixedScoresModel(base / "Seg.mlmodelc", 16, 8, 3, std::move(scores));
    set.fbankModel = testing::fbankModel(base / "FBank.mlmodelc");
    set.embeddingModel = testing::embeddingModel(base / "Embedding.mlmodelc");
    std::vector<int64_t> batches(32);
    for (int64_t n = 0; n < 32; ++n) batches[static_cast<size_t>(n)] = n + 1;
    set.pldaRhoModel = testing::pldaModel(base / "Plda.mlmodelc", batches);
    set.pldaPsi.assign(128, 1.0);
    set.compilationDuration = 0.25;
    return set;
  }

  // Column 1 wins in each of the 8 frames, which counts as speech. Moving the 5 to column 0, as
  // the failure test does, makes the same pipeline report no speech.
  static std::vector<float> speakingScores() {
    std::vector<float> scores;
    for (int f = 0; f < 8; ++f) scores.insert(scores.end(), {0, 5, 0});
    return scores;
  }

  bool logged(const std::string& text) const {
    for (const auto& message : capture_->messages()) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  platform::testing::TemporaryDirectory dir_;
  std::shared_ptr<platform::log::CaptureSink> capture_ = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped_{capture_};
};

TEST_F(OfflineDiarizerManagerTest, RunsThePipelineWithProgressTimingsAndOutputs) {
  auto config = smallConfig();
  config.exposeChunkEmbeddings = true;
  const std::string exportPath = dir_.path().string() + "/embeddings.json";
  config.embeddingsPath() = exportPath;
  OfflineDiarizerManager manager(config);
  manager.initialize(models(speakingScores()));
  EXPECT_TRUE(capture_->contains("Offline diarizer models initialized"));
  // The models are already in place, so this call has to succeed without an installed folder; the
  // log line below is the evidence.
  ASSERT_TRUE(manager.prepareModels(dir_.path()));
  EXPECT_TRUE(capture_->contains("Offline diarizer models already prepared; skipping load"));

  std::vector<std::pair<int64_t, int64_t>> calls;
  auto result = manager.process(ramp(64), [&](int64_t done, int64_t expected) { calls.emplace_back(done, expected); });
  ASSERT_TRUE(result) << result.error().localizedDescription();
  ASSERT_FALSE(calls.empty());
  // 64 samples at a step of 4 make 16 expected windows. The count of finished ones must rise by
  // one per call, but whether it reaches 16 is left open: the number of calls is compared with the
  // number of embeddings instead.
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, static_cast<int64_t>(i) + 1);
    EXPECT_EQ(calls[i].second, 16);
  }
  ASSERT_FALSE(result->segments.empty());
  for (const auto& segment : result->segments) EXPECT_EQ(segment.speakerId.front(), 'S');
  ASSERT_TRUE(result->speakerDatabase);
  EXPECT_EQ(result->speakerDatabase->count(result->segments.front().speakerId), 1u);
  ASSERT_TRUE(result->chunkEmbeddings);
  EXPECT_EQ(result->chunkEmbeddings->size(), calls.size());
  ASSERT_TRUE(result->timings);
  EXPECT_GE(result->timings->postProcessingSeconds, 0);
  EXPECT_EQ(result->timings->modelCompilationSeconds, 0.25);
  EXPECT_EQ(result->timings->audioLoadingSeconds, 0);
  EXPECT_TRUE(capture_->contains("Exported " + std::to_string(calls.size()) + " embeddings to " + exportPath));
}

// A budget of `cores` that waits as the process's does when it is spent, and records what it
// hands out and to which threads.
class RecordingBudget final : public platform::ThreadBudget {
 public:
  explicit RecordingBudget(int cores) : shared_(cores) {}
  int cores() const override { return shared_.cores(); }
  // Takes the threads first and locks afterwards. shared_.acquire may wait for a release, and
  // release needs mutex_ before it can return anything, so waiting with the lock held would block
  // both sides.
  int acquire(int wanted, const platform::CancellationToken& token) override {
    const int taken = shared_.acquire(wanted, token);
    std::lock_guard lock(mutex_);
    held += taken;
    most = std::max(most, held);
    takers.insert(std::this_thread::get_id());
    return taken;
  }
  // Lowers the count before the threads go back. In the other order, with one core, a waiting
  // thread could acquire the returned one and raise `held` to 2 before this one subtracts, and
  // `most` would record an excess that never existed.
  void release(int threads) override {
    {
      std::lock_guard lock(mutex_);
      held -= threads;
    }
    shared_.release(threads);
  }
  // Written under mutex_; the test reads them without it, and only after process() has returned.
  int held = 0;
  int most = 0;
  std::set<std::thread::id> takers;

 private:
  platform::FixedThreadBudget shared_;
  std::mutex mutex_;
};

// Segmentation and embedding run side by side on threads of their own, and every prediction of
// either holds threads of the one budget: together they never hold more than its cores, and
// one core is enough for both.
TEST_F(OfflineDiarizerManagerTest, TheStagesTakeTheirThreadsFromOneBudgetAndNeverHoldMoreThanItsCores) {
  std::vector<TimedSpeakerSegment> reference;
  for (const int cores : {1, 2, 6}) {
    auto budget = std::make_shared<RecordingBudget>(cores);
    OfflineDiarizerManager manager(smallConfig(), budget);
    manager.initialize(models(speakingScores()));
    auto result = manager.process(ramp(64));
    ASSERT_TRUE(result) << cores << " cores: " << result.error().localizedDescription();
    // The single-core run comes first and sets the segment count that the runs with more cores
    // must reproduce.
    if (reference.empty()) reference = result->segments;
    EXPECT_EQ(result->segments.size(), reference.size()) << cores;
    EXPECT_LE(budget->most, cores);
    EXPECT_EQ(budget->held, 0) << cores;
    // The segmentation thread and the embedding thread.
    EXPECT_GE(budget->takers.size(), 2u) << cores;
  }
}

TEST_F(OfflineDiarizerManagerTest, FailuresSurfaceTheirOwnErrors) {
  auto invalid = smallConfig();
  // No initialize() comes before process() here, so the configuration must be rejected before the
  // lack of models matters.
  invalid.clusteringThreshold() = 5;
  auto rejected = OfflineDiarizerManager(invalid).process(ramp(64));
  ASSERT_FALSE(rejected);
  ASSERT_NE(rejected.error().offline(), nullptr);
  EXPECT_EQ(rejected.error().offline()->kind, OfflineDiarizationError::Case::invalidConfiguration);

  OfflineDiarizerManager silent(smallConfig());
  std::vector<float> nobody;
  for (int f = 0; f < 8; ++f) nobody.insert(nobody.end(), {5, 0, 0});
  silent.initialize(models(nobody));
  auto quiet = silent.process(ramp(64));
  ASSERT_FALSE(quiet);
  ASSERT_NE(quiet.error().offline(), nullptr);
  EXPECT_EQ(quiet.error().offline()->kind, OfflineDiarizationError::Case::noSpeechDetected);

  auto unwritable = smallConfig();
  // The folder `missing` does not exist, so the export cannot be written. The scores are those of
  // a successful run; the export alone must fail the call, with a file system error.
  unwritable.embeddingsPath() = dir_.path().string() + "/missing/embeddings.json";
  OfflineDiarizerManager exporting(unwritable);
  exporting.initialize(models(speakingScores()));
  auto failed = exporting.process(ramp(64));
  ASSERT_FALSE(failed);
  const auto* written = std::get_if<ForeignError>(&failed.error().error);
  ASSERT_NE(written, nullptr) << failed.error().localizedDescription();
  EXPECT_EQ(written->domain, "FileSystem");

  // An audio file that cannot be decoded fails with the audio source's own error.
  auto unreadable = exporting.process(dir_.path() / "missing.wav");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(std::holds_alternative<AudioSourceError>(unreadable.error().error))
      << unreadable.error().localizedDescription();
}

TEST_F(OfflineDiarizerManagerTest, ModelsThatCannotTakeThePipelinesShapesFailTheirPreparation) {
  // An installed set whose embedding model leaves its mask length open.
  ModelHub::setOfflineMode(true);
  const auto repo = dir_.path() / "speaker-diarization";
  testing::fixedScoresModel(repo / "Segmentation.mlmodelc", 16, 8, 3, speakingScores());
  testing::fbankModel(repo / "FBank.mlmodelc");
  testing::pldaModel(repo / "PldaRho.mlmodelc", {1, 32});
  std::ofstream(repo / "plda-parameters.json") << R"({"tensors": {"psi": {"data_base64": "AACAPwAAgD8="}}})";
  testing::TinyModelBuilder embedding;
  // Sums the mask and repeats the sum, so the model itself would run with a mask of any length;
  // only its description decides whether it is accepted.
  embedding.define(R"(
def forward(self, fbank_features: Tensor, weights: Tensor) -> Tensor:
    return weights.sum(dim=1, keepdim=True).repeat(1, 256)
)");
  embedding.description(testing::TinyModelBuilder::single(
      {testing::TinyModelBuilder::array("fbank_features", {1, 8, 2}), testing::TinyModelBuilder::array("weights", {1, -1})},
      {testing::TinyModelBuilder::array("embedding", {1, 256})}));
  embedding.save(repo / "Embedding.mlmodelc");

  OfflineDiarizerManager manager(smallConfig());
  auto prepared = manager.prepareModels(dir_.path());
  // Switched back before the assertions, because a failing ASSERT leaves the test at once and the
  // static setting would carry into later tests.
  ModelHub::setOfflineMode(false);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().localizedDescription(),
            "Model Embedding: input weights leaves dimension 1 open (1...any) without a default size; its description "
            "must give the size");
  EXPECT_FALSE(manager.models());
  EXPECT_TRUE(std::filesystem::exists(repo / "Embedding.mlmodelc")) << "a contract error is no corrupt cache";
  EXPECT_TRUE(logged("Offline diarizer models do not fit the pipeline: Model Embedding: input weights"));

  // With a fixed mask length the same folder prepares, warming each model once.
  embedding.description(testing::TinyModelBuilder::single(
      {testing::TinyModelBuilder::array("fbank_features", {1, 8, 2}), testing::TinyModelBuilder::array("weights", {1, 8})},
      {testing::TinyModelBuilder::array("embedding", {1, 256})}));
  // Replaces the model at the same path and retries with the same manager, so the earlier failure
  // must not stick.
  embedding.save(repo / "Embedding.mlmodelc");
  ModelHub::setOfflineMode(true);
  auto ready = manager.prepareModels(dir_.path());
  ModelHub::setOfflineMode(false);
  ASSERT_TRUE(ready) << ready.error().localizedDescription();
  EXPECT_TRUE(logged("Segmentation model prewarmed in "));
  EXPECT_TRUE(logged("Embedding stack prewarmed in "));
  EXPECT_FALSE(logged("Segmentation timings")) << "warm-up is no segmentation run";
}

TEST_F(OfflineDiarizerManagerTest, OfflineAFailedLoadKeepsTheInstalledFolder) {
  const auto repo = dir_.path() / "speaker-diarization";
  std::filesystem::create_directories(repo / "Segmentation.mlmodelc");
  std::ofstream(repo / "Segmentation.mlmodelc" / "model.pt") << "not a model";
  std::ofstream(repo / "plda-parameters.json") << "{}";
  OfflineDiarizerManager manager(smallConfig());
  ModelHub::setOfflineMode(true);
  auto prepared = manager.prepareModels(dir_.path());
  ModelHub::setOfflineMode(false);
  ASSERT_FALSE(prepared);
  // Offline there is no way to fetch the files again, so a failed load must leave even unusable
  // ones in place and skip the download fallback.
  EXPECT_TRUE(std::filesystem::exists(repo / "Segmentation.mlmodelc" / "model.pt"));
  EXPECT_TRUE(std::filesystem::exists(repo / "plda-parameters.json"));
  EXPECT_TRUE(logged("Initial offline diarizer model load failed: "));
  EXPECT_FALSE(logged("Attempting fallback download and compilation"));
}

}  // namespace
}  // namespace vantrel
