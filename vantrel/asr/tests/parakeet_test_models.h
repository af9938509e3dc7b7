/*
 * Builds small models whose answers can be worked out by hand, and puts them together as a
 * recogniser set that tests can load without real weights. A token and a duration class are
 * written into the first two samples of each 1,280-sample frame; the preprocessor scales them back
 * to whole numbers, the encoder carries them as its first two channels, and the joint reads them
 * out as its answer. The decoder only counts the tokens it is fed. A set must be installed in a
 * folder before it is loaded from there, with the same version both times. The scripted joint is
 * the alternative that ignores the audio and answers from a table.
 */
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/asr_models.h"

// Tiny TorchScript stand-ins with the recogniser's exact feature names and shapes.
namespace vantrel::testing {

namespace fs = std::filesystem;
using platform::ml::MLFeatureDescription;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

// Throws on failure, so a test that cannot load its model stops with the loader's own description.
inline std::shared_ptr<MLModel> loadModel(const fs::path& folder) {
  auto model = MLModel::load(folder);
  if (!model) throw std::runtime_error(model.error().description);
  return *model;
}

inline MLFeatureDescription flexibleLast(const std::string& name, std::vector<std::int64_t> shape,
                                         MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  auto feature = TinyModelBuilder::array(name, std::move(shape), type);
  // -1 marks the dimension as one of any length. The size given for it serves only to build the
  // description, and `shape` must have at least one dimension.
  feature.shape.back() = -1;
  return feature;
}

// Prediction network: "h_out" = "h_in" with element [0, 0, 0] counting the non-blank tokens
// fed so far; "decoder" [1, 640, 1] carries that count in its first element.
inline fs::path countingDecoder(const fs::path& folder, std::int64_t blank, std::int64_t layers = 2) {
  TinyModelBuilder builder("Decoder");
  // Zero except at layer 0, element 0, so adding it to the state changes that one number and
  // leaves the rest as it came in.
  std::vector<float> unit(static_cast<std::size_t>(layers * 640), 0.0f);
  unit[0] = 1.0f;
  builder.buffer("unit", {layers, 1, 640}, unit);
  // Kept as a float because the targets are converted to float for the comparison. Ids of this
  // size are exact in a float, so equality holds.
  builder.buffer("blank", {1}, {static_cast<float>(blank)});
  // From a zero state, feeding token 5 makes the count 1, the blank leaves it at 1, and another
  // token makes it 2. Multiplying by 1.0 gives "decoder" and "c_out" memory of their own instead
  // of a view of the state or the input.
  builder.define(R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    fed = (targets.float().reshape(1) != self.blank).float()
    h = h_in + self.unit * fed
    return {"decoder": h[0].reshape(1, 640, 1) * 1.0, "h_out": h, "c_out": c_in * 1.0}
)");
  using platform::ml::MLMultiArrayDataType;
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("targets", {1, 1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("target_length", {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("h_in", {layers, 1, 640}), TinyModelBuilder::array("c_in", {layers, 1, 640})},
      {TinyModelBuilder::array("decoder", {1, 640, 1}), TinyModelBuilder::array("h_out", {layers, 1, 640}),
       TinyModelBuilder::array("c_out", {layers, 1, 640})}));
  return builder.save(folder);
}

// One joint answer per call, in call order (the last row repeats): token id, probability and
// duration class. A probability of -2 answers instead 0.1 x the decoder's token count, which
// shows what the prediction network was fed.
struct ScriptedRow {
  float token;
  float probability;
  float durationClass;
};
// Lies outside the range of a probability, so no scripted answer collides with it. The joint's
// source below repeats the value as a literal, and the two must change together.
inline constexpr float kCountProbability = -2.0f;

inline fs::path scriptedJoint(const fs::path& folder, const std::vector<ScriptedRow>& rows, std::int64_t hidden) {
  TinyModelBuilder builder("ScriptedJoint");
  std::vector<float> values;
  // Each row becomes three floats in the order token, probability, duration class, which the
  // source reads as row[0], row[1] and row[2]. At least one row is needed, as an empty table has
  // no last row to repeat.
  for (const auto& row : rows) values.insert(values.end(), {row.token, row.probability, row.durationClass});
  builder.buffer("rows", {static_cast<std::int64_t>(rows.size()), 3}, values);
  // The position in the script is a buffer of the model and lasts from call to call. A second
  // decode with the same loaded model goes on where the first stopped, so a test that wants the
  // script from its start has to load the model again.
  builder.buffer("calls", {1}, {0.0f});
  // With two rows, calls 0, 1, 2 and 3 answer rows 0, 1, 1 and 1. When the count is asked for and
  // three tokens have been fed, the probability comes out as 0.3.
  builder.define(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    i = int(self.calls[0])
    self.calls[0] = self.calls[0] + 1.0
    if i > self.rows.size(0) - 1:
        i = self.rows.size(0) - 1
    row = self.rows[i]
    prob = row[1].reshape(1, 1, 1)
    if bool(row[1] == -2.0):
        prob = decoder_step[0, 0, 0].reshape(1, 1, 1) * 0.1
    return {"token_id": row[0].reshape(1, 1, 1).int(), "token_prob": prob * 1.0,
            "duration": row[2].reshape(1, 1, 1).int()}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("encoder_step", {1, hidden, 1}), TinyModelBuilder::array("decoder_step", {1, 640, 1})},
      {TinyModelBuilder::array("token_id", {1, 1, 1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("token_prob", {1, 1, 1}),
       TinyModelBuilder::array("duration", {1, 1, 1}, MLMultiArrayDataType::int32)}));
  return builder.save(folder);
}

// Joint whose token is element 0 of the encoder frame (0, silence, is the blank) and whose
// duration class is element 1; with `topK` it also answers top-K ids [token, 33] with logits [1, 5].
inline fs::path frameFollowingJoint(const fs::path& folder, std::int64_t hidden, bool topK = false,
                                    std::int64_t blank = 8192) {
  TinyModelBuilder builder("FrameJoint");
  builder.buffer("blank", {1}, {static_cast<float>(blank)});
  // Rounding removes the small error left by spelling ids as fractions. Since 0 turns into the
  // blank, a frame cannot spell token 0. The probability is 0.9 for every frame, and the decoder's
  // output has no effect on the answer.
  std::string source = R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    value = torch.round(encoder_step[0, 0, 0]).reshape(1)
    value = torch.where(value == 0.0, self.blank, value)
    token = value.reshape(1, 1, 1).int()
    duration = torch.round(encoder_step[0, 1, 0]).reshape(1, 1, 1).int()
    out = {"token_id": token, "token_prob": encoder_step[0, 0, 0].reshape(1, 1, 1) * 0.0 + 0.9, "duration": duration}
)";
  // Id 33 has the higher logit, so a choice made from the top-K list differs from "token_id", and
  // a test can tell which of the two was used.
  if (topK) {
    source += R"(    out["top_k_ids"] = torch.cat([token.reshape(1), torch.tensor([33]).int()])
    out["top_k_logits"] = torch.tensor([1.0, 5.0])
)";
  }
  // Added last because the top-K lines belong inside the function, before its return. The four
  // spaces keep it in the function's body.
  source += "    return out\n";
  builder.define(source);
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("encoder_step", {1, hidden, 1}), TinyModelBuilder::array("decoder_step", {1, 640, 1})},
      {TinyModelBuilder::array("token_id", {1, 1, 1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("token_prob", {1, 1, 1}),
       TinyModelBuilder::array("duration", {1, 1, 1}, MLMultiArrayDataType::int32)}));
  return builder.save(folder);
}

