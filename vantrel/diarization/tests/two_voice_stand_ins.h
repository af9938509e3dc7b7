#pragma once

// Two synthetic voices (espeak-ng through sox) and TorchScript stand-ins for the diarizer's
// exports that tell them apart by spectral tilt, shared by the tests that diarize them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vantrel/diarization/tests/tiny_models.h"

namespace vantrel::testing {

inline constexpr int64_t kRate = 16000;
inline constexpr double kTurnSeconds = 3.0;

// Per 40 ms frame: log10 of the mean square, and the log10 ratio of the 40-160 Hz band energy to
// the 160-4000 Hz band, shifted so that the two voices fall on either side of zero and smoothed over
// neighbouring speech frames. Silent frames carry no tilt.
inline constexpr const char* kFeatures = R"(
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

// The masked mean tilt d gives the embedding (d, -d, ...): opposite directions for the two voices.
inline std::shared_ptr<platform::ml::MLModel> tiltEmbeddingModel(const std::filesystem::path& folder, int64_t frames) {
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

inline void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The voices come from espeak-ng and sox; without them the test says what to install.
inline void requireTools() {
  for (const char* tool : {"espeak-ng", "sox"}) {
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(probe.c_str()), 0)
        << tool << " is not installed; install the Debian package " << tool << " (scripts/install-deps.sh does)";
  }
}

// One spoken turn trimmed of its leading and trailing silence, cut to exactly kTurnSeconds.
inline void speak(const std::filesystem::path& dir, const std::string& name, const std::string& voice, int pitch,
           const std::string& text) {
  const auto raw = (dir / (name + "-raw.wav")).string();
  run("espeak-ng -v " + voice + " -p " + std::to_string(pitch) + " -s 170 -w '" + raw + "' '" + text + "'");
  run("sox '" + raw + "' -r " + std::to_string(kRate) + " -c 1 '" + (dir / (name + ".wav")).string() +
      "' silence 1 0.02 1% reverse silence 1 0.02 1% reverse trim 0 " + std::to_string(kTurnSeconds));
}

inline std::vector<float> readFloats(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<float> samples(std::filesystem::file_size(file) / sizeof(float));
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

// The meeting of `turns` in order, as 16 kHz float samples.
inline std::vector<float> meeting(const std::filesystem::path& base, const std::vector<std::string>& turns) {
  std::string inputs;
  for (const auto& turn : turns) inputs += " '" + (base / (turn + ".wav")).string() + "'";
  const auto mixed = base / "meeting.f32";
  run("sox" + inputs + " -t raw -e floating-point -b 32 -c 1 -r " + std::to_string(kRate) + " '" + mixed.string() + "'");
  return readFloats(mixed);
}

// Real window geometry: 10 s windows of 589 frames, seven powerset classes. The stand-in puts the
// two voices in local slots that change from window to window (by a hash of the window's audio)
// and leaves the third slot empty, so only the clustering across windows can tell who is who.
inline constexpr int64_t kRealFrames = 589;
inline constexpr int64_t kRealChunk = 10 * kRate;

inline constexpr int kSmoothing = 21;

// The same features with the tilt smoothed over `width` frames.
inline std::string featuresSmoothedOver(int width) {
  std::string source = kFeatures;
  const std::string from = "[15], [1], [7]";
  source.replace(source.find(from), from.size(),
                 "[" + std::to_string(width) + "], [1], [" + std::to_string(width / 2) + "]");
  return source;
}

inline std::shared_ptr<platform::ml::MLModel> shuffledSegmentationModel(const std::filesystem::path& folder) {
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

inline std::shared_ptr<platform::ml::MLModel> realFeatureModel(const std::filesystem::path& folder) {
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

// Eight turns of 3 s, the low voice first, spoken into `base`; their names in order.
inline std::vector<std::string> speakEightAlternatingTurns(const std::filesystem::path& base) {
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
  return turns;
}

// The four exports under the names the model hub looks for, and plda-parameters.json with a psi of
// 128 ones, written into `folder` as an installation would leave them.
inline void writeTwoVoiceModelFolder(const std::filesystem::path& folder) {
  shuffledSegmentationModel(folder / "Segmentation.mlmodelc");
  realFeatureModel(folder / "FBank.mlmodelc");
  tiltEmbeddingModel(folder / "Embedding.mlmodelc", kRealFrames);
  pldaModel(folder / "PldaRho.mlmodelc", {1, 8, 32});
  std::string psi;
  for (int group = 0; group < 42; ++group) psi += "AACAPwAAgD8AAIA/";  // three float32 ones
  psi += "AACAPwAAgD8=";                                                // and two more
  std::ofstream(folder / "plda-parameters.json", std::ios::binary)
      << R"({"tensors":{"psi":{"data_base64":")" << psi << R"("}}})";
}

}  // namespace vantrel::testing
