#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/tts/shared/testing/test_files.h"

// Tiny TorchScript models with the feature contracts of the eight StyleTTS2 stages.
//
// The text encoder gives every token its id in each of 4 channels; BERT gives d_en with the
// ids in 4 rows (masked past N) and an 8-wide embedding; the duration logits give token id i
// `durations[i]` frames. The decoder front repeats row 0 of asr twice per frame, and the
// upsampler returns that row, then fills up to F × samplesPerFrame samples with
// (acoustic[0] + mean of the harmonic source, which carries prosodic[0]).
namespace vantrel::testing {

using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

struct StyleTTS2StandInOptions {
  // Frames by token id; ids past the end take 1. 0 means strongly negative logits.
  std::vector<float> durations = std::vector<float>(200, 1.0f);
  int samplesPerFrame = 300;
  // BERT's duration features one column short of the padded length.
  bool shortBertColumns = false;
  // Duration logits of rank 2.
  bool flatLogits = false;
  // Widths of the text features (H) and of the per-token duration features (D).
  int textChannels = 4;
  int durationWidth = 6;
};

inline void writeBert(const std::filesystem::path& folder, const StyleTTS2StandInOptions& options) {
  const auto i32 = MLMultiArrayDataType::int32;
  TinyModelBuilder b;
  b.define(std::string(R"(
def forward(self, tokens: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    ids = tokens.float() * attention_mask.float()
    d_en = ids.unsqueeze(1).repeat(1, 4, 1)
)") + (options.shortBertColumns ? "    d_en = d_en[:, :, 0:d_en.size(2) - 1]\n" : "") + R"(
    embedding = ids.unsqueeze(2).repeat(1, 1, 8) * 0.01
    return {"bert_dur": embedding, "d_en": d_en}
)");
  b.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("tokens", {1, -1}, i32), TinyModelBuilder::array("attention_mask", {1, -1}, i32)},
      {TinyModelBuilder::array("bert_dur", {1, -1, 8}), TinyModelBuilder::array("d_en", {1, 4, -1})}));
  b.save(folder);
}

inline void writeSampler(const std::filesystem::path& folder) {
  TinyModelBuilder b;
  b.define(R"(
def forward(self, noise_init: Tensor, noises_aux: Tensor, embedding: Tensor, features: Tensor) -> Tensor:
    return features + noise_init[0] * 0.1 + noises_aux.sum(0)[0] * 0.01 + embedding.mean() * 0.0
)");
  b.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("noise_init", {1, 1, 256}), TinyModelBuilder::array("noises_aux", {4, 1, 1, 256}),
       TinyModelBuilder::array("embedding", {1, -1, 8}), TinyModelBuilder::array("features", {1, 256})},
      {TinyModelBuilder::array("s_pred", {1, 256})}));
  b.save(folder);
}

