#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ml/testing/tiny_model_builder.h"

// Stand-ins of the English Nemotron model set with its exact feature names. Small geometry
// from metadata.json: 16 token classes and the blank 16, LSTM states [2, 1, 8], small caches.
namespace vantrel::testing {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

inline constexpr const char* kNemotronMetadata = R"({"chunk_mel_frames": 112, "chunk_ms": 1120, "pre_encode_cache": 9,
  "total_mel_frames": 121, "vocab_size": 16, "blank_idx": 16, "decoder_hidden": 8, "decoder_layers": 2,
  "cache_channel_shape": [1, 2, 4, 8], "cache_time_shape": [1, 2, 8, 2]})";

enum class NemotronEncoderKind {
  loudness,  // step t: channel 0 the loudest mel value of its 8 frames, channel 2 the step index
  zeros,     // all-zero output, as a failed int8 encoder gives
  gated,     // loudness only while the cache length input is 1, zeros otherwise
};

// Encoder: 8 mel frames per output step after the 9 carried-over ones; "cache_len_out" counts
// the chunks on from "cache_len".
inline void nemotronEncoder(const fs::path& folder, NemotronEncoderKind kind = NemotronEncoderKind::loudness) {
  TinyModelBuilder builder("Encoder");
  const std::string gate = kind == NemotronEncoderKind::zeros   ? "0.0"
                           : kind == NemotronEncoderKind::gated ? "(cache_len.float()[0] == 1.0).float()"
                                                                : "1.0";
  builder.define(R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor,
            cache_len: Tensor) -> Dict[str, Tensor]:
    steps = (mel.size(2) - 9) // 8
    loud = mel[0, :, 9:9 + 8 * steps].reshape(mel.size(1), steps, 8).amax(2).amax(0)
    encoded = torch.zeros(1, 4, steps)
    encoded[0, 0] = loud
    encoded[0, 2] = torch.arange(steps).float()
    encoded = encoded * )" + gate + R"(
    return {"encoded": encoded, "cache_channel_out": cache_channel + 1.0, "cache_time_out": cache_time * 1.0,
            "cache_len_out": cache_len + 1}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("mel", {}), TinyModelBuilder::array("mel_length", {}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("cache_channel", {}), TinyModelBuilder::array("cache_time", {}),
       TinyModelBuilder::array("cache_len", {}, MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array("encoded", {}), TinyModelBuilder::array("cache_channel_out", {}),
       TinyModelBuilder::array("cache_time_out", {}),
       TinyModelBuilder::array("cache_len_out", {}, MLMultiArrayDataType::int32)}));
  builder.save(folder);
}

// The joint's rule, shared with the fused model: on a loud step (loudest mel above -14) the
// token 5 + (step mod 2) unless it was the last one emitted, else the blank. `greedy` never
// gives the blank on a loud step.
inline std::string nemotronJointRule(bool greedy, int blank) {
  return std::string(R"(
    loud = bool(encoder[0, 0, 0] > -14.0)
    wanted = 5 + int(encoder[0, 2, 0]) % 2
    logits = torch.zeros(1, 1, 1, )" + std::to_string(blank + 1) + R"()
    if loud and ()") + (greedy ? "True" : "False") + R"( or wanted != last):
        logits[0, 0, 0, wanted] = 1.0
    else:
        logits[0, 0, 0, )" + std::to_string(blank) + R"(] = 1.0
)";
}

// Prediction network: "decoder_out" carries the token fed; "h_out" counts the steps.
inline void nemotronDecoder(const fs::path& folder) {
  TinyModelBuilder builder("Decoder");
  builder.define(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    out = torch.zeros(1, 8, 1)
    out[0, 0, 0] = token.float()[0, 0]
    return {"decoder_out": out, "h_out": h_in + 1.0, "c_out": c_in * 1.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("token", {1, 1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("token_length", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("h_in", {}), TinyModelBuilder::array("c_in", {})},
      {TinyModelBuilder::array("decoder_out", {1, 8, 1}), TinyModelBuilder::array("h_out", {}),
       TinyModelBuilder::array("c_out", {})}));
  builder.save(folder);
}

inline void nemotronJoint(const fs::path& folder, bool greedy, int blank) {
  TinyModelBuilder builder("Joint");
  builder.define(R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    last = int(decoder[0, 0, 0])
)" + nemotronJointRule(greedy, blank) + R"(    return {"logits": logits}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("encoder", {1, 4, 1}), TinyModelBuilder::array("decoder", {1, 8, 1})},
      {TinyModelBuilder::array("logits", {})}));
  builder.save(folder);
}

// Fused decoder-joint with the same rule; its "h_out" counts by 100 so that a test tells the paths apart.
inline void nemotronDecoderJoint(const fs::path& folder, int blank) {
  TinyModelBuilder builder("DecoderJoint");
  builder.define(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, encoder: Tensor) -> Dict[str, Tensor]:
    last = int(token[0, 0])
)" + nemotronJointRule(false, blank) + R"(    return {"logits": logits, "h_out": h_in + 100.0, "c_out": c_in * 1.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("token", {1, 1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("token_length", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("h_in", {}), TinyModelBuilder::array("c_in", {}),
       TinyModelBuilder::array("encoder", {1, 4, 1})},
      {TinyModelBuilder::array("logits", {}), TinyModelBuilder::array("h_out", {}),
       TinyModelBuilder::array("c_out", {})}));
  builder.save(folder);
}

struct NemotronSet {
  NemotronEncoderKind encoder = NemotronEncoderKind::loudness;
  bool greedy = false;
  bool fused = false;
  const char* metadata = kNemotronMetadata;  // none written when null
  int blank = 16;                            // 1024 without metadata
};

inline void installNemotronSet(const fs::path& folder, const NemotronSet& set = {}) {
  fs::create_directories(folder / "encoder");
  nemotronEncoder(folder / "encoder" / "encoder_int8.mlmodelc", set.encoder);
  nemotronDecoder(folder / "decoder.mlmodelc");
  nemotronJoint(folder / "joint.mlmodelc", set.greedy, set.blank);
  if (set.fused) nemotronDecoderJoint(folder / "decoder_joint.mlmodelc", set.blank);
  std::ofstream(folder / "tokenizer.json") << "{\"5\": \"\\u2581go\", \"6\": \"\\u2581on\"}";
  if (set.metadata) std::ofstream(folder / "metadata.json") << set.metadata;
}

}  // namespace vantrel::testing
