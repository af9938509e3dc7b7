#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ml/testing/tiny_model_builder.h"

// Stand-ins of the Parakeet Unified model set with its exact feature names and the shipped
// decoder sizes (LSTM state [2, 1, 640], blank 1024).
namespace vantrel::testing {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

enum class UnifiedEncoderKind {
  speech,         // per 80 ms frame: channel 0 / 1 the bin mean of its third / seventh mel frame
  withoutLength,  // the same without "encoder_length"
  shortOnly,      // refuses windows of more than 1200 valid mel frames
};

// Each call's "mel_length" is recorded in order ("lengths", "calls" outputs, undeclared).
// Channel 2 is the local frame index, channel 3 is 1 on the first valid frame and 2 on the
// last one. "encoder_length" is the valid mel frames over 8.
inline void unifiedEncoder(const fs::path& folder, UnifiedEncoderKind kind = UnifiedEncoderKind::speech,
                           std::vector<std::int64_t> melShape = {}) {
  TinyModelBuilder builder("Encoder");
  builder.buffer("calls", {1}, {0.0f});
  builder.buffer("lengths", {64}, std::vector<float>(64, 0.0f));
  const bool length = kind != UnifiedEncoderKind::withoutLength;
  builder.define(std::string(R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
)") + (kind == UnifiedEncoderKind::shortOnly ? "    assert int(mel_length[0]) <= 1200\n" : "") + R"(
    if int(self.calls[0]) < 64:
        self.lengths[int(self.calls[0])] = mel_length[0].float()
    self.calls[0] = self.calls[0] + 1.0
    steps = (mel.size(2) - 1) // 8
    frames = mel[0, :, 0:8 * steps].reshape(mel.size(1), steps, 8)
    valid = min(int(mel_length[0]) // 8, steps)
    encoded = torch.zeros(1, 4, steps)
    encoded[0, 0] = frames[:, :, 2].mean(0)
    encoded[0, 1] = frames[:, :, 6].mean(0)
    encoded[0, 2] = torch.arange(steps).float()
    if valid > 0:
        encoded[0, 3, 0] = 1.0
        encoded[0, 3, valid - 1] = 2.0
    out: Dict[str, Tensor] = {"encoder": encoded, "calls": self.calls * 1.0, "lengths": self.lengths * 1.0}
)" + (length ? "    out[\"encoder_length\"] = (mel_length // 8).int()\n" : "") + R"(    return out
)");
  std::vector<platform::ml::MLFeatureDescription> outputs{TinyModelBuilder::array("encoder", {})};
  if (length) outputs.push_back(TinyModelBuilder::array("encoder_length", {1}, MLMultiArrayDataType::int32));
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("mel", melShape), TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32)},
      outputs));
  builder.save(folder);
}

// Prediction network: "decoder" carries the token read; "h_out" counts the runs.
inline void unifiedDecoder(const fs::path& folder, bool withState = true) {
  TinyModelBuilder builder("Decoder");
  builder.define(std::string(R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    out = torch.zeros(1, 8, 1)
    out[0, 0, 0] = targets.float()[0, 0]
    result: Dict[str, Tensor] = {"decoder": out, "c_out": c_in * 1.0}
)") + (withState ? "    result[\"h_out\"] = h_in + 1.0\n" : "") + R"(    return result
)");
  std::vector<platform::ml::MLFeatureDescription> outputs{TinyModelBuilder::array("decoder", {1, 8, 1}),
                                                         TinyModelBuilder::array("c_out", {2, 1, 640})};
  if (withState) outputs.push_back(TinyModelBuilder::array("h_out", {2, 1, 640}));
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("targets", {1, 1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("target_length", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("h_in", {2, 1, 640}), TinyModelBuilder::array("c_in", {2, 1, 640})},
      outputs));
  builder.save(folder);
}

