#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"

// Small TorchScript stand-ins with the real models' names and shapes, built at test time.
namespace vantrel::testing {

using platform::ml::testing::TinyModelBuilder;

constexpr std::int64_t kChunkSamples = 160000;
constexpr std::int64_t kSegmentationFrames = 589;

inline std::shared_ptr<platform::ml::MLModel> loadStandIn(const std::filesystem::path& folder) {
  auto model = platform::ml::MLModel::load(folder);
  if (!model) throw std::runtime_error(model.error().description);
  return *model;
}

// 640-sample analysis frames (250 per chunk): loudness, and the log ratio of the 50-175 Hz band
// to the 175-4000 Hz band, shifted so that a low and a high voice fall on either side of zero.
inline const char* kVoiceFeatures = R"(
def features(self, audio: Tensor):
    frames = audio.reshape(1, 250, 640)
    loud = torch.log10(frames.pow(2).mean(dim=2) + 1e-10) + 4.0
    power = torch.fft_rfft(frames, dim=2).abs().pow(2)
    low = power[:, :, 2:7].sum(dim=2) + 1e-10
    high = power[:, :, 7:161].sum(dim=2) + 1e-10
    speech = (loud > 0.0).float()
    tilt = (torch.log10(low / high) + 1.9) * speech
    smooth = torch.avg_pool1d(tilt.unsqueeze(1), [15], [1], [7], False, False).squeeze(1)
    return loud, smooth, speech
)";

// The analysis frame under each of `count` frames spread over the chunk.
inline std::vector<float> frameIndex(std::int64_t count, std::int64_t over) {
  std::vector<float> index(static_cast<size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    index[static_cast<size_t>(i)] = static_cast<float>(((2 * i + 1) * over) / (2 * count));
  }
  return index;
}

// A learned-filterbank front end of `filters` filters of 251 taps at a stride of 10, as the real
// segmentation model opens with; its output is weighed by zero, so it only costs time.
inline void addFrontEnd(TinyModelBuilder& builder, std::int64_t filters) {
  std::vector<float> weights(static_cast<size_t>(std::max<std::int64_t>(filters, 1) * 251), 0.001f);
  builder.buffer("filters", {std::max<std::int64_t>(filters, 1), 1, 251}, std::move(weights));
}

inline std::string frontEndTerm(std::int64_t filters, const std::string& signal) {
  if (filters == 0) return "0.0";
  return "torch.conv1d(" + signal + ".reshape(1, 1, -1), self.filters, None, [10]).abs().mean() * 0.0";
}

// "audio" [1, 1, 160000] -> "segments" [1, 589, 7]: silence, the low voice as local speaker 0
// and the high voice as local speaker 1, no overlap classes. Benchmarks add a front end.
inline std::shared_ptr<platform::ml::MLModel> voiceSegmentation(const std::filesystem::path& folder,
                                                                std::int64_t frontEndFilters = 0) {
  TinyModelBuilder builder;
  builder.buffer("index", {kSegmentationFrames}, frameIndex(kSegmentationFrames, 250));
  addFrontEnd(builder, frontEndFilters);
  builder.define(std::string(kVoiceFeatures) + R"(
def forward(self, audio: Tensor) -> Tensor:
    cost = )" + frontEndTerm(frontEndFilters, "audio") + R"(
    loud, tilt, speech = self.features(audio)
    level = loud * 3.0
    index = self.index.long()
    low = (level + tilt * 6.0)[:, index]
    high = (level - tilt * 6.0)[:, index]
    none = torch.zeros_like(low)
    off = none - 100.0 + cost
    return torch.stack([none, low, high, off, off, off, off], dim=2)
)");
  builder.description(TinyModelBuilder::single({TinyModelBuilder::array("audio", {1, 1, kChunkSamples})},
                                               {TinyModelBuilder::array("segments", {1, kSegmentationFrames, 7})}));
  return loadStandIn(builder.save(folder));
}

// "waveform" [3, 160000] and "mask" [3, 589] -> "embedding" [3, 256]: the mean tilt d of the masked
// speech frames of row 0 as (d, -d, ...), opposite directions for the two voices.
inline std::shared_ptr<platform::ml::MLModel> voiceEmbedding(const std::filesystem::path& folder,
                                                             std::int64_t frontEndFilters = 0) {
  TinyModelBuilder builder;
  builder.buffer("index", {250}, frameIndex(250, kSegmentationFrames));
  addFrontEnd(builder, frontEndFilters);
  builder.define(std::string(kVoiceFeatures) + R"(
def forward(self, waveform: Tensor, mask: Tensor) -> Tensor:
    cost = )" + frontEndTerm(frontEndFilters, "waveform[0:1, :]") + R"(
    loud, tilt, speech = self.features(waveform[0:1, :])
    weights = mask[0:1, :][:, self.index.long()] * speech
    d = (weights * tilt).sum(dim=1, keepdim=True) / (weights.sum(dim=1, keepdim=True) + 1e-6)
    return torch.cat([d, -d], dim=1).repeat(3, 128) * 4.0 + cost
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("waveform", {3, kChunkSamples}), TinyModelBuilder::array("mask", {3, kSegmentationFrames})},
      {TinyModelBuilder::array("embedding", {3, 256})}));
  return loadStandIn(builder.save(folder));
}

}  // namespace vantrel::testing
