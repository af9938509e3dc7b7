#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ml/testing/tiny_model_builder.h"

// Tiny TorchScript stand-ins with the Cohere encoder and cache-external decoder contracts.
namespace vantrel::testing {

namespace fs = std::filesystem;
using platform::ml::MLFeatureDescription;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

// "input_features" [1, 128, 3500] -> "hidden_states" [1, 438, 128]: hidden frame s is mel
// frame floor(s x 3500 / 438), so encoder frames follow the audio.
inline fs::path followingEncoder(const fs::path& folder) {
  TinyModelBuilder builder("CohereEncoder");
  std::vector<float> index;
  for (int s = 0; s < 438; ++s) index.push_back(float(s * 3500 / 438));
  builder.buffer("index", {438}, index);
  builder.define(R"(
def forward(self, input_features: Tensor, feature_length: Tensor) -> Dict[str, Tensor]:
    frames = torch.index_select(input_features[0], 1, self.index.long())
    return {"hidden_states": frames.transpose(0, 1).reshape(1, 438, 128) * 1.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("input_features", {1, 128, 3500}),
       TinyModelBuilder::array("feature_length", {1}, MLMultiArrayDataType::int32)},
      {TinyModelBuilder::array("hidden_states", {1, 438, 128})}));
  return builder.save(folder);
}

struct DecoderShape {
  MLMultiArrayDataType cacheType = MLMultiArrayDataType::float16;
  bool fixedMask = true;  // v2: the attention mask is 108 wide
  bool declareCache = true;
};

// `body` computes `token` (a float tensor of one element) from the inputs; the decoder answers
// a one-hot logits row [1, 1, 200] at it, and hands every cache back with 1 added.
inline fs::path decoder(const fs::path& folder, const std::string& body, DecoderShape shape,
                        std::vector<float> script = {0}) {
  TinyModelBuilder builder("CohereDecoder");
  builder.buffer("script", {std::int64_t(script.size())}, script);
  std::vector<float> bins;
  for (int b = 0; b < 128; ++b) bins.push_back(float(b));
  builder.buffer("bins", {128}, bins);
  std::string signature = "def forward(self, input_id: Tensor, position_id: Tensor, encoder_hidden_states: Tensor, "
                          "cross_attention_mask: Tensor, attention_mask: Tensor";
  std::string outputs;
  for (int l = 0; l < 8; ++l) {
    for (const char* kind : {"k", "v"}) {
      const std::string name = std::string(kind) + "_cache_" + std::to_string(l);
      if (shape.declareCache || l > 0 || std::string(kind) == "v") signature += ", " + name + ": Tensor";
      if (shape.declareCache || l > 0 || std::string(kind) == "v") {
        outputs += "    out[\"" + name + "_out\"] = " + name + " + 1.0\n";
      }
    }
  }
  signature += ") -> Dict[str, Tensor]:\n";
  std::string source = signature + "    p = int(position_id[0, 0])\n" + body +
                       "    logits = torch.zeros(1, 1, 200)\n"
                       "    logits[0, 0, int(token)] = 1.0\n"
                       "    out = {\"logits\": logits}\n" +
                       outputs + "    return out\n";
  builder.define(source);
  std::vector<MLFeatureDescription> inputs = {
      TinyModelBuilder::array("input_id", {1, 1}, MLMultiArrayDataType::int32),
      TinyModelBuilder::array("position_id", {1, 1}, MLMultiArrayDataType::int32),
      TinyModelBuilder::array("encoder_hidden_states", {1, 438, 128}),
      TinyModelBuilder::array("cross_attention_mask", {1, 1, 1, 438}, shape.cacheType),
      TinyModelBuilder::array("attention_mask", {1, 1, 1, shape.fixedMask ? 108 : -1}, shape.cacheType)};
  std::vector<MLFeatureDescription> outs = {TinyModelBuilder::array("logits", {1, 1, 200})};
  for (int l = 0; l < 8; ++l) {
    for (const char* kind : {"k", "v"}) {
      const std::string name = std::string(kind) + "_cache_" + std::to_string(l);
      if (!shape.declareCache && l == 0 && std::string(kind) == "k") continue;
      inputs.push_back(TinyModelBuilder::array(name, {1, 8, 108, 128}, shape.cacheType));
      outs.push_back(TinyModelBuilder::array(name + "_out", {1, 8, 108, 128}, shape.cacheType));
    }
  }
  builder.description(TinyModelBuilder::single(inputs, outs));
  return builder.save(folder);
}

// The token at each position from the script (the last entry repeats).
inline const char* kScriptedBody = "    token = self.script[min(p, self.script.size(0) - 1)]\n";
// 20 + the number of steps the caches have been through.
inline const char* kCacheCountBody = "    token = k_cache_0.float()[0, 0, 0, 0] + 20.0\n";
// 20 + the open positions of the attention mask, and 100 more when it is 108 wide with the
// rest masked at -10000.
inline const char* kMaskBody = R"(    m = attention_mask.float()[0, 0, 0]
    token = (m == 0.0).sum().float() + 20.0
    if m.size(0) == 108 and bool(((m == 0.0) | (m == -10000.0)).all()):
        token = token + 100.0
)";
// After the prompt, the second g of the window: 5 + the loudest of the tone bins of the
// encoder frame in its middle, or the end id once that frame lies beyond the valid ones.
inline const char* kFollowingBody = R"(    valid = int((cross_attention_mask.float()[0, 0, 0] == 0.0).sum())
    token = torch.tensor(0.0)
    if p >= 9:
        g = p - 9
        s = ((100 * g + 50) * 438) // 3500
        if s >= valid:
            token = torch.tensor(3.0)
        else:
            row = torch.index_select(encoder_hidden_states[0, s], 0, self.script.long())
            token = torch.argmax(row).float() + 5.0
)";

}  // namespace vantrel::testing
