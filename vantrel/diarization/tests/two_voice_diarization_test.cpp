#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/offline_diarizer_manager.h"
#include "vantrel/diarization/offline_segmentation_processor.h"
#include "vantrel/diarization/tests/two_voice_stand_ins.h"

namespace vantrel {
namespace {

using namespace testing;

constexpr double kWindowSeconds = 2.0;
// Has to equal kChunk / 640, because the shared feature code cuts the audio into frames of 640
// samples: 2 s * 16000 = 32000 samples, or 50 frames.
constexpr int64_t kFrames = 50;
constexpr int64_t kChunk = static_cast<int64_t>(kWindowSeconds * kRate);

// "audio" [B, 1, chunk] -> "segments" [B, 50, 3]: silence, the low voice, the high voice.
std::shared_ptr<platform::ml::MLModel> segmentationModel(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  // Silence always scores 0, so it wins when both voices fall below zero. With loudness 1 and tilt
  // 0.5 the scores are 0, 6 and 0, and the low voice wins; with loudness -2 and tilt 0.1 they are
  // 0, -5.4 and -6.6, and silence wins.
  builder.define(std::string(kFeatures) + R"(
def forward(self, audio: Tensor) -> Tensor:
    loud, tilt, speech = self.features(audio)
    level = loud * 3.0
    return torch.stack([torch.zeros_like(level), level + tilt * 6.0, level - tilt * 6.0], dim=2)
)");
  builder.description(TinyModelBuilder::single({testing::flexibleBatch("audio", {1, 1, kChunk})},
                                               {testing::flexibleBatch("segments", {1, kFrames, 3})}));
  return testing::loadModel(builder.save(folder));
}

// "audio" [1, 1, chunk] -> "fbank_features" [1, 50, 2]: the frame's tilt and whether it is speech.
std::shared_ptr<platform::ml::MLModel> featureModel(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  // The column order matters: tiltEmbeddingModel reads column 0 as the tilt to average and column
  // 1 as the speech mask.
  builder.define(std::string(kFeatures) + R"(
def forward(self, audio: Tensor) -> Tensor:
    loud, tilt, speech = self.features(audio)
    return torch.stack([tilt, speech], dim=2)
)");
  builder.description(TinyModelBuilder::single({TinyModelBuilder::array("audio", {1, 1, kChunk})},
                                               {TinyModelBuilder::array("fbank_features", {1, kFrames, 2})}));
  return testing::loadModel(builder.save(folder));
}

// Exactly two speakers, in runs that alternate with the turns and start and end within 0.5 s.
void expectAlternatingTurns(const DiarizationResult& result, size_t turnCount) {
  // A failed ASSERT returns from this helper only, not from the calling test, so both tests call
  // it last.
  ASSERT_FALSE(result.segments.empty());
  std::set<std::string> speakers;
  for (const auto& segment : result.segments) speakers.insert(segment.speakerId);
  EXPECT_EQ(speakers.size(), 2u);

  // Runs of one speaker, with the pauses inside a turn closed.
  struct Run {
    std::string speaker;
    double start;
    double end;
  };
  std::vector<Run> runs;
  // Relies on segments arriving in time order. Segments A 0.1-1.2, A 1.5-2.9 and B 3.1-5.8 become
  // two runs, A 0.1-2.9 and B 3.1-5.8.
  for (const auto& segment : result.segments) {
    if (!runs.empty() && runs.back().speaker == segment.speakerId) {
      runs.back().end = segment.endTimeSeconds;
      continue;
    }
    runs.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
  }
  std::string listing;
  for (const auto& r : runs) listing += r.speaker + " " + std::to_string(r.start) + "-" + std::to_string(r.end) + "\n";
  ASSERT_EQ(runs.size(), turnCount) << listing;
  // Speaker names are not fixed in advance, so each run is compared with the one before it, which
  // must differ, and the one two back, which must match.
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i >= 1) {
      EXPECT_NE(runs[i].speaker, runs[i - 1].speaker) << listing;
    }
    if (i >= 2) {
      EXPECT_EQ(runs[i].speaker, runs[i - 2].speaker) << listing;
    }
    // Run 2, for example, should cover 6 s to 9 s, so its start may lie between 5.5 and 6.5 and
    // its end between 8.5 and 9.5.
    const double trueStart = static_cast<double>(i) * kTurnSeconds;
    EXPECT_NEAR(runs[i].start, trueStart, 0.5) << listing;
    EXPECT_NEAR(runs[i].end, trueStart + kTurnSeconds, 0.5) << listing;
  }
}