// The eight default bundles and the six bucket bundles, into `folder`.
inline void writeStyleTTS2StandIns(const std::filesystem::path& folder, const StyleTTS2StandInOptions& options = {}) {
  const auto i32 = MLMultiArrayDataType::int32;
  {
    TinyModelBuilder b;
    b.define(R"(
def forward(self, tokens: Tensor, input_lengths: Tensor, text_mask: Tensor) -> Tensor:
    n = int(input_lengths[0].item())
    return tokens.float()[:, 0:n].unsqueeze(1).repeat(1, )" + std::to_string(options.textChannels) + R"(, 1) + text_mask.unsqueeze(1)
)");
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("tokens", {1, -1}, i32), TinyModelBuilder::array("input_lengths", {1}, i32),
         TinyModelBuilder::array("text_mask", {1, -1})},
        {TinyModelBuilder::array("t_en", {1, options.textChannels, -1})}));
    b.save(folder / "text_encoder_fp16.mlmodelc");
  }
  writeBert(folder / "bert_fp16.mlmodelc", options);
  {
    TinyModelBuilder b;
    b.define(R"(
def forward(self, mel: Tensor) -> Tensor:
    return torch.ones(1, 256) * mel.mean() + torch.arange(256).float().unsqueeze(0) * 0.001
)");
    b.description(TinyModelBuilder::single({TinyModelBuilder::array("mel", {1, 1, 80, -1})},
                                           {TinyModelBuilder::array("style", {1, 256})}));
    b.save(folder / "ref_encoder_fp16.mlmodelc");
  }
  writeSampler(folder / "fused_diffusion_sampler_fp16.mlmodelc");
  {
    std::vector<float> table(options.durations);
    table.resize(200, 1.0f);
    TinyModelBuilder b;
    b.buffer("table", {200}, table);
    b.define(std::string(R"(
def forward(self, d_en: Tensor, s: Tensor, text_mask: Tensor) -> Dict[str, Tensor]:
    ids = d_en[0, 0, :].long().clamp(0, 199)
    frames = self.table[ids]
    k = torch.arange(3).float()
    logits = ((k.unsqueeze(0) < frames.unsqueeze(1)).float() * 40.0 - 20.0).unsqueeze(0)
    d = d_en.transpose(1, 2)[:, :, 0:1].repeat(1, 1, )" + std::to_string(options.durationWidth) + R"() + text_mask.unsqueeze(2)
)") + (options.flatLogits ? "    logits = logits[0]\n" : "") + R"(
    return {"d": d, "duration": logits}
)");
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("d_en", {1, 4, -1}), TinyModelBuilder::array("s", {1, 128}),
         TinyModelBuilder::array("text_mask", {1, -1})},
        {TinyModelBuilder::array("d", {1, -1, options.durationWidth}),
         TinyModelBuilder::array("duration", {1, -1, 3})}));
    b.save(folder / "duration_predictor_fp16.mlmodelc");
  }
  {
    TinyModelBuilder b;
    b.define(R"(
def forward(self, en: Tensor, s: Tensor) -> Dict[str, Tensor]:
    f0 = torch.repeat_interleave(en[:, 0, :], 2, dim=1)
    har = torch.ones(1, 1, en.size(2) * )" + std::to_string(options.samplesPerFrame) + R"() * s[0, 0]
    return {"F0_pred": f0, "N_pred": f0 * 0.01, "har_source": har}
)");
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("en", {1, options.durationWidth, -1}), TinyModelBuilder::array("s", {1, 128})},
        {TinyModelBuilder::array("F0_pred", {1, -1}), TinyModelBuilder::array("N_pred", {1, -1}),
         TinyModelBuilder::array("har_source", {1, 1, -1})}));
    b.save(folder / "fused_f0n_har_source.mlmodelc");
  }
  {
    TinyModelBuilder b;
    b.define(R"(
def forward(self, asr: Tensor, f0_pred: Tensor, n_pred: Tensor, ref: Tensor) -> Tensor:
    row = torch.repeat_interleave(asr[:, 0:1, :], 2, dim=2)
    return row.repeat(1, 512, 1) + f0_pred.mean() * 0.0 + n_pred.mean() * 0.0
)");
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("asr", {1, options.textChannels, -1}), TinyModelBuilder::array("f0_pred", {1, -1}),
         TinyModelBuilder::array("n_pred", {1, -1}), TinyModelBuilder::array("ref", {1, 128})},
        {TinyModelBuilder::array("x", {1, 512, -1})}));
    b.save(folder / "decoder_pre_fp16.mlmodelc");
  }
  {
    TinyModelBuilder b;
    b.define(R"(
def forward(self, x_pre: Tensor, ref: Tensor, har_source: Tensor) -> Tensor:
    length = har_source.size(2)
    row = x_pre[0, 0, :]
    fill = torch.ones(length) * (ref[0, 0] + har_source.mean())
    out = torch.cat([row, fill])[0:length]
    return out.unsqueeze(0)
)");
    b.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("x_pre", {1, 512, -1}), TinyModelBuilder::array("ref", {1, 128}),
         TinyModelBuilder::array("har_source", {1, 1, -1})},
        {TinyModelBuilder::array("waveform", {1, -1})}));
    b.save(folder / "decoder_upsample_fp16.mlmodelc");
  }
  for (int size : {64, 128, 256}) {
    writeBert(folder / ("bert_fp16_t" + std::to_string(size) + ".mlmodelc"), options);
    writeSampler(folder / ("fused_diffusion_sampler_fp16_t" + std::to_string(size) + ".mlmodelc"));
  }
}

}  // namespace vantrel::testing