// Preprocessor: frame t of the audio (1,280 samples) gives "mel" [1, 2, F] = (sample 0 x
// 10000, sample 1 x 10), so that a frame's samples spell a token and a duration class;
// "mel_length" is "audio_length".
inline fs::path framePreprocessor(const fs::path& folder) {
  TinyModelBuilder builder("Preprocessor");
  // Rounds the frame count up: 1,281 samples give 2 frames, the second filled with 1,279 zeros. A
  // first sample of 0.0123 becomes 123 and a second of 0.2 becomes 2. "mel_length" stays a count
  // of samples, which the encoder turns into frames.
  builder.define(R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    n = audio_signal.size(1)
    frames = (n + 1279) // 1280
    padded = torch.cat([audio_signal, torch.zeros(1, frames * 1280 - n)], dim=1)
    heads = padded.reshape(1, frames, 1280)[:, :, 0:2].transpose(1, 2)
    scale = torch.tensor([10000.0, 10.0]).reshape(1, 2, 1)
    return {"mel": torch.round(heads * scale), "mel_length": audio_length * 1}
)");
  // The default sizes agree with each other: 240,000 samples are 187.5 frames, rounded up to 188.
  builder.description(TinyModelBuilder::single(
      {flexibleLast("audio_signal", {1, 240000}), TinyModelBuilder::array("audio_length", {1}, MLMultiArrayDataType::int32)},
      {flexibleLast("mel", {1, 2, 188}), TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32)}));
  return builder.save(folder);
}

