#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/diarization/sortformer/sortformer_models.h"

// A TorchScript stand-in for the streaming Sortformer main model at the default sizes, built at
// test time. Per output frame (8 mel frames) it measures loudness and the balance of the
// 50-190 Hz bands against the 190-600 Hz bands of the log-mel input, so that a low and a high
// voice fall on either side; it returns both as the frame's embedding (values 0 and 1) and
// predicts speaker 0 for the low voice and speaker 1 for the high one, for the cache, FIFO and
// chunk frames alike (packed in that order, as the real model does).
namespace vantrel::testing {

using platform::ml::testing::TinyModelBuilder;

// `costLayers` adds that many 512 x 512 products over the cache, FIFO and chunk rows whose
// result is weighed by zero: it only costs time, roughly as a real model's layers do.
inline std::filesystem::path voiceSortformer(const std::filesystem::path& folder, std::int64_t costLayers = 0,
                                             std::map<std::string, std::string> metadata = {}) {
  TinyModelBuilder builder;
  builder.buffer("weights", {512, 512}, std::vector<float>(512 * 512, 0.001f));
  builder.buffer("layers", {costLayers}, std::vector<float>(static_cast<size_t>(costLayers), 0.0f));
  builder.define(R"(
def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor, spkcache_lengths: Tensor, fifo: Tensor, fifo_lengths: Tensor) -> Dict[str, Tensor]:
    frames = (int(chunk_lengths[0]) + 7) // 8
    mel = chunk[0, 0:frames * 8, :].reshape(frames, 8, 128)
    power = torch.exp(mel).mean(dim=1)
    loud = torch.log10(power.sum(dim=1) + 1e-10) + 1.5
    low = power[:, 2:8].sum(dim=1) + 1e-10
    high = power[:, 8:25].sum(dim=1) + 1e-10
    tilt = torch.log10(low / high) + 2.25
    embs = torch.zeros(1, 14, 512)
    embs[0, 0:frames, 0] = loud
    embs[0, 0:frames, 1] = tilt
    cached = int(spkcache_lengths[0])
    queued = int(fifo_lengths[0])
    rows = torch.cat([spkcache[0, 0:cached, :], fifo[0, 0:queued, :], embs[0, 0:frames, :]], dim=0)
    cost = torch.zeros(1)
    for _ in range(self.layers.size(0)):
        cost = cost + (rows @ self.weights).sum() * 0.0
    speech = torch.sigmoid(rows[:, 0] * 4.0)
    first = speech * torch.sigmoid(rows[:, 1] * 8.0)
    second = speech * torch.sigmoid(rows[:, 1] * -8.0)
    none = torch.zeros_like(first)
    preds = torch.zeros(1, 242, 4)
    preds[0, 0:rows.size(0), :] = torch.stack([first, second, none, none], dim=1) + cost
    return {"speaker_preds": preds, "chunk_pre_encoder_embs": embs, "chunk_pre_encoder_lengths": chunk_lengths * 0 + frames}
)");
  auto description = TinyModelBuilder::single(
      {TinyModelBuilder::array("chunk", {1, 112, 128}),
       TinyModelBuilder::array("chunk_lengths", {1}, platform::ml::MLMultiArrayDataType::int32),
       TinyModelBuilder::array("spkcache", {1, 188, 512}),
       TinyModelBuilder::array("spkcache_lengths", {1}, platform::ml::MLMultiArrayDataType::int32),
       TinyModelBuilder::array("fifo", {1, 40, 512}),
       TinyModelBuilder::array("fifo_lengths", {1}, platform::ml::MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array("speaker_preds", {1, 242, 4}),
       TinyModelBuilder::array("chunk_pre_encoder_embs", {1, 14, 512}),
       TinyModelBuilder::array("chunk_pre_encoder_lengths", {1}, platform::ml::MLMultiArrayDataType::int32)});
  description.creatorDefined = std::move(metadata);
  builder.description(description);
  return builder.save(folder);
}

inline SortformerModels voiceSortformerModels(const std::filesystem::path& folder, std::int64_t costLayers = 0,
                                              std::map<std::string, std::string> metadata = {}) {
  auto model = platform::ml::MLModel::load(voiceSortformer(folder, costLayers, std::move(metadata)));
  if (!model) throw std::runtime_error(model.error().description);
  auto models = SortformerModels::make(SortformerConfig::defaultConfig(), *model, 0.25);
  if (!models) throw std::runtime_error(models.error().localizedDescription());
  return *models;
}

}  // namespace vantrel::testing
