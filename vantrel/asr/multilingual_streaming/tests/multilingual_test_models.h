#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/multilingual_streaming/streaming_nemotron_multilingual_asr_manager.h"

// Stand-ins of the multilingual Nemotron model set under the real feature names: a 1120 ms
// chunk ([1, 128, 121] "mel" → 14 encoder frames), 4 encoder channels, 16 token classes with
// the blank 16, the language tags 10 "<de>" and 11 "<fr>", LSTM states [2, 1, 8].
namespace vantrel::testing {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;
using Model = std::shared_ptr<const platform::ml::MLModel>;

inline constexpr int kBlank = 16;

// What the decode models answer at a loud frame (loudest mel value above -14); a quiet frame
// is always blank.
enum class Script {
  alternate,  // 5 + (frame mod 2) unless it was the last token, else blank: one token per frame
  greedy,     // never blank: the frame ends at the symbol limit
  tags,       // <de>, <fr>, then 5 until the symbol limit
};

inline std::string indent(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    out += "    " + text.substr(start, end - start + 1);
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

inline std::string rule(Script script) {
  switch (script) {
    case Script::alternate:
      return "    wanted = 5 + int(encoder[0, 2, 0]) % 2\n"
             "    if loud and wanted != last:\n        best = wanted\n";
    case Script::greedy:
      return "    if loud:\n        best = 5 + int(encoder[0, 2, 0]) % 2\n";
    case Script::tags:
      return "    if loud and last == 16:\n        best = 10\n"
             "    elif loud and last == 10:\n        best = 11\n"
             "    elif loud:\n        best = 5\n";
  }
  return {};
}

inline Model load(const fs::path& folder) {
  auto model = platform::ml::MLModel::load(folder);
  return model ? Model(*model) : Model();
}

struct EncoderOptions {
  bool projection = false;   // gives "encoder_proj" [1, T, projectionWidth]
  int projectionWidth = 4;   // 640 for the speculative-blank path
  int failAtCall = 0;        // the call of that number fails (counted over the model's life)
  bool cacheTimeOut = true;  // gives "cache_time_out"
  bool stateful = false;     // channel and time caches in a model state
};

// Step t: channel 0 the loudest mel value of its 8 frames, channel 2 the step index. The
// caches move on every chunk: channel +1, length +1, and the time cache holds the summed
// magnitude of the carried-over columns 0–8 of "mel".
inline Model encoder(const fs::path& folder, EncoderOptions options = {}) {
  TinyModelBuilder builder("Encoder");
  builder.buffer("calls", {1}, {0.0f});
  std::string body = R"(
    self.calls.add_(1.0)
    assert int(self.calls[0]) != )" + std::to_string(options.failAtCall) + R"(, "encoder failed on purpose"
    steps = (mel.size(2) - 9) // 8
    loud = mel[0, :, 9:9 + 8 * steps].reshape(mel.size(1), steps, 8).amax(2).amax(0)
    encoded = torch.zeros(1, 4, steps)
    encoded[0, 0] = loud
    encoded[0, 2] = torch.arange(steps).float()
    out: Dict[str, Tensor] = {"encoded": encoded, "cache_len_out": cache_len + 1}
)";
  if (options.projection) {
    body += "    proj = torch.zeros(1, steps, " + std::to_string(options.projectionWidth) +
            ")\n    proj[0, :, 0:4] = encoded[0].t()\n    out[\"encoder_proj\"] = proj\n";
  }
  if (options.stateful) {
    // The length output follows the state, so a state advanced twice shows.
    body += "    cache_channel.add_(1.0)\n    out[\"cache_len_out\"] = (cache_channel[0, 0, 0, 0:1] + 1.0).int()\n";
  } else {
    body += "    out[\"cache_channel_out\"] = cache_channel + 1.0\n";
    if (options.cacheTimeOut) {
      body += "    out[\"cache_time_out\"] = cache_time * 0.0 + mel[0, :, 0:9].abs().sum()\n";
    }
  }
  body += "    return out\n";
  const std::string signature =
      options.stateful ? "def forward(self, mel: Tensor, mel_length: Tensor, cache_len: Tensor, prompt_id: Tensor, "
                         "cache_channel: Tensor) -> Dict[str, Tensor]:"
                       : "def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, "
                         "cache_len: Tensor, prompt_id: Tensor) -> Dict[str, Tensor]:";
  builder.define("\n" + signature + body);
  std::vector<platform::ml::MLFeatureDescription> inputs{
      TinyModelBuilder::array("mel", {1, 128, 121}), TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32)};
  if (!options.stateful) {
    inputs.push_back(TinyModelBuilder::array("cache_channel", {1, 2, 4, 8}));
    inputs.push_back(TinyModelBuilder::array("cache_time", {1, 2, 8, 2}));
  }
  inputs.push_back(TinyModelBuilder::array("cache_len", {1}, MLMultiArrayDataType::int32));
  inputs.push_back(TinyModelBuilder::array("prompt_id", {1}, MLMultiArrayDataType::int32));
  std::vector<platform::ml::MLFeatureDescription> outputs{
      TinyModelBuilder::array("encoded", {}), TinyModelBuilder::array("cache_len_out", {}, MLMultiArrayDataType::int32)};
  if (options.projection) outputs.push_back(TinyModelBuilder::array("encoder_proj", {}));
  if (!options.stateful) {
    outputs.push_back(TinyModelBuilder::array("cache_channel_out", {}));
    if (options.cacheTimeOut) outputs.push_back(TinyModelBuilder::array("cache_time_out", {}));
  }
  std::vector<platform::ml::MLFeatureDescription> states;
  if (options.stateful) states.push_back(TinyModelBuilder::array("cache_channel", {1, 2, 4, 8}));
  builder.description(TinyModelBuilder::single(inputs, outputs, states));
  builder.save(folder);
  return load(folder);
}

