#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"

namespace vantrel::testing {

using platform::ml::testing::TinyModelBuilder;

inline std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& folder) {
  auto model = platform::ml::MLModel::load(folder);
  if (!model) throw std::runtime_error(model.error().description);
  return *model;
}

inline platform::ml::MLFeatureDescription flexibleBatch(const std::string& name, std::vector<int64_t> shape) {
  auto feature = TinyModelBuilder::array(name, std::move(shape));
  feature.shape[0] = -1;
  return feature;
}

// "audio" [B, 1, chunk] -> `outputName` [B, frames, classes], every window scored with `scores`.
inline std::shared_ptr<platform::ml::MLModel> fixedScoresModel(const std::filesystem::path& folder,
                                                               int64_t chunk, int64_t frames, int64_t classes,
                                                               std::vector<float> scores,
                                                               const std::string& outputName = "segments") {
  TinyModelBuilder builder;
  builder.buffer("scores", {frames, classes}, std::move(scores));
  builder.define(R"(
def forward(self, audio: Tensor) -> Tensor:
    return self.scores.unsqueeze(0).repeat(audio.size(0), 1, 1) + audio.sum() * 0.0
)");
  builder.description(TinyModelBuilder::single({flexibleBatch("audio", {1, 1, chunk})},
                                               {flexibleBatch(outputName, {1, frames, classes})}));
  return loadModel(builder.save(folder));
}

}  // namespace vantrel::testing