TEST(TwoVoiceDiarizationTest, FindsBothVoicesAndTheirTurns) {
  requireTools();
  platform::testing::TemporaryDirectory dir;
  const auto base = dir.path();
  speak(base, "low1", "en+m3", 10, "the quarterly numbers look strong and we should keep the budget where it is");
  speak(base, "high1", "en+f3", 90, "I would rather move some money into hiring before the summer starts again");
  speak(base, "low2", "en+m3", 10, "no, we really need more men and women on the main line, and we need them in may");
  speak(base, "high2", "en+f3", 90, "then let us agree on two new roles and look at the numbers again in june");
  const std::vector<std::string> turns = {"low1", "high1", "low2", "high2"};
  const auto audio = meeting(base, turns);
  // Four turns of 3 s at 16 kHz make 192000 samples. A spoken line that came out shorter than its
  // turn would shift every later boundary, so the test stops here instead of failing on timings.
  ASSERT_EQ(static_cast<int64_t>(audio.size()), static_cast<int64_t>(turns.size() * kTurnSeconds * kRate));

  auto config = OfflineDiarizerConfig::defaultValue();
  config.windowDuration() = kWindowSeconds;
  config.sampleRate() = kRate;
  config.stepRatio() = 0.25;
  OfflineDiarizerModels models;
  models.segmentationModel = segmentationModel(base / "Seg.mlmodelc");
  models.fbankModel = featureModel(base / "FBank.mlmodelc");
  models.embeddingModel = tiltEmbeddingModel(base / "Embedding.mlmodelc", kFrames);
  // The rho model accepts only the batch sizes it lists, so every size from 1 to 32 is listed.
  std::vector<int64_t> batches(32);
  for (int64_t n = 0; n < 32; ++n) batches[static_cast<size_t>(n)] = n + 1;
  models.pldaRhoModel = testing::pldaModel(base / "Plda.mlmodelc", batches);
  // One psi value for each of the 128 rho dimensions.
  models.pldaPsi.assign(128, 1.0);
  OfflineDiarizerManager manager(config);
  manager.initialize(std::move(models));

  auto result = manager.process(audio);
  ASSERT_TRUE(result) << result.error().localizedDescription();
  expectAlternatingTurns(*result, turns.size());
}

TEST(TwoVoiceDiarizationTest, VoicesInChangingLocalSlotsAreLinkedAcrossRealWindows) {
  requireTools();
  platform::testing::TemporaryDirectory dir;
  const auto base = dir.path();
  const auto turns = speakEightAlternatingTurns(base);
  const auto audio = meeting(base, turns);
  ASSERT_EQ(static_cast<int64_t>(audio.size()), static_cast<int64_t>(turns.size() * kTurnSeconds * kRate));

  OfflineDiarizerModels models;
  // Needed twice: the block below runs it directly to check the test's own premise, and only
  // afterwards are the models moved into the manager.
  models.segmentationModel = shuffledSegmentationModel(base / "Seg.mlmodelc");
  {
    // The windows really put the voices in different slot pairs, one slot always empty.
    auto windows = OfflineSegmentationProcessor().segment(ArrayAudioSampleSource(audio), *models.segmentationModel,
                                                          OfflineDiarizerConfig::defaultValue().segmentation);
    ASSERT_TRUE(windows) << windows.error().localizedDescription();
    // Slots are scanned in rising order, so a window with the low voice in slot 1 and the high
    // voice in slot 0 still records {0, 1}. The set therefore counts which slots are occupied, not
    // who occupies them, and can hold at most three pairs.
    std::set<std::vector<int>> pairs;
    for (const auto& window : windows->speakerWeights) {
      std::vector<int> used;
      for (int slot = 0; slot < 3; ++slot) {
        for (const auto& frame : window) {
          // One frame with positive weight marks the slot as used; the break keeps it from being
          // added twice.
          if (frame[static_cast<size_t>(slot)] > 0) {
            used.push_back(slot);
            break;
          }
        }
      }
      EXPECT_LE(used.size(), 2u);
      // A window in which only one voice speaks says nothing about pairs and is left out.
      if (used.size() == 2) pairs.insert(used);
    }
    // With a single pair throughout, the test would say little about linking voices whose slots
    // change.
    EXPECT_GE(pairs.size(), 2u);
  }
  models.fbankModel = realFeatureModel(base / "FBank.mlmodelc");
  models.embeddingModel = tiltEmbeddingModel(base / "Embedding.mlmodelc", kRealFrames);
  // Unlike the first test, only batches of 1, 8 and 32 are accepted here.
  models.pldaRhoModel = testing::pldaModel(base / "Plda.mlmodelc", {1, 8, 32});
  models.pldaPsi.assign(128, 1.0);
  OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultValue());
  manager.initialize(std::move(models));

  auto result = manager.process(audio);
  ASSERT_TRUE(result) << result.error().localizedDescription();
  expectAlternatingTurns(*result, turns.size());
}

}  // namespace
}  // namespace vantrel
