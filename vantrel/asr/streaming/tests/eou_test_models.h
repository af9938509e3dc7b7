/*
 * Writes a small set of scripted models plus a vocabulary to a folder, so streaming code can run
 * against predictable outputs. Loudness drives everything: the encoder copies the chunk's loudest
 * mel value into its frames, and the joint compares that value with a threshold to pick either a
 * chosen token or end of utterance. The decoder and the cache length act as counters, letting a
 * test see how often state was carried forward. The installer writes them all under fixed file
 * names.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ml/testing/tiny_model_builder.h"

// Stand-ins of the end-of-utterance model set with its exact feature names and shapes.
namespace vantrel::testing {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

// Marks the last dimension as variable with -1, so {1, 128, 17} becomes {1, 128, -1} and chunks of
// differing frame counts are accepted. The shape must not be empty.
inline platform::ml::MLFeatureDescription eouFlexibleLast(const std::string& name, std::vector<std::int64_t> shape) {
  auto feature = TinyModelBuilder::array(name, std::move(shape));
  feature.shape.back() = -1;
  return feature;
}

// Encoder: every output frame (of `frames`) carries the loudest mel value of the chunk in all
// four channels; the attention-cache length counts chunks.
inline void eouEncoder(const fs::path& folder, std::int64_t frames, std::int64_t preCacheFrames) {
  // The frame count is pasted into the script as text, so it has to agree with the encoded_output
  // shape declared below. Only the cache length is returned as new state: starting from 0, it
  // reads 3 after three chunks when fed back each time.
  TinyModelBuilder builder("StreamingEncoder");
  builder.define(R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor,
            cache_last_time: Tensor, cache_last_channel_len: Tensor) -> Dict[str, Tensor]:
    loudest = torch.amax(audio_signal).reshape(1, 1, 1)
    encoded = loudest.repeat(1, 4, )" + std::to_string(frames) + R"()
    return {"encoded_output": encoded, "new_cache_last_channel_len": cache_last_channel_len + 1}
)");
  builder.description(TinyModelBuilder::single(
      {eouFlexibleLast("audio_signal", {1, 128, 17}), TinyModelBuilder::array("audio_length", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("pre_cache", {1, 128, preCacheFrames}),
       TinyModelBuilder::array("cache_last_channel", {17, 1, 70, 512}),
       TinyModelBuilder::array("cache_last_time", {17, 1, 512, 8}),
       TinyModelBuilder::array("cache_last_channel_len", {1}, MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array("encoded_output", {1, 4, frames}),
       TinyModelBuilder::array("new_cache_last_channel_len", {1}, MLMultiArrayDataType::int32)}));
  builder.save(folder);
}

// Prediction network: "h_out" = "h_in" + 1 in element 0 per non-blank token fed.
inline void eouDecoder(const fs::path& folder) {
  // The unit buffer is 1 in element 0 and 0 elsewhere, so adding it counts in that one element.
  // Feeding tokens 5, 6 and then 1026 from a zero state leaves 2 there, as 1026 adds nothing.
  TinyModelBuilder builder("Decoder");
  std::vector<float> unit(640, 0.0f);
  unit[0] = 1.0f;
  builder.buffer("unit", {1, 1, 640}, unit);
  builder.define(R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    fed = (targets.float().reshape(1) != 1026.0).float()
    h = h_in + self.unit * fed
    return {"decoder": h[0].reshape(1, 640, 1), "h_out": h, "c_out": c_in * 1.0}
)");
  // The decoder output is the new hidden state reshaped to {1, 640, 1}, the shape the joint
  // declares for decoder_step.
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("targets", {1, 1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("target_length", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("h_in", {1, 1, 640}), TinyModelBuilder::array("c_in", {1, 1, 640})},
      {TinyModelBuilder::array("decoder", {1, 640, 1}), TinyModelBuilder::array("h_out", {1, 1, 640}),
       TinyModelBuilder::array("c_out", {1, 1, 640})}));
  builder.save(folder);
}

// Joint (or fused decoder-joint): a loud frame (loudest mel above -14) gives `token`, a quiet
// one the end-of-utterance token.
inline void eouJoint(const fs::path& folder, int token, bool fused = false) {
  // Only channel 0 of the step is read, which is enough because the encoder writes the same value
  // to all four. The comparison is strict, so exactly -14 counts as quiet.
  TinyModelBuilder builder(fused ? "Fused" : "Joint");
  builder.buffer("token", {1}, {static_cast<float>(token)});
  // Shared by both variants so they make the same decision. It is spliced into a Python function
  // body, so its four-space indentation must match the return lines.
  const std::string body = R"(
    loud = bool(encoder_step[0, 0, 0] > -14.0)
    chosen = self.token * 1.0
    if not loud:
        chosen = torch.tensor([1024.0])
)";
  // The fused variant ignores the target and adds 1 to every element of the hidden state on each
  // call, whichever token is chosen. The separate decoder adds only to element 0, and only for
  // tokens other than 1026.
  if (fused) {
    builder.define(R"(
def forward(self, targets: Tensor, h_in: Tensor, c_in: Tensor, encoder_step: Tensor) -> Dict[str, Tensor]:
)" + body + R"(    return {"token_id": chosen.reshape(1, 1, 1).int(), "h_out": h_in + 1.0, "c_out": c_in * 1.0}
)");
    builder.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("targets", {1, 1}, MLMultiArrayDataType::int32),
         TinyModelBuilder::array("h_in", {1, 1, 640}), TinyModelBuilder::array("c_in", {1, 1, 640}),
         TinyModelBuilder::array("encoder_step", {1, 4, 1})},
        {TinyModelBuilder::array("token_id", {1, 1, 1}, MLMultiArrayDataType::int32),
         TinyModelBuilder::array("h_out", {1, 1, 640}), TinyModelBuilder::array("c_out", {1, 1, 640})}));
  } else {
    // decoder_step is accepted but has no influence on the token.
    builder.define(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
)" + body + R"(    return {"token_id": chosen.reshape(1, 1, 1).int()}
)");
    builder.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("encoder_step", {1, 4, 1}), TinyModelBuilder::array("decoder_step", {1, 640, 1})},
        {TinyModelBuilder::array("token_id", {1, 1, 1}, MLMultiArrayDataType::int32)}));
  }
  builder.save(folder);
}

// The default token 5 is in the vocabulary written below, where it reads "▁go". A token other than
// 5 or 6 has no entry there.
inline void installEouSet(const fs::path& folder, std::int64_t encoderFrames, std::int64_t preCacheFrames,
                          int token = 5, bool withFused = false) {
  fs::create_directories(folder);
  eouEncoder(folder / "streaming_encoder.mlmodelc", encoderFrames, preCacheFrames);
  eouDecoder(folder / "decoder.mlmodelc");
  eouJoint(folder / "joint_decision.mlmodelc", token);
  // Given the same token as the separate joint, so both paths choose alike for the same audio.
  if (withFused) eouJoint(folder / "decoder_joint_decision_fused.mlmodelc", token, true);
  // The doubled backslash writes a JSON escape into the file, leaving the word mark to the JSON
  // reader. The temporary stream is closed at the end of the statement, so the file is complete on
  // return.
  std::ofstream(folder / "vocab.json") << "{\"5\": \"\\u2581go\", \"6\": \"\\u2581on\"}";
}

}  // namespace vantrel::testing