// Prediction network: position 0 of "decoder_out" carries the token fed, position 1 a decoy;
// "h_out" counts the steps kept.
// With `misnamed`, the state comes back as "h" rather than "h_out".
inline Model decoder(const fs::path& folder, bool misnamed = false) {
  TinyModelBuilder builder("Decoder");
  const std::string h = misnamed ? "h" : "h_out";
  builder.define(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    out = torch.zeros(1, 8, 2)
    out[0, 0, 0] = token.float()[0, 0]
    out[0, 0, 1] = 99.0
    return {"decoder_out": out, ")" + h + R"(": h_in + 1.0, "c_out": c_in + 2.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("token", {1, 1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("token_length", {1}, MLMultiArrayDataType::int32), TinyModelBuilder::array("h_in", {}),
       TinyModelBuilder::array("c_in", {})},
      {TinyModelBuilder::array("decoder_out", {}), TinyModelBuilder::array(h, {}),
       TinyModelBuilder::array("c_out", {})}));
  builder.save(folder);
  return load(folder);
}

// Joint over the encoder frame and the decoder slice. With `failAtCall` > 0 the call of that
// number (counted over the model's life) fails. With `misnamed` the scores come back as
// "scores" rather than "logits".
inline Model joint(const fs::path& folder, Script script = Script::alternate, int failAtCall = 0, bool misnamed = false) {
  const std::string name = misnamed ? "scores" : "logits";
  TinyModelBuilder builder("Joint");
  builder.buffer("calls", {1}, {0.0f});
  builder.define(R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    self.calls.add_(1.0)
    last = int(decoder[0, 0, 0])
    loud = bool(encoder[0, 0, 0] > -14.0)
    best = 16
)" + rule(script) + R"(    logits = torch.zeros(1, 1, 1, 17)
    logits[0, 0, 0, best] = 1.0
    assert int(self.calls[0]) != )" + std::to_string(failAtCall) + R"(, "joint failed on purpose"
    return {")" + name + R"(": logits, "calls": self.calls * 1.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("encoder", {1, 4, 1}), TinyModelBuilder::array("decoder", {1, 8, 1})},
      {TinyModelBuilder::array(name, {}), TinyModelBuilder::array("calls", {})}));
  builder.save(folder);
  return load(folder);
}

enum class Fused { merged, argmax, noEncProj };

