#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/offline_diarizer_manager.h"
#include "vantrel/diarization/tests/tiny_models.h"

namespace vantrel {
namespace {

using testing::TinyModelBuilder;

constexpr int64_t kRate = 16000;
constexpr double kWindowSeconds = 2.0;
constexpr int64_t kFrames = 50;
constexpr int64_t kChunk = static_cast<int64_t>(kWindowSeconds * kRate);
constexpr double kTurnSeconds = 3.0;

// Per 40 ms frame: log10 of the mean square, and the log10 ratio of the 40-160 Hz band energy to
// the 160-4000 Hz band, shifted so that the two voices fall on either side of zero and smoothed over
// neighbouring speech frames. Silent frames carry no tilt.
constexpr const char* kFeatures = R"(
def features(self, audio: Tensor):
    frames = audio.reshape(audio.size(0), 50, 640)
    loud = torch.log10(frames.pow(2).mean(dim=2) + 1e-10) + 4.0
    power = torch.fft_rfft(frames, dim=2).abs().pow(2)
    low = power[:, :, 2:7].sum(dim=2) + 1e-10
    high = power[:, :, 7:161].sum(dim=2) + 1e-10
    speech = (loud > 0.0).float()
    tilt = (torch.log10(low / high) + 1.9) * speech
    smooth = torch.avg_pool1d(tilt.unsqueeze(1), [15], [1], [7], False, False).squeeze(1)
    return loud, smooth, speech
)";

// "audio" [B, 1, chunk] -> "segments" [B, 50, 3]: silence, the low voice, the high voice.
std::shared_ptr<platform::ml::MLModel> segmentationModel(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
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
  builder.define(std::string(kFeatures) + R"(
def forward(self, audio: Tensor) -> Tensor:
    loud, tilt, speech = self.features(audio)
    return torch.stack([tilt, speech], dim=2)
)");
  builder.description(TinyModelBuilder::single({TinyModelBuilder::array("audio", {1, 1, kChunk})},
                                               {TinyModelBuilder::array("fbank_features", {1, kFrames, 2})}));
  return testing::loadModel(builder.save(folder));
}

// The masked mean tilt d gives the embedding (d, -d, ...): opposite directions for the two voices.
std::shared_ptr<platform::ml::MLModel> embeddingModel(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, fbank_features: Tensor, weights: Tensor) -> Tensor:
    w = weights * fbank_features[:, :, 1]
    d = (w * fbank_features[:, :, 0]).sum(dim=1, keepdim=True) / (w.sum(dim=1, keepdim=True) + 1e-6)
    return torch.cat([d, -d], dim=1).repeat(1, 128) * 4.0
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("fbank_features", {1, kFrames, 2}), TinyModelBuilder::array("weights", {1, kFrames})},
      {TinyModelBuilder::array("embedding", {1, 256})}));
  return testing::loadModel(builder.save(folder));
}

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// One spoken turn trimmed of its leading and trailing silence, cut to exactly kTurnSeconds.
void speak(const std::filesystem::path& dir, const std::string& name, const std::string& voice, int pitch,
           const std::string& text) {
  const auto raw = (dir / (name + "-raw.wav")).string();
  run("espeak-ng -v " + voice + " -p " + std::to_string(pitch) + " -s 170 -w '" + raw + "' '" + text + "'");
  run("sox '" + raw + "' -r " + std::to_string(kRate) + " -c 1 '" + (dir / (name + ".wav")).string() +
      "' silence 1 0.02 1% reverse silence 1 0.02 1% reverse trim 0 " + std::to_string(kTurnSeconds));
}

std::vector<float> readFloats(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<float> samples(std::filesystem::file_size(file) / sizeof(float));
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

TEST(TwoVoiceDiarizationTest, FindsBothVoicesAndTheirTurns) {
  platform::testing::TemporaryDirectory dir;
  const auto base = dir.path();
  speak(base, "low1", "en+m3", 10, "the quarterly numbers look strong and we should keep the budget where it is");
  speak(base, "high1", "en+f3", 90, "I would rather move some money into hiring before the summer starts again");
  speak(base, "low2", "en+m3", 10, "no, we really need more men and women on the main line, and we need them in may");
  speak(base, "high2", "en+f3", 90, "then let us agree on two new roles and look at the numbers again in june");
  const std::vector<std::string> turns = {"low1", "high1", "low2", "high2"};
  std::string inputs;
  for (const auto& turn : turns) inputs += " '" + (base / (turn + ".wav")).string() + "'";
  const auto mixed = base / "meeting.f32";
  run("sox" + inputs + " -t raw -e floating-point -b 32 -c 1 -r " + std::to_string(kRate) + " '" + mixed.string() + "'");
  const auto audio = readFloats(mixed);
  ASSERT_EQ(static_cast<int64_t>(audio.size()), static_cast<int64_t>(turns.size() * kTurnSeconds * kRate));

  auto config = OfflineDiarizerConfig::defaultValue();
  config.windowDuration() = kWindowSeconds;
  config.sampleRate() = kRate;
  config.stepRatio() = 0.25;
  OfflineDiarizerModels models;
  models.segmentationModel = segmentationModel(base / "Seg.mlmodelc");
  models.fbankModel = featureModel(base / "FBank.mlmodelc");
  models.embeddingModel = embeddingModel(base / "Embedding.mlmodelc");
  std::vector<int64_t> batches(32);
  for (int64_t n = 0; n < 32; ++n) batches[static_cast<size_t>(n)] = n + 1;
  models.pldaRhoModel = testing::pldaModel(base / "Plda.mlmodelc", batches);
  models.pldaPsi.assign(128, 1.0);
  OfflineDiarizerManager manager(config);
  manager.initialize(std::move(models));

  auto result = manager.process(audio);
  ASSERT_TRUE(result) << result.error().localizedDescription();
  ASSERT_FALSE(result->segments.empty());

  std::set<std::string> speakers;
  for (const auto& segment : result->segments) speakers.insert(segment.speakerId);
  EXPECT_EQ(speakers.size(), 2u);

  // Runs of one speaker, with the pauses inside a turn closed.
  struct Run {
    std::string speaker;
    double start;
    double end;
  };
  std::vector<Run> runs;
  for (const auto& segment : result->segments) {
    if (!runs.empty() && runs.back().speaker == segment.speakerId) {
      runs.back().end = segment.endTimeSeconds;
      continue;
    }
    runs.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
  }
  std::string listing;
  for (const auto& r : runs) listing += r.speaker + " " + std::to_string(r.start) + "-" + std::to_string(r.end) + "\n";
  ASSERT_EQ(runs.size(), turns.size()) << listing;
  EXPECT_NE(runs[0].speaker, runs[1].speaker) << listing;
  EXPECT_EQ(runs[0].speaker, runs[2].speaker) << listing;
  EXPECT_EQ(runs[1].speaker, runs[3].speaker) << listing;
  for (size_t i = 0; i < runs.size(); ++i) {
    const double trueStart = static_cast<double>(i) * kTurnSeconds;
    EXPECT_NEAR(runs[i].start, trueStart, 0.5) << listing;
    EXPECT_NEAR(runs[i].end, trueStart + kTurnSeconds, 0.5) << listing;
  }
}

}  // namespace
}  // namespace vantrel
