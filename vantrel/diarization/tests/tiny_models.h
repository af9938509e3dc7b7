/*
 * Builds small TorchScript models whose outputs can be worked out by hand, so tests can run the
 * diarization stages without real weights. Each builder function defines a forward method,
 * describes its input and output shapes, saves the result into the given folder and loads it back
 * through one shared loader. The feature and embedding models belong together: the second flattens
 * the 8 by 2 features back into the 16 samples that the first one reshaped.
 */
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

// A failed load throws with the loader's description, so callers never receive a null model from
// that path.
inline std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& folder) {
  auto model = platform::ml::MLModel::load(folder);
  if (!model) throw std::runtime_error(model.error().description);
  return *model;
}

inline platform::ml::MLFeatureDescription flexibleBatch(const std::string& name, std::vector<int64_t> shape) {
  auto feature = TinyModelBuilder::array(name, std::move(shape));
  // Overwrites whatever leading size the caller gave: {1, 1, chunk} becomes {-1, 1, chunk}. The
  // shape must therefore have at least one dimension.
  feature.shape[0] = -1;
  return feature;
}

// "audio" [B, 1, chunk] -> `outputName` [B, frames, classes], every window scored with `scores`.
inline std::shared_ptr<platform::ml::MLModel> fixedScoresModel(const std::filesystem::path& folder,
                                                               int64_t chunk, int64_t frames, int64_t classes,
                                                               std::vector<float> scores,
                                                               const std::string& outputName = "segments") {
  TinyModelBuilder builder;
  // The flat scores are read row by row, one row per frame, so the vector needs frames * classes
  // values.
  builder.buffer("scores", {frames, classes}, std::move(scores));
  // The score table is repeated once per batch entry. The audio term adds zero for finite samples,
  // but an infinite or NaN sample would turn every score into NaN.
  builder.define(R"(
def forward(self, audio: Tensor) -> Tensor:
    return self.scores.unsqueeze(0).repeat(audio.size(0), 1, 1) + audio.sum() * 0.0
)");
  builder.description(TinyModelBuilder::single({flexibleBatch("audio", {1, 1, chunk})},
                                               {flexibleBatch(outputName, {1, frames, classes})}));
  return loadModel(builder.save(folder));
}

}  // namespace vantrel::testing

namespace vantrel::testing {

// "embeddings" [n, 256] -> "rho" = the first 128 values; only the listed batch sizes load.
inline std::shared_ptr<platform::ml::MLModel> pldaModel(const std::filesystem::path& folder,
                                                        const std::vector<int64_t>& batchSizes) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, embeddings: Tensor) -> Tensor:
    return embeddings[:, 0:128] * 1.0
)");
  // The default shape takes the first listed size, so batchSizes must not be empty.
  auto input = TinyModelBuilder::array("embeddings", {batchSizes.front(), 256});
  input.constraintType = platform::ml::ShapeConstraintType::enumerated;
  // For {1, 8, 32} this accepts [1, 256], [8, 256] and [32, 256]. The output leaves its first
  // dimension open because it follows the batch.
  for (auto n : batchSizes) input.enumeratedShapes.push_back({n, 256});
  auto output = TinyModelBuilder::array("rho", {-1, 128});
  builder.description(TinyModelBuilder::single({input}, {output}));
  return loadModel(builder.save(folder));
}

// "audio" [1, 1, 16] -> "fbank_features" [1, 8, 2], the samples themselves.
inline std::shared_ptr<platform::ml::MLModel> fbankModel(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, audio: Tensor) -> Tensor:
    return audio.reshape(1, 8, 2) * 1.0
)");
  builder.description(TinyModelBuilder::single({TinyModelBuilder::array("audio", {1, 1, 16})},
                                               {TinyModelBuilder::array("fbank_features", {1, 8, 2})}));
  return loadModel(builder.save(folder));
}

// embedding[2k] = the sum of the weights, embedding[2k+1] = the window's first sample.
inline std::shared_ptr<platform::ml::MLModel> embeddingModel(const std::filesystem::path& folder,
                                                             int64_t frames = 8) {
  TinyModelBuilder builder;
  // The pair [weight sum, first sample] is repeated 128 times to fill 256 values. Eight weights of
  // 1 and a first sample of 0.5 give 8, 0.5, 8, 0.5 and so on, so a test can read back which mask
  // and which window produced an embedding.
  builder.define(R"(
def forward(self, fbank_features: Tensor, weights: Tensor) -> Tensor:
    first = fbank_features.reshape(1, 16)[:, 0:1]
    return torch.cat([weights.sum(dim=1, keepdim=True), first], dim=1).repeat(1, 128)
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("fbank_features", {1, 8, 2}), TinyModelBuilder::array("weights", {1, frames})},
      {TinyModelBuilder::array("embedding", {1, 256})}));
  return loadModel(builder.save(folder));
}

}  // namespace vantrel::testing
