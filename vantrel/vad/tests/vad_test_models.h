#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"

namespace vantrel::testing {

// A stand-in of the detector's contract: the probability is `gain` times the mean square of the
// chunk (clamped to 1); "new_hidden_state" echoes the first 128 input values (context, then the
// chunk's head) and "new_cell_state" is "cell_state" + 1, so the state carried shows in results.
inline std::filesystem::path energyVadModel(const std::filesystem::path& folder,
                                            const std::string& probabilityName = "vad_output", float gain = 10) {
  using platform::ml::testing::TinyModelBuilder;
  TinyModelBuilder builder("SileroVad");
  builder.buffer("gain", {1}, {gain});
  std::string source = R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor) -> Dict[str, Tensor]:
    chunk = audio_input[:, 64:4160]
    probability = torch.clamp(torch.mean(chunk * chunk) * self.gain, 0.0, 1.0).reshape(1, 1)
    out = {"new_hidden_state": audio_input[:, 0:128] * 1.0, "new_cell_state": cell_state + 1.0}
)";
  if (!probabilityName.empty()) source += "    out[\"" + probabilityName + "\"] = probability\n";
  source += "    return out\n";
  builder.define(source);
  std::vector<platform::ml::MLFeatureDescription> outputs{TinyModelBuilder::array("new_hidden_state", {1, 128}),
                                                          TinyModelBuilder::array("new_cell_state", {1, 128})};
  if (!probabilityName.empty()) outputs.push_back(TinyModelBuilder::array(probabilityName, {1, 1}));
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("audio_input", {1, 4160}), TinyModelBuilder::array("hidden_state", {1, 128}),
       TinyModelBuilder::array("cell_state", {1, 128})},
      outputs));
  return builder.save(folder);
}

// The same stand-in at the release's resolution: each 32 ms step's probability is `gain` times
// its mean square (clamped to 1), given as "step_probabilities", and the chunk's is their mean.
inline std::filesystem::path steppedEnergyVadModel(const std::filesystem::path& folder, float gain = 10) {
  using platform::ml::testing::TinyModelBuilder;
  TinyModelBuilder builder("SileroVad");
  builder.buffer("gain", {1}, {gain});
  builder.define(R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor) -> Dict[str, Tensor]:
    steps = audio_input[:, 64:4160].reshape(8, 512)
    probabilities = torch.clamp(torch.mean(steps * steps, 1) * self.gain, 0.0, 1.0)
    return {"vad_output": probabilities.mean().reshape(1, 1), "step_probabilities": probabilities.reshape(1, 8),
            "new_hidden_state": hidden_state * 1.0, "new_cell_state": cell_state * 1.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("audio_input", {1, 4160}), TinyModelBuilder::array("hidden_state", {1, 128}),
       TinyModelBuilder::array("cell_state", {1, 128})},
      {TinyModelBuilder::array("vad_output", {1, 1}), TinyModelBuilder::array("step_probabilities", {1, 8}),
       TinyModelBuilder::array("new_hidden_state", {1, 128}), TinyModelBuilder::array("new_cell_state", {1, 128})}));
  return builder.save(folder);
}

inline std::shared_ptr<const platform::ml::MLModel> loadVadModel(const std::filesystem::path& folder) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  auto model = platform::ml::MLModel::load(folder, configuration);
  if (!model) throw std::runtime_error(model.error().description);
  return *model;
}

}  // namespace vantrel::testing
