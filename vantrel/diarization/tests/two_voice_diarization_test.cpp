#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/offline_diarizer_manager.h"
#include "vantrel/diarization/offline_segmentation_processor.h"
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
    frames = audio.reshape(audio.size(0), -1, 640)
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
std::shared_ptr<platform::ml::MLModel> embeddingModel(const std::filesystem::path& folder, int64_t frames = kFrames) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, fbank_features: Tensor, weights: Tensor) -> Tensor:
    w = weights * fbank_features[:, :, 1]
    d = (w * fbank_features[:, :, 0]).sum(dim=1, keepdim=True) / (w.sum(dim=1, keepdim=True) + 1e-6)
    return torch.cat([d, -d], dim=1).repeat(1, 128) * 4.0
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("fbank_features", {1, frames, 2}), TinyModelBuilder::array("weights", {1, frames})},
      {TinyModelBuilder::array("embedding", {1, 256})}));
  return testing::loadModel(builder.save(folder));
}

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The voices come from espeak-ng and sox; without them the test says what to install.
void requireTools() {
  for (const char* tool : {"espeak-ng", "sox"}) {
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(probe.c_str()), 0)
        << tool << " is not installed; install the Debian package " << tool << " (scripts/install-deps.sh does)";
  }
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

// Exactly two speakers, in runs that alternate with the turns and start and end within 0.5 s.
void expectAlternatingTurns(const DiarizationResult& result, size_t turnCount) {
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
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i >= 1) {
      EXPECT_NE(runs[i].speaker, runs[i - 1].speaker) << listing;
    }
    if (i >= 2) {
      EXPECT_EQ(runs[i].speaker, runs[i - 2].speaker) << listing;
    }
    const double trueStart = static_cast<double>(i) * kTurnSeconds;
    EXPECT_NEAR(runs[i].start, trueStart, 0.5) << listing;
    EXPECT_NEAR(runs[i].end, trueStart + kTurnSeconds, 0.5) << listing;
  }
}

// The meeting of `turns` in order, as 16 kHz float samples.
std::vector<float> meeting(const std::filesystem::path& base, const std::vector<std::string>& turns) {
  std::string inputs;
  for (const auto& turn : turns) inputs += " '" + (base / (turn + ".wav")).string() + "'";
  const auto mixed = base / "meeting.f32";
  run("sox" + inputs + " -t raw -e floating-point -b 32 -c 1 -r " + std::to_string(kRate) + " '" + mixed.string() + "'");
  return readFloats(mixed);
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
  expectAlternatingTurns(*result, turns.size());
}

// Real window geometry: 10 s windows of 589 frames, seven powerset classes. The stand-in puts the
// two voices in local slots that change from window to window (by a hash of the window's audio)
// and leaves the third slot empty, so only the clustering across windows can tell who is who.
constexpr int64_t kRealFrames = 589;
constexpr int64_t kRealChunk = 10 * kRate;

constexpr int kSmoothing = 21;

// The same features with the tilt smoothed over `width` frames.
std::string featuresSmoothedOver(int width) {
  std::string source = kFeatures;
  const std::string from = "[15], [1], [7]";
  source.replace(source.find(from), from.size(),
                 "[" + std::to_string(width) + "], [1], [" + std::to_string(width / 2) + "]");
  return source;
}

