#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/tts/shared/testing/test_files.h"

// Tiny TorchScript models with the feature contracts of the four Supertonic-3 models.
//
// The duration predictor gives `secondsPerScalar` seconds per real text position (or a fixed
// `seconds`); each estimator step adds 1 to the real frames of the latent and keeps padding
// at 0; the vocoder gives `samplesPerFrame` samples per latent frame, each the mean of that
// frame over the channels.
namespace vantrel::testing {

using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

struct Supertonic3StandInOptions {
  float secondsPerScalar = 0.05f;
  float seconds = 0;  // used when above 0
  int samplesPerFrame = 3072;
};

inline void writeEstimator(const std::filesystem::path& folder, std::int64_t length) {
  TinyModelBuilder b;
  b.define(R"(
def forward(self, noisy_latent: Tensor, text_emb: Tensor, style_ttl: Tensor, latent_mask: Tensor, text_mask: Tensor, current_step: Tensor, total_step: Tensor) -> Tensor:
    return (noisy_latent + 1.0) * latent_mask + text_emb.mean() * 0.0 + current_step * 0.0 + total_step * 0.0
)");
  b.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("noisy_latent", {1, 144, length}), TinyModelBuilder::array("text_emb", {1, 8, 128}),
       TinyModelBuilder::array("style_ttl", {1, 50, 256}), TinyModelBuilder::array("latent_mask", {1, 1, length}),
       TinyModelBuilder::array("text_mask", {1, 1, 128}), TinyModelBuilder::array("current_step", {1}),
       TinyModelBuilder::array("total_step", {1})},
      {TinyModelBuilder::array("denoised_latent", {1, 144, length})}));
  b.save(folder);
}

// A 50 × 256 / 8 × 16 voice-style file; `rows` rows of style_ttl data.
inline std::string voiceStyleJson(int rows = 50, std::vector<int> ttlDims = {1, 50, 256}) {
  nlohmann::json ttl = nlohmann::json::array({nlohmann::json::array()});
  for (int r = 0; r < rows; ++r) ttl[0].push_back(std::vector<float>(256, 0.01f * static_cast<float>(r)));
  nlohmann::json dp = nlohmann::json::array({nlohmann::json::array()});
  for (int r = 0; r < 8; ++r) dp[0].push_back(std::vector<float>(16, 0.5f));
  return nlohmann::json{{"style_ttl", {{"data", ttl}, {"dims", ttlDims}, {"type", "float32"}}},
                        {"style_dp", {{"data", dp}, {"dims", {1, 8, 16}}, {"type", "float32"}}}}
      .dump();
}

// The model folder's files (dyn-int8, dyn-int4, ane-int4 and the float16 build), the table mapping scalar value v to id v + 1
// below 200, and two voices.
inline void writeSupertonic3StandIns(const std::filesystem::path& folder, const Supertonic3StandInOptions& options = {}) {
  const auto i32 = MLMultiArrayDataType::int32;
  {
    TinyModelBuilder b;
    b.buffer("rate", {1}, {options.secondsPerScalar});
    b.buffer("fixed", {1}, {options.seconds});
    b.define(R"(
def forward(self, text_ids: Tensor, text_mask: Tensor, style_dp: Tensor) -> Tensor:
    scaled = text_mask.sum().reshape([1]) * self.rate + style_dp.mean() * 0.0 + text_ids.float().mean() * 0.0
    if float(self.fixed[0].item()) > 0.0:
        return self.fixed * 1.0
    return scaled
)");
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("text_ids", {1, 128}, i32), TinyModelBuilder::array("text_mask", {1, 1, 128}),
         TinyModelBuilder::array("style_dp", {1, 8, 16})},
        {TinyModelBuilder::array("duration", {1})}));
    b.save(folder / "DurationPredictor.mlmodelc");
  }
  {
    TinyModelBuilder b;
    b.define(R"(
def forward(self, text_ids: Tensor, text_mask: Tensor, style_ttl: Tensor) -> Tensor:
    return style_ttl[:, 0:8, 0:128] * 0.0 + text_mask + text_ids.float().unsqueeze(1) * 0.0
)");
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("text_ids", {1, 128}, i32), TinyModelBuilder::array("text_mask", {1, 1, 128}),
         TinyModelBuilder::array("style_ttl", {1, 50, 256})},
        {TinyModelBuilder::array("text_emb", {1, 8, 128})}));
    b.save(folder / "TextEncoder.mlmodelc");
  }
  {
    TinyModelBuilder b;
    b.define(R"(
def forward(self, latent: Tensor) -> Tensor:
    return torch.repeat_interleave(latent.mean(1), )" + std::to_string(options.samplesPerFrame) + R"(, dim=1)
)");
    b.description(TinyModelBuilder::single({TinyModelBuilder::array("latent", {1, 144, -1})},
                                           {TinyModelBuilder::array("wav", {1, -1})}));
    b.save(folder / "Vocoder.mlmodelc");
  }
  writeEstimator(folder / "VectorEstimator.mlmodelc", -1);
  // The dynamic int8 and int4 builds and the int4 buckets.
  for (const char* q : {"int8", "int4"}) {
    writeEstimator(folder / ("VectorEstimatorVariants/VectorEstimator_" + std::string(q) + ".mlmodelc"), -1);
  }
  for (int length : {128, 256, 512}) {
    writeEstimator(folder / ("VectorEstimatorVariants/VectorEstimator_L" + std::to_string(length) + "_int4.mlmodelc"),
                   length);
  }
  writeFile(folder / "tts.json",
            R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512, "encoder": {}}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})");
  std::vector<std::int64_t> table(200);
  for (std::size_t v = 0; v < table.size(); ++v) table[v] = static_cast<std::int64_t>(v) + 1;
  writeFile(folder / "unicode_indexer.json", nlohmann::json(table).dump());
  writeFile(folder / "voice_styles/M1.json", voiceStyleJson());
  writeFile(folder / "voice_styles/F2.json", voiceStyleJson());
}

}  // namespace vantrel::testing
