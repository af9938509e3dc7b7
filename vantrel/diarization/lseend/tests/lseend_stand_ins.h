#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/diarization/lseend/lseend_feature_provider.h"
#include "vantrel/diarization/lseend/lseend_model.h"

// A TorchScript stand-in for the LS-EEND step model, with the real input, output and state names
// and the shapes its metadata gives, built at test time. Speaker track c is active where band group c
// of the step's output frame stands out from the other groups and from its own
// running mean (mean-normalised log mel); every state array
// is carried on and "enc_scale" counts the steps, which nudges the probabilities, so that a
// state that is not restored shows. Features holding NaN make the step fail (an output of the wrong shape).
namespace vantrel::testing {

using platform::ml::testing::TinyModelBuilder;

inline LSEENDMetadata smallMetadata(std::int64_t sampleRate = 8000) {
  LSEENDMetadata m;
  m.chunkSize = 5;
  m.frameDurationSeconds = 0.1f;
  m.maxSpeakers = 4;
  m.sampleRate = sampleRate;
  m.maxNspks = 4;
  m.hopLength = sampleRate / 100;
  m.winLength = sampleRate / 40;
  m.nMels = 24;
  m.contextSize = 7;
  m.subsampling = 10;
  m.convDelay = 2;
  m.nUnits = 16;
  m.nHeads = 2;
  m.encNLayers = 1;
  m.decNLayers = 1;
  m.convKernelSize = 3;
  return m;
}

// `costLayers` adds that many products of the step's frames with a weight of nUnits x nUnits,
// weighed by zero: they only cost time, as a real model's layers do.
inline std::filesystem::path lseendStandIn(const std::filesystem::path& folder, const LSEENDMetadata& m,
                                           const std::string& config, std::int64_t costLayers = 0) {
  TinyModelBuilder builder;
  builder.buffer("project", {m.nMels, m.nUnits}, std::vector<float>(static_cast<size_t>(m.nMels * m.nUnits), 0.01f));
  builder.buffer("square", {m.nUnits, m.nUnits}, std::vector<float>(static_cast<size_t>(m.nUnits * m.nUnits), 0.01f));
  builder.buffer("layers", {costLayers}, std::vector<float>(static_cast<size_t>(costLayers), 0.0f));
  const std::string C = std::to_string(m.chunkSize);
  const std::string s = std::to_string(m.subsampling);
  // The output frames' mel frames, as centred in the window as its size allows.
  const std::string ctx = std::to_string(std::min(m.contextSize, m.inputFramesPerStep() - m.chunkSize * m.subsampling));
  const std::string group = std::to_string(m.nMels / m.maxSpeakers);
  builder.define(R"(
def forward(self, features: Tensor, enc_kv: Tensor, enc_scale: Tensor, enc_conv_cache: Tensor, cnn_window: Tensor, dec_kv: Tensor, dec_scale: Tensor, valid_mask: Tensor) -> Dict[str, Tensor]:
    core = features[0, )" + ctx + ":" + ctx + " + " + C + " * " + s + R"(, :].reshape()" + C + ", " + s + R"(, -1).mean(dim=1)
    groups = core[:, 0:)" + std::to_string(m.maxSpeakers * (m.nMels / m.maxSpeakers)) + R"(].reshape()" + C + ", " +
                 std::to_string(m.maxSpeakers) + ", " + group + R"().mean(dim=2)
    rel = groups - groups.mean(dim=1, keepdim=True)
    hidden = features[0] @ self.project
    cost = torch.zeros(1)
    for _ in range(self.layers.size(0)):
        hidden = hidden @ self.square
        cost = cost + hidden.sum() * 0.0
    probs = cost + torch.sigmoid(rel * 6.0 - 1.0 + enc_scale[0, 0] * 0.001) * torch.sigmoid(groups * 6.0 - 2.0) * valid_mask.unsqueeze(1)
    if bool(torch.isnan(features).any()):
        probs = torch.zeros(1, 1)
    return {"probs": probs.unsqueeze(0), "enc_kv_new": enc_kv * 1.0, "enc_scale_new": enc_scale + 1.0,
            "enc_conv_cache_new": enc_conv_cache * 1.0, "cnn_window_new": cnn_window * 1.0,
            "dec_kv_new": dec_kv * 1.0, "dec_scale_new": dec_scale * 1.0}
)");
  std::vector<platform::ml::MLFeatureDescription> inputs = {
      TinyModelBuilder::array("features", {1, m.inputFramesPerStep(), m.nMels})};
  std::vector<platform::ml::MLFeatureDescription> outputs = {TinyModelBuilder::array("probs", {1, m.chunkSize, m.maxSpeakers})};
  const auto shapes = LSEENDInput::stateShapes(m);
  for (size_t i = 0; i < shapes.size(); ++i) {
    inputs.push_back(TinyModelBuilder::array(LSEENDInput::kStateNames[i], shapes[i]));
    outputs.push_back(TinyModelBuilder::array(std::string(LSEENDInput::kStateNames[i]) + "_new", shapes[i]));
  }
  inputs.push_back(TinyModelBuilder::array("valid_mask", {m.chunkSize}));
  auto description = TinyModelBuilder::single(inputs, outputs);
  if (!config.empty()) description.creatorDefined["config"] = config;
  builder.description(description);
  return builder.save(folder);
}

inline std::shared_ptr<LSEENDModel> lseendModel(const std::filesystem::path& folder, const LSEENDMetadata& m,
                                                std::int64_t costLayers = 0) {
  auto model = LSEENDModel::make(lseendStandIn(folder, m, m.encode(), costLayers), platform::ml::MLComputeUnits::cpuOnly);
  if (!model) throw std::runtime_error(model.error().localizedDescription());
  return *model;
}

}  // namespace vantrel::testing
