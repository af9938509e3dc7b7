#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ml/testing/tiny_model_builder.h"

// Tiny TorchScript stand-ins with the Paraformer and SenseVoice feature contracts. Two
// samples make one feature frame: the first carries the frame's firing weight (or the CTC
// token), the second its token id divided by 1000.
namespace vantrel::testing {

namespace fs = std::filesystem;
using platform::ml::MLFeatureDescription;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

inline MLFeatureDescription flexible(const std::string& name, std::vector<std::int64_t> shape,
                                     std::vector<int> flexibleDimensions,
                                     MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  auto feature = TinyModelBuilder::array(name, std::move(shape), type);
  for (int d : flexibleDimensions) feature.shape[std::size_t(d)] = -1;
  return feature;
}

// "waveform" [1, N] -> "features" [1, N / 2, 560]: channel 0 the even sample, channel 1 the
// odd one, the rest 0 (the waveform arrives scaled by 32768).
inline fs::path pairPreprocessor(const fs::path& folder) {
  TinyModelBuilder builder("Preprocessor");
  builder.define(R"(
def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
    frames = waveform.size(1) // 2
    pairs = waveform[0, : frames * 2].reshape(frames, 2) / 32768.0
    features = torch.zeros(1, frames, 560)
    features[0, :, 0:2] = pairs
    return {"features": features}
)");
  builder.description(TinyModelBuilder::single({flexible("waveform", {1, 16000}, {1})},
                                               {flexible("features", {1, 100, 560}, {1})}));
  return builder.save(folder);
}

// "speech" [1, B, 560] -> "enc_out" [1, B, 512] with the two channels carried over.
inline fs::path channelEncoder(const fs::path& folder) {
  TinyModelBuilder builder("Encoder");
  builder.define(R"(
def forward(self, speech: Tensor, speech_lengths: Tensor) -> Dict[str, Tensor]:
    out = torch.zeros(1, speech.size(1), 512)
    out[0, :, 0:2] = speech[0, :, 0:2]
    return {"enc_out": out}
)");
  builder.description(TinyModelBuilder::single(
      {flexible("speech", {1, 128, 560}, {1}), TinyModelBuilder::array("speech_lengths", {1}, MLMultiArrayDataType::int32)},
      {flexible("enc_out", {1, 128, 512}, {1})}));
  return builder.save(folder);
}

// "enc_out" -> "alphas" [1, B]: channel 0 of each frame.
inline fs::path channelAlphas(const fs::path& folder) {
  TinyModelBuilder builder("CifAlphas");
  builder.define(R"(
def forward(self, enc_out: Tensor) -> Dict[str, Tensor]:
    return {"alphas": enc_out[:, :, 0] * 1.0}
)");
  builder.description(TinyModelBuilder::single({flexible("enc_out", {1, 128, 512}, {1})},
                                               {flexible("alphas", {1, 128}, {1})}));
  return builder.save(folder);
}

// "logits" [1, 128, V] peaking at round(1000 x channel 1 of each acoustic vector).
inline fs::path channelDecoder(const fs::path& folder, std::int64_t vocabularySize) {
  TinyModelBuilder builder("Decoder");
  builder.buffer("ids", {1, 1, vocabularySize}, [&] {
    std::vector<float> ids;
    for (std::int64_t j = 0; j < vocabularySize; ++j) ids.push_back(float(j));
    return ids;
  }());
  builder.define(R"(
def forward(self, enc: Tensor, elen: Tensor, ac: Tensor, tn: Tensor) -> Dict[str, Tensor]:
    target = torch.round(ac[:, :, 1:2] * 1000.0)
    return {"logits": 0.0 - (self.ids - target) * (self.ids - target)}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("enc", {1, 512, 512}), TinyModelBuilder::array("elen", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("ac", {1, 128, 512}), TinyModelBuilder::array("tn", {1}, MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array("logits", {1, 128, vocabularySize})}));
  return builder.save(folder);
}

// "ctc_logits" [1, B + 4, V]: four blank prompt frames, then one frame per speech frame
// peaking at round(channel 0 x 1000).
inline fs::path ctcEncoder(const fs::path& folder, std::int64_t vocabularySize) {
  TinyModelBuilder builder("SenseVoiceEncoder");
  builder.buffer("ids", {1, 1, vocabularySize}, [&] {
    std::vector<float> ids;
    for (std::int64_t j = 0; j < vocabularySize; ++j) ids.push_back(float(j));
    return ids;
  }());
  builder.define(R"(
def forward(self, speech: Tensor, speech_lengths: Tensor, language: Tensor, textnorm: Tensor) -> Dict[str, Tensor]:
    target = torch.cat([torch.zeros(1, 4, 1), torch.round(speech[:, :, 0:1] * 1000.0)], 1)
    return {"ctc_logits": 0.0 - (self.ids - target) * (self.ids - target)}
)");
  builder.description(TinyModelBuilder::single(
      {flexible("speech", {1, 128, 560}, {1}), TinyModelBuilder::array("speech_lengths", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("language", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("textnorm", {1}, MLMultiArrayDataType::int32)},
      {flexible("ctc_logits", {1, 132, vocabularySize}, {1})}));
  return builder.save(folder);
}

inline void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vantrel::testing
