#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ml/testing/tiny_model_builder.h"

// Tiny TorchScript stand-ins of the CTC front end and encoder, with the models' feature names.
namespace vantrel::testing {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

inline constexpr std::int64_t kCtcFrames = 188;
inline constexpr std::int64_t kCtcClasses = 12;  // 11 tokens, blank 11
inline constexpr std::int64_t kCtcBlank = 11;

inline void writeModelFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

struct MelOptions {
  bool rank4 = false;                // [1, 1, 188, 1] instead of [1, 1, 188]
  std::int64_t reportedLength = 188;  // the "mel_length" output
};

// "audio" [1, 240000] -> one energy value per 1280 samples (the encoder's frame), 188 of them.
inline fs::path energyMel(const fs::path& folder, MelOptions options = {}) {
  TinyModelBuilder builder("Mel");
  builder.buffer("reported", {1}, {static_cast<float>(options.reportedLength)});
  const std::string shape = options.rank4 ? "1, 1, 188, 1" : "1, 1, 188";
  builder.define(R"(
def forward(self, audio: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    x = torch.cat([audio.reshape(-1), torch.zeros(640)])
    e = (x.reshape(188, 1280) ** 2).mean(1)
    return {"melspectrogram_features": e.reshape()" + shape + R"(), "mel_length": self.reported.int()}
)");
  std::vector<std::int64_t> featureShape = options.rank4 ? std::vector<std::int64_t>{1, 1, 188, 1}
                                                         : std::vector<std::int64_t>{1, 1, 188};
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("audio", {1, 240000}), TinyModelBuilder::array("audio_length", {1}, MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array("melspectrogram_features", featureShape),
       TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32)}));
  return builder.save(folder);
}

struct CtcEncoderOptions {
  bool rank4 = false;       // [1, classes, 1, frames] instead of [1, frames, classes]
  bool bothOutputs = false;  // also "ctc_head_output", offset so that the two differ
};

// CTC scores that follow the audio: frames whose energy is above a floor spell `script`
// (spread evenly over those frames), the others are blank; every frame also carries the mean
// energy of the whole window in class 0, as an encoder that sees the whole window does.
inline fs::path scriptedEncoder(const fs::path& folder, const std::vector<std::int64_t>& script,
                                CtcEncoderOptions options = {}) {
  TinyModelBuilder builder("Encoder");
  const auto n = static_cast<std::int64_t>(script.size());
  std::vector<float> rows(static_cast<std::size_t>(n * kCtcClasses), 0.0f);
  for (std::int64_t i = 0; i < n; ++i) rows[static_cast<std::size_t>(i * kCtcClasses + script[i])] = 20.0f;
  std::vector<float> blank(kCtcClasses, 0.0f);
  blank[kCtcBlank] = 20.0f;
  std::vector<float> global(kCtcClasses, 0.0f);
  global[0] = 1.0f;
  builder.buffer("rows", {n, kCtcClasses}, rows);
  builder.buffer("blank", {1, kCtcClasses}, blank);
  builder.buffer("whole", {1, kCtcClasses}, global);
  builder.buffer("count", {1}, {static_cast<float>(n)});
  std::string out = options.rank4 ? "logits.transpose(0, 1).reshape(1, 12, 1, 188)" : "logits.reshape(1, 188, 12)";
  std::string second = options.bothOutputs ? ", \"ctc_head_output\": " + out + " - 3.0" : "";
  builder.define(R"(
def forward(self, melspectrogram_features: Tensor, mel_length: Tensor, input_1: Tensor) -> Dict[str, Tensor]:
    e = melspectrogram_features.reshape(-1)
    speech = (e > 1e-5).float()
    c = torch.cumsum(speech, 0)
    total = torch.clamp(speech.sum(), min=1.0)
    k = torch.clamp(torch.floor((c - 1.0) * self.count[0] / total), 0.0, self.count[0] - 1.0).long()
    s = speech.reshape(188, 1)
    logits = s * self.rows[k] + (1.0 - s) * self.blank + (e.mean() * 1000.0) * self.whole
    return {"ctc_head_raw_output": )" + out + second + R"(}
)");
  std::vector<std::int64_t> outShape = options.rank4 ? std::vector<std::int64_t>{1, kCtcClasses, 1, kCtcFrames}
                                                     : std::vector<std::int64_t>{1, kCtcFrames, kCtcClasses};
  std::vector<platform::ml::MLFeatureDescription> outputs{TinyModelBuilder::array("ctc_head_raw_output", outShape)};
  if (options.bothOutputs) outputs.push_back(TinyModelBuilder::array("ctc_head_output", outShape));
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("melspectrogram_features", {}), TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("input_1", {1, 1, 1, 1}, MLMultiArrayDataType::float16)},
      outputs));
  return builder.save(folder);
}

// A complete model folder: both models, vocab.json and a tokenizer.json that spells
// "kubernetes" as ▁ku ber net es (1 2 3 4) and "parasol" as ▁pa ra sol (5 6 7).
inline void installCtcModels(const fs::path& folder, const std::vector<std::int64_t>& script) {
  energyMel(folder / "MelSpectrogram.mlmodelc");
  scriptedEncoder(folder / "AudioEncoder.mlmodelc", script);
  writeModelFile(folder / "vocab.json", R"({"0": "<unk>", "1": "▁ku", "2": "ber", "3": "net", "4": "es", "5": "▁pa",
                                        "6": "ra", "7": "sol", "x": "skipped"})");
  writeModelFile(folder / "tokenizer.json", R"({"model": {"type": "BPE", "vocab": {"<unk>": 0,
      "▁ku": 1, "ber": 2, "net": 3, "es": 4, "▁pa": 5, "ra": 6, "sol": 7,
      "▁": 20, "k": 21, "u": 22, "b": 23, "e": 24, "r": 25, "n": 26, "t": 27, "s": 28, "p": 29, "a": 30, "o": 31,
      "l": 32, "▁k": 33, "be": 34, "ne": 35, "▁p": 36, "so": 37},
    "merges": ["▁ k", "▁k u", "b e", "be r", "n e", "ne t", "e s", "▁ p", "▁p a", "r a", "s o", "so l"]}})");
}

}  // namespace vantrel::testing