std::shared_ptr<platform::ml::MLModel> shuffledSegmentationModel(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  builder.define(featuresSmoothedOver(kSmoothing) + R"(
def forward(self, audio: Tensor) -> Tensor:
    loud, tilt, speech = self.features(audio)
    level = torch.adaptive_avg_pool1d((loud * 3.0).unsqueeze(1), [589]).squeeze(1)
    tilt = torch.adaptive_avg_pool1d(tilt.unsqueeze(1), [589]).squeeze(1)
    low = level + tilt * 6.0
    high = level - tilt * 6.0
    scores = torch.full([audio.size(0), 589, 7], -20.0)
    scores[:, :, 0] = 0.0
    slots = [[0, 1], [1, 0], [0, 2], [2, 0], [1, 2], [2, 1]]
    for b in range(audio.size(0)):
        pick = int(torch.floor(audio[b].abs().sum() * 997.0).item()) % 6
        scores[b, :, 1 + slots[pick][0]] = low[b]
        scores[b, :, 1 + slots[pick][1]] = high[b]
    return scores
)");
  builder.description(TinyModelBuilder::single({testing::flexibleBatch("audio", {1, 1, kRealChunk})},
                                               {testing::flexibleBatch("segments", {1, kRealFrames, 7})}));
  return testing::loadModel(builder.save(folder));
}

std::shared_ptr<platform::ml::MLModel> realFeatureModel(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  builder.define(featuresSmoothedOver(kSmoothing) + R"(
def forward(self, audio: Tensor) -> Tensor:
    loud, tilt, speech = self.features(audio)
    tilt = torch.adaptive_avg_pool1d(tilt.unsqueeze(1), [589]).squeeze(1)
    speech = torch.adaptive_avg_pool1d(speech.unsqueeze(1), [589]).squeeze(1)
    return torch.stack([tilt, speech], dim=2)
)");
  builder.description(TinyModelBuilder::single({TinyModelBuilder::array("audio", {1, 1, kRealChunk})},
                                               {TinyModelBuilder::array("fbank_features", {1, kRealFrames, 2})}));
  return testing::loadModel(builder.save(folder));
}

TEST(TwoVoiceDiarizationTest, VoicesInChangingLocalSlotsAreLinkedAcrossRealWindows) {
  requireTools();
  platform::testing::TemporaryDirectory dir;
  const auto base = dir.path();
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"low", "the quarterly numbers look strong and we should keep the budget where it is"},
      {"high", "I would rather move some money into hiring before the summer starts again"},
      {"low", "our sales team closed three large deals last quarter so the outlook is good"},
      {"high", "then let us agree on two new roles and look at the numbers again in june"},
      {"low", "the travel money stays where it is until the autumn review of the plan"},
      {"high", "I will send the new plan to everyone on monday morning before nine"},
      {"low", "then we meet again when the first numbers of the new roles are in"},
      {"high", "let us do that and thank you all for the time this afternoon everyone"},
  };
  std::vector<std::string> turns;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool low = lines[i].first == "low";
    turns.push_back(lines[i].first + std::to_string(i));
    speak(base, turns.back(), low ? "en+m3" : "en+f3", low ? 10 : 90, lines[i].second);
  }
  const auto audio = meeting(base, turns);
  ASSERT_EQ(static_cast<int64_t>(audio.size()), static_cast<int64_t>(turns.size() * kTurnSeconds * kRate));

  OfflineDiarizerModels models;
  models.segmentationModel = shuffledSegmentationModel(base / "Seg.mlmodelc");
  {
    // The windows really put the voices in different slot pairs, one slot always empty.
    auto windows = OfflineSegmentationProcessor().segment(ArrayAudioSampleSource(audio), *models.segmentationModel,
                                                          OfflineDiarizerConfig::defaultValue().segmentation);
    ASSERT_TRUE(windows) << windows.error().localizedDescription();
    std::set<std::vector<int>> pairs;
    for (const auto& window : windows->speakerWeights) {
      std::vector<int> used;
      for (int slot = 0; slot < 3; ++slot) {
        for (const auto& frame : window) {
          if (frame[static_cast<size_t>(slot)] > 0) {
            used.push_back(slot);
            break;
          }
        }
      }
      EXPECT_LE(used.size(), 2u);
      if (used.size() == 2) pairs.insert(used);
    }
    EXPECT_GE(pairs.size(), 2u);
  }
  models.fbankModel = realFeatureModel(base / "FBank.mlmodelc");
  models.embeddingModel = embeddingModel(base / "Embedding.mlmodelc", kRealFrames);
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