// Encoder: "encoder" [1, hidden, F] holds the two mel rows, then zeros; "encoder_length" is
// ceil(mel_length / 1280). `extraInput` names one more declared input.
inline fs::path frameEncoder(const fs::path& folder, std::int64_t hidden, const std::string& extraInput = "") {
  TinyModelBuilder builder("Encoder");
  std::string signature = "def forward(self, mel: Tensor, mel_length: Tensor";
  // The extra input has to be in both the signature and the description below. The body does not
  // read it, so it leaves the outputs unchanged.
  if (!extraInput.empty()) signature += ", " + extraInput + ": Tensor";
  signature += ") -> Dict[str, Tensor]:\n";
  // `hidden` must be at least 2 to hold the mel rows. The output's width follows the whole buffer
  // but its length follows the real audio: a 240,000-sample buffer with a length of 2,560 gives
  // 188 frames, of which 2 count.
  builder.define(signature + "    zeros = torch.zeros(1, " + std::to_string(hidden - 2) + R"(, mel.size(2))
    encoded = torch.cat([mel, zeros], dim=1)
    length = torch.floor_divide(mel_length + 1279, 1280).int()
    return {"encoder": encoded, "encoder_length": length}
)");
  std::vector<MLFeatureDescription> inputs{flexibleLast("mel", {1, 2, 188}),
                                           TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32)};
  if (!extraInput.empty()) inputs.push_back(TinyModelBuilder::array(extraInput, {1}, MLMultiArrayDataType::int32));
  builder.description(TinyModelBuilder::single(
      inputs, {flexibleLast("encoder", {1, hidden, 188}),
               TinyModelBuilder::array("encoder_length", {1}, MLMultiArrayDataType::int32)}));
  return builder.save(folder);
}

inline void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // Replaces any earlier content, so a set can be installed again in the same folder with another
  // vocabulary.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A complete split-front-end set in `folder` for `version`, with a frame-following joint.
inline void installFrameSet(const fs::path& folder, AsrModelVersion version, const std::string& vocabularyJson,
                            bool topK = false) {
  // Hidden size, blank and layer count all come from the version, so the four models fit each
  // other and what the recogniser expects of that version.
  const std::int64_t hidden = encoderHiddenSize(version);
  framePreprocessor(folder / AsrModels::preprocessorFile(version));
  // The version must have an int8 encoder file, since its name is taken from the result without a
  // check. loadFrameSet asks for the same precision and so finds this file.
  frameEncoder(folder / *AsrModels::encoderFile(version, ParakeetEncoderPrecision::int8), hidden);
  countingDecoder(folder / AsrModels::decoderFile(version), blankId(version), decoderLayers(version));
  frameFollowingJoint(folder / AsrModels::jointFile(version), hidden, topK, blankId(version));
  writeText(folder / AsrModels::vocabularyFile(version), vocabularyJson);
}

// The frame-following set of `folder` (named after the version's cache folder), loaded.
inline AsrModels loadFrameSet(const fs::path& folder, AsrModelVersion version) {
  // Filled in by hand rather than through AsrModels::load, so members not set here keep their
  // defaults.
  AsrModels models;
  models.version = version;
  models.preprocessor = loadModel(folder / AsrModels::preprocessorFile(version));
  models.encoder = loadModel(folder / *AsrModels::encoderFile(version, ParakeetEncoderPrecision::int8));
  models.decoder = loadModel(folder / AsrModels::decoderFile(version));
  models.joint = loadModel(folder / AsrModels::jointFile(version));
  auto vocabulary = AsrModels::loadVocabulary(folder, version);
  if (!vocabulary) throw std::runtime_error(vocabulary.error().localizedDescription());
  models.vocabulary = *vocabulary;
  return models;
}

// Audio whose frame t spells token tokens[t] with duration class classes[t].
inline std::vector<float> spelledAudio(std::size_t samples, const std::vector<std::pair<int, int>>& frames) {
  std::vector<float> audio(samples, 0.0f);
  // A frame is written only if both its samples fit. With 1,281 samples, frame 1 would need index
  // 1,281 and is dropped. Frames beyond the list stay silent, which the frame-following joint
  // answers with the blank and duration class 0.
  for (std::size_t t = 0; t < frames.size() && t * 1280 + 1 < samples; ++t) {
    // The inverse of the preprocessor's scale: token 123 is stored as 0.0123 and class 2 as 0.2.
    // Changing a factor in one place means changing it in the other.
    audio[t * 1280] = static_cast<float>(frames[t].first) / 10000.0f;
    audio[t * 1280 + 1] = static_cast<float>(frames[t].second) / 10.0f;
  }
  return audio;
}

}  // namespace vantrel::testing