// One-model decoder-joint of each kind; "h_out" counts by 100, 1000 or 10000 so that a test
// sees which kind ran.
// With `misnamed` the token output comes back under another name.
inline Model fused(const fs::path& folder, Fused kind, Script script = Script::alternate, bool misnamed = false) {
  TinyModelBuilder builder("DecoderJoint");
  const std::string tokenOutput = std::string(kind == Fused::argmax ? "token_id" : "logits") + (misnamed ? "_x" : "");
  const bool proj = kind == Fused::noEncProj;
  const std::string frame = proj ? "encoder_proj" : "encoder";
  const std::string step = kind == Fused::merged ? "100.0" : kind == Fused::argmax ? "1000.0" : "10000.0";
  std::string source = "\ndef forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, " + frame +
                       ": Tensor) -> Dict[str, Tensor]:\n";
  source += proj ? "    encoder = encoder_proj.transpose(1, 2)\n" : "";
  source += "    last = int(token[0, 0])\n    loud = bool(encoder[0, 0, 0] > -14.0)\n    best = 16\n" + rule(script);
  if (kind == Fused::argmax) {
    source += "    chosen = torch.zeros(1).int()\n    chosen[0] = best\n"
              "    return {\"" + tokenOutput + "\": chosen, \"h_out\": h_in + " + step + ", \"c_out\": c_in * 1.0}\n";
  } else {
    source += "    logits = torch.zeros(17)\n    logits[best] = 1.0\n"
              "    return {\"" + tokenOutput + "\": logits, \"h_out\": h_in + " + step + ", \"c_out\": c_in * 1.0}\n";
  }
  builder.define(source);
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("token", {1, 1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("token_length", {1}, MLMultiArrayDataType::int32), TinyModelBuilder::array("h_in", {}),
       TinyModelBuilder::array("c_in", {}), TinyModelBuilder::array(frame, {})},
      {TinyModelBuilder::array(tokenOutput, {},
                               kind == Fused::argmax ? MLMultiArrayDataType::int32 : MLMultiArrayDataType::float32),
       TinyModelBuilder::array("h_out", {}), TinyModelBuilder::array("c_out", {})}));
  builder.save(folder);
  return load(folder);
}

// The batched joint of the speculative-blank path: "encoder_proj" [1, K, 640] against the
// decoder slice, scores [1, K, 1, 17] by the same rule as the per-frame models. "calls"
// counts its calls.
inline Model batchedJoint(const fs::path& folder, int K, Script script = Script::alternate) {
  TinyModelBuilder builder("BatchedJoint");
  builder.buffer("calls", {1}, {0.0f});
  builder.define(R"(
def forward(self, encoder_proj: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    self.calls.add_(1.0)
    last = int(decoder[0, 0, 0])
    logits = torch.zeros(1, encoder_proj.size(1), 1, 17)
    for i in range(encoder_proj.size(1)):
        encoder = encoder_proj[:, i:i + 1, :].transpose(1, 2)
        loud = bool(encoder[0, 0, 0] > -14.0)
        best = 16
)" + indent(rule(script)) + R"(        logits[0, i, 0, best] = 1.0
    return {"logits": logits, "calls": self.calls * 1.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("encoder_proj", {1, K, 640}), TinyModelBuilder::array("decoder", {1, 8, 1})},
      {TinyModelBuilder::array("logits", {}), TinyModelBuilder::array("calls", {})}));
  builder.save(folder);
  return load(folder);
}

// How many times a stand-in with a "calls" buffer has run (the probe call not counted).
inline int callsOf(const platform::ml::MLModel& model) {
  std::map<std::string, platform::ml::MLFeatureValue> inputs;
  for (const auto& [name, feature] : model.modelDescription().inputDescriptionsByName) {
    std::vector<std::int64_t> shape = feature.shape;
    for (auto& d : shape) d = std::max<std::int64_t>(d, 1);
    inputs.emplace(name, platform::ml::MLFeatureValue(*platform::ml::MLMultiArray::make(shape, feature.dataType)));
  }
  auto out = model.prediction(platform::ml::MLDictionaryFeatureProvider(inputs));
  return out ? static_cast<int>((*out)->featureValue("calls")->multiArrayValue()->value(0)) - 1 : -1;
}

inline NemotronMultilingualStreamingConfig smallConfig() {
  NemotronMultilingualStreamingConfig config;
  config.vocabSize = 16;
  config.blankIdx = kBlank;
  config.encoderDim = 4;
  config.decoderHidden = 8;
  config.decoderLayers = 2;
  config.cacheChannelShape = {1, 2, 4, 8};
  config.cacheTimeShape = {1, 2, 8, 2};
  config.langTagTokenIds = {10, 11};
  return config;
}

inline std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer() {
  auto base = Tokenizer::fromJsonText(R"({"5": "\u2581go", "6": "\u2581on", "10": "<de>", "11": "<fr>"})");
  return std::make_shared<NemotronMultilingualTokenizer>(*base, std::set<std::int64_t>{10, 11});
}

// Encoder, mel front end, tokenizer and configuration; the decode models are the caller's.
inline NemotronMultilingualModelSet modelSet(Model encoderModel) {
  NemotronMultilingualModelSet set;
  set.encoder = std::move(encoderModel);
  set.melExtractor = NemotronMelExtractor::make(128);
  set.tokenizer = tokenizer();
  set.config = smallConfig();
  return set;
}

}  // namespace vantrel::testing
