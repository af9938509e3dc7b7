#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/diarization/sortformer/offline_sortformer_models.h"

// TorchScript stand-ins for the whole-file Sortformer model ("mel" [1, 128, 3072] and
// "mel_length" [1] in, "speaker_preds" [1, 384, 4] out), built at test time.
namespace vantrel::testing {

using platform::ml::testing::TinyModelBuilder;

inline platform::ml::ModelDescription offlineSortformerDescription(const std::string& output = "speaker_preds") {
  return TinyModelBuilder::single(
      {TinyModelBuilder::array("mel", {1, 128, 3072}),
       TinyModelBuilder::array("mel_length", {1}, platform::ml::MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array(output, {1, 384, 4})});
}

// Per output frame, the low voice (strong 50-190 Hz bands against 190-600 Hz) and the high voice
// as two speaker columns, in order of appearance within the window, as an end-to-end model's
// columns are: a window whose first voiced frame is the high voice has it in column 0. Frames
// past "mel_length" are silent. `costLayers` 512 x 512 products only cost time.
inline std::filesystem::path offlineVoiceSortformer(const std::filesystem::path& folder, std::int64_t costLayers = 0) {
  TinyModelBuilder builder;
  builder.buffer("weights", {128, 512}, std::vector<float>(128 * 512, 0.001f));
  builder.buffer("square", {512, 512}, std::vector<float>(512 * 512, 0.001f));
  builder.buffer("layers", {costLayers}, std::vector<float>(static_cast<size_t>(costLayers), 0.0f));
  builder.define(R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    frames = mel[0].transpose(0, 1).reshape(384, 8, 128)
    power = torch.exp(frames).mean(dim=1)
    loud = torch.log10(power.sum(dim=1) + 1e-10) + 1.5
    low = power[:, 2:8].sum(dim=1) + 1e-10
    high = power[:, 8:25].sum(dim=1) + 1e-10
    tilt = torch.log10(low / high) + 2.25
    valid = (torch.arange(384) * 8 < mel_length[0]).float()
    speech = torch.sigmoid(loud * 4.0) * valid
    lowVoice = speech * torch.sigmoid(tilt * 8.0)
    highVoice = speech * torch.sigmoid(tilt * -8.0)
    hidden = mel[0].transpose(0, 1) @ self.weights
    cost = torch.zeros(1)
    for _ in range(self.layers.size(0)):
        hidden = hidden @ self.square
        cost = cost + hidden.sum() * 0.0
    first = int(torch.argmax((speech > 0.5).int()))
    none = torch.zeros_like(lowVoice)
    if bool(tilt[first] < 0.0):
        preds = torch.stack([highVoice, lowVoice, none, none], dim=1)
    else:
        preds = torch.stack([lowVoice, highVoice, none, none], dim=1)
    return {"speaker_preds": preds.unsqueeze(0) + cost}
)");
  builder.description(offlineSortformerDescription());
  return builder.save(folder);
}

// "speaker_preds" frame t, column c = "mel" band c at window frame t (3072 frames), so a test can
// read back what the window held.
inline std::filesystem::path offlineEchoSortformer(const std::filesystem::path& folder,
                                                   const std::string& output = "speaker_preds") {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    return {")" + output + R"(": mel[:, 0:4, :].transpose(1, 2) * 1.0}
)");
  builder.description(offlineSortformerDescription(output));
  return builder.save(folder);
}

inline OfflineSortformerModels offlineModels(const std::filesystem::path& folder) {
  auto model = platform::ml::MLModel::load(folder);
  if (!model) throw std::runtime_error(model.error().description);
  auto models = OfflineSortformerModels::make(OfflineSortformerConfig::defaultConfig(), *model, 0.1);
  if (!models) throw std::runtime_error(models.error().localizedDescription());
  return *models;
}

}  // namespace vantrel::testing