enum class UnifiedJointKind {
  speech,     // class of the frame's two halves (both loud 5, first only 6, second only 7), unless last
  always,     // 9 on every call, never the blank
  pair,       // on a loud frame 5 after the blank, 6 after 5, then the blank
  marks,      // 8 on a window's first valid frame, 9 on its last
  noProb,     // speech without "token_prob"
  noTokenId,  // no "token_id"
};

inline void unifiedJoint(const fs::path& folder, UnifiedJointKind kind = UnifiedJointKind::speech) {
  std::string rule;
  switch (kind) {
    case UnifiedJointKind::speech:
    case UnifiedJointKind::noProb:
    case UnifiedJointKind::noTokenId:
      rule = R"(
    a = bool(encoder_step[0, 0, 0] > 0.0)
    b = bool(encoder_step[0, 1, 0] > 0.0)
    token = 1024
    if a and b:
        token = 5
    elif a:
        token = 6
    elif b:
        token = 7
    if token == last:
        token = 1024
)";
      break;
    case UnifiedJointKind::always: rule = "\n    token = 9\n"; break;
    case UnifiedJointKind::pair:
      rule = R"(
    token = 1024
    if bool(encoder_step[0, 0, 0] > 0.0):
        if last == 1024:
            token = 5
        elif last == 5:
            token = 6
)";
      break;
    case UnifiedJointKind::marks:
      rule = R"(
    token = 1024
    mark = int(encoder_step[0, 3, 0])
    if mark == 1 and last != 8:
        token = 8
    elif mark == 2 and last != 9:
        token = 9
)";
      break;
  }
  std::string outputs = kind == UnifiedJointKind::noTokenId ? "{\"token_prob\": prob}"
                        : kind == UnifiedJointKind::noProb  ? "{\"token_id\": torch.tensor([token]).int()}"
                                                            : "{\"token_id\": torch.tensor([token]).int(), \"token_prob\": prob}";
  TinyModelBuilder builder("Joint");
  builder.define(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    last = int(decoder_step[0, 0, 0])
)" + rule + R"(    prob = torch.tensor([0.5 + 0.01 * float(token % 100)])
    return )" + outputs + "\n");
  std::vector<platform::ml::MLFeatureDescription> declared;
  if (kind != UnifiedJointKind::noTokenId) declared.push_back(TinyModelBuilder::array("token_id", {1}, MLMultiArrayDataType::int32));
  if (kind != UnifiedJointKind::noProb) declared.push_back(TinyModelBuilder::array("token_prob", {1}));
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("encoder_step", {1, 4, 1}), TinyModelBuilder::array("decoder_step", {1, 8, 1})},
      declared));
  builder.save(folder);
}

inline constexpr const char* kUnifiedVocabulary =
    R"({"5": "\u2581full", "6": "\u2581early", "7": "\u2581late", "8": "\u2581start", "9": "\u2581end"})";

struct UnifiedSet {
  UnifiedEncoderKind encoder = UnifiedEncoderKind::speech;
  UnifiedJointKind joint = UnifiedJointKind::speech;
  const char* vocabulary = kUnifiedVocabulary;
  bool decoderState = true;
  std::vector<std::int64_t> melShape = {};  // any shape when empty
};

// Every streaming encoder name and both offline ones hold the same stand-in.
inline void installUnifiedSet(const fs::path& folder, const UnifiedSet& set = {}) {
  fs::create_directories(folder);
  unifiedEncoder(folder / "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc", set.encoder, set.melShape);
  for (const char* name : {"parakeet_unified_encoder_streaming_70_7_7_int8.mlmodelc",
                           "parakeet_unified_encoder_streaming_70_2_2_int8.mlmodelc",
                           "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc",
                           "parakeet_unified_encoder_int8.mlmodelc"}) {
    fs::create_directory_symlink(folder / "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc", folder / name);
  }
  unifiedDecoder(folder / "parakeet_unified_decoder.mlmodelc", set.decoderState);
  unifiedJoint(folder / "parakeet_unified_joint_decision_single_step.mlmodelc", set.joint);
  std::ofstream(folder / "vocab.json") << set.vocabulary;
}

}  // namespace vantrel::testing
