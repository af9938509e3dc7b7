/*
 * Writes small models and constant files whose results can be worked out by hand, so that tests
 * can follow a synthesis run through its numbers. Each model is Python source put together as a
 * string, with a description whose names and order have to match that source. writeTestPack lays
 * out a whole folder of separate models that pass caches and positions in and out, while
 * writeStateModel makes one model whose two functions work on shared cache states. Counters are
 * carried in the first latent value and in the positions, which shows whether a caller feeds
 * results back correctly.
 */
#include "vantrel/tts/pockettts/testing/test_pack.h"

#include <string>
#include <vector>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/tts/pockettts/testing/test_files.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLFeatureDescription;
using platform::ml::testing::TinyModelBuilder;

// Shared by both cache-passing models and the test voice, which must agree on the number of
// layers.
constexpr int kLayers = 6;
// The shape the descriptions declare for output caches; the tensors really returned hold one
// value.
const std::vector<std::int64_t> kCache{2, 1, 512, 16, 64};

// Cache inputs of any shape and one-value caches out: only the positions matter here.
void addLayers(std::string& arguments, std::string& outputs, std::vector<MLFeatureDescription>& inputs,
               std::vector<MLFeatureDescription>& described, const std::string& advance) {
  // Layer 2 returns new_cache_5_a and pos_2. Arguments are added with a leading comma, so the
  // caller's list must not be empty; outputs end in ", ", which the caller removes or continues
  // after.
  for (int i = 0; i < kLayers; ++i) {
    const auto n = std::to_string(i);
    const auto cacheName = "new_cache_" + std::to_string(2 * i + 1) + "_a";
    arguments += ", cache" + n + ": Tensor, position" + n + ": Tensor";
    outputs += "'" + cacheName + "': self.tiny * 1.0, 'pos_" + n + "': position" + n + " + " + advance + ", ";
    inputs.push_back(TinyModelBuilder::array("cache" + n, {}));
    inputs.push_back(TinyModelBuilder::array("position" + n, {1}));
    described.push_back(TinyModelBuilder::array(cacheName, kCache));
    described.push_back(TinyModelBuilder::array("pos_" + n, {1}));
  }
}

// Ignores the conditioning values and moves every layer's position on by valid_len: 3 rows from
// position 10 give 13.
void conditioning(const fs::path& folder) {
  std::string arguments = "conditioning: Tensor, valid_len: Tensor";
  std::string outputs;
  std::vector<MLFeatureDescription> inputs{TinyModelBuilder::array("conditioning", {1, 256, 1024}),
                                           TinyModelBuilder::array("valid_len", {1})};
  std::vector<MLFeatureDescription> described;
  addLayers(arguments, outputs, inputs, described, "valid_len");
  TinyModelBuilder builder;
  // The source multiplies this buffer by 1.0, so each cache output is a new tensor and not the
  // buffer itself.
  builder.buffer("tiny", {1}, {0.0f});
  outputs.resize(outputs.size() - 2);  // the last ", "
  builder.define("def forward(self, " + arguments + ") -> Dict[str, Tensor]:\n    return {" + outputs + "}\n");
  builder.description(TinyModelBuilder::single(inputs, described));
  builder.save(folder);
}

// Counts steps through the first sequence value: NaN, the start marker, gives 0, and any other
// value gives itself plus one. The logit is count - eosAt - 3.5, so with eosAt = 5 it is -4.5 at
// count 4 and -3.5 at count 5. `work` sets the number of matrix products and so the cost of a
// step.
void step(const fs::path& folder, int eosAt, int work) {
  std::string arguments = "sequence: Tensor, bos_emb: Tensor";
  std::string outputs;
  std::vector<MLFeatureDescription> inputs{TinyModelBuilder::array("sequence", {1, 1, 32}),
                                           TinyModelBuilder::array("bos_emb", {32})};
  std::vector<MLFeatureDescription> described;
  // Every call moves each position on by one, whatever the sequence holds.
  addLayers(arguments, outputs, inputs, described, "1.0");
  described.push_back(TinyModelBuilder::array("hidden_7", {1, 1, 1024}));
  described.push_back(TinyModelBuilder::array("logit_2", {1, 1, 1}));
  TinyModelBuilder builder;
  builder.buffer("tiny", {1}, {0.0f});
  builder.buffer("eos_at", {1}, {static_cast<float>(eosAt)});
  // Each column sums to 1, so the repeated products stay bounded for any `work`.
  builder.buffer("w", {1024, 1024}, std::vector<float>(1024 * 1024, 1.0f / 1024.0f));
  // The product lands in hidden columns 64 and up, clear of the first 32 that flowDecoder reads,
  // so `work` cannot alter a latent. Column 0 carries the count.
  builder.define("def forward(self, " + arguments + ") -> Dict[str, Tensor]:\n"
                 "    count = torch.nan_to_num(sequence[0, 0, 0:1], nan=-1.0) + 1.0\n"
                 "    hidden = torch.zeros([1, 1, 1024])\n"
                 "    h = torch.ones([1, 1024])\n"
                 "    for _ in range(" + std::to_string(work) + "):\n"
                 "        h = torch.tanh(h @ self.w)\n"
                 "    hidden[0, 0, 64:1024] = h[0, 64:1024]\n"
                 "    hidden[0, 0, 0:1] = count\n"
                 "    logit = (count - self.eos_at - 3.5).reshape([1, 1, 1])\n"
                 "    return {" + outputs + "'hidden_7': hidden, 'logit_2': logit}\n");
  builder.description(TinyModelBuilder::single(inputs, described));
  builder.save(folder);
}

// Adds the noise to the first 32 hidden values. With zero noise the first latent value is the step
// count itself.
void flowDecoder(const fs::path& folder) {
  TinyModelBuilder builder;
  builder.define(
      "def forward(self, transformer_out: Tensor, latent_init: Tensor) -> Dict[str, Tensor]:\n"
      "    return {'latent_final': transformer_out[:, 0:32] + latent_init}\n");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("transformer_out", {1, 1024}), TinyModelBuilder::array("latent_init", {1, 32})},
      {TinyModelBuilder::array("latent_final", {1, 32})}));
  builder.save(folder);
}

// Makes a frame that tells where it came from: samples repeat latent value 0, except sample 1,
// which holds the offset plus one, and sample 2, which holds latent value 2. var_1 returns the
// same raised offset, so a caller that passes it back sees 1, 2, 3 in sample 1 of successive
// frames.
void mimi(const fs::path& folder) {
  TinyModelBuilder builder;
  builder.define(R"(
def forward(self, latent: Tensor, attn0_offset: Tensor) -> Dict[str, Tensor]:
    audio = torch.zeros([1, 1, 1920]) + latent[0, 0]
    audio[0, 0, 1:2] = attn0_offset + 1.0
    audio[0, 0, 2:3] = latent[0, 2:3]
    return {'audio': audio, 'var_1': attn0_offset + 1.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("latent", {1, 32}), TinyModelBuilder::array("attn0_offset", {1})},
      {TinyModelBuilder::array("audio", {1, 1, 1920}), TinyModelBuilder::array("var_1", {1})}));
  builder.save(folder);
}

}  // namespace

// Prefill writes conditioning rows into the states in place, and generate reads one of them back,
// so a latent shows whether both calls used the same state. The flags in `model` alter the source
// and the description together; changing only one of them would leave the two at odds.
fs::path writeStateModel(const fs::path& folder, const StateModel& model) {
  using platform::ml::MLMultiArrayDataType;
  std::string states;
  std::string writes;
  std::vector<MLFeatureDescription> described;
  // The parameters and the described states are built in the same order: k_cache then v_cache,
  // layer by layer.
  for (int i = 0; i < model.layers; ++i) {
    const auto n = std::to_string(i);
    states += ", k_cache" + n + ": Tensor, v_cache" + n + ": Tensor";
    // The cast lets the same source write to float16 and float32 states.
    writes += "    k_cache" + n + "[0, p:p + n] = rows.to(k_cache" + n + ".dtype)\n";
    // Values are stored doubled, so keys and values that were swapped can be told apart.
    writes += "    v_cache" + n + "[0, p:p + n] = (rows * 2.0).to(v_cache" + n + ".dtype)\n";
    for (const char* kind : {"k_cache", "v_cache"}) {
      auto state = TinyModelBuilder::array(kind + n, {1, 512, 16, 64},
                                           model.float32State ? MLMultiArrayDataType::float32 : MLMultiArrayDataType::float16);
      // Each row of 64 values takes 72 elements, so a position spans 16 * 72 = 1152 instead of
      // 1024. Code that assumes packed storage goes wrong from element 64 on.
      if (model.paddedState) state.strides = std::vector<std::int64_t>{512 * 16 * 72, 16 * 72, 72, 1};
      described.push_back(state);
    }
  }
  std::string source =
      "def prefill(self, conditioning: Tensor, valid_len: Tensor, position: Tensor" + states + ") -> Dict[str, Tensor]:\n"
      "    n = int(valid_len[0].item())\n"
      "    p = int(position[0].item())\n"
      "    rows = conditioning[0, 0:n].reshape([n, 16, 64])\n" + writes +
      "    out: Dict[str, Tensor] = {}\n";
  // From position 10 with valid_len 3, the result is 11 when counting calls and 13 when counting
  // rows. Without newPosition the function returns an empty dictionary, and no output is described
  // below.
  if (model.newPosition) {
    source += model.positionPerCall ? "    out['new_position'] = position + 1.0\n" : "    out['new_position'] = position + valid_len\n";
  }
  source += "    return out\n\n";
  // Latent value 0 is the sequence value plus one, value 1 is the first stored key, and value 2 is
  // the noise plus 1000 times the position: position 7 with noise 0.5 gives 7000.5. The key is
  // read only if there is a layer to hold it.
  source +=
      "def generate(self, sequence: Tensor, latent_init: Tensor, position: Tensor" + states + ") -> Dict[str, Tensor]:\n"
      "    latent = torch.zeros([1, 32])\n"
      "    latent[0, 0] = sequence[0, 0, 0] + 1.0\n" +
      std::string(model.layers > 0 ? "    latent[0, 1] = k_cache0[0, 0, 0, 0].float()\n" : "") +
      "    latent[0, 2] = latent_init[0, 2] + 1000.0 * position[0]\n"
      "    out: Dict[str, Tensor] = {'latent_final': latent}\n";
  // The 1.25 is what a first input of 0.25 yields after the added one. With eosAt = 2 and each
  // latent fed back, three steps give -5.5, -4.5 and -3.5.
  if (model.withEos) {
    source += "    out['is_eos'] = (latent[0, 0:1] - 1.25 - " + std::to_string(model.eosAt) + ".0 - 3.5).reshape([1, 1, 1])\n";
  }
  source += "    return out\n";
  platform::ml::ModelDescription description;
  description.defaultFunction = "generate";
  platform::ml::MLFunctionDescription prefill;
  prefill.method = "prefill";
  prefill.inputs = {TinyModelBuilder::array("conditioning", {1, 256, 1024}), TinyModelBuilder::array("valid_len", {1}),
                    TinyModelBuilder::array("position", {1})};
  if (model.newPosition) prefill.outputs = {TinyModelBuilder::array("new_position", {1})};
  // Both functions get the same state list, so names, types and strides agree and one state fits
  // either.
  prefill.states = described;
  platform::ml::MLFunctionDescription generate;
  generate.method = "generate";
  generate.inputs = {TinyModelBuilder::array("sequence", {1, 1, 32}), TinyModelBuilder::array("latent_init", {1, 32}),
                     TinyModelBuilder::array("position", {1})};
  generate.outputs = {TinyModelBuilder::array("latent_final", {1, 32})};
  if (model.withEos) generate.outputs.push_back(TinyModelBuilder::array("is_eos", {1, 1, 1}));
  generate.states = described;
  description.functions.emplace("prefill", prefill);
  description.functions.emplace("generate", generate);
  TinyModelBuilder builder;
  builder.define(source);
  builder.description(description);
  return builder.save(folder);
}

// Returns the language folder that holds the models and constants, not `base`.
fs::path writeTestPack(const fs::path& base, const TestPack& pack) {
  const auto root = base / "Models" / "pocket-tts" / "v2.1" / "english";
  conditioning(root / "cond_prefill.mlmodelc");
  step(root / "flowlm_step.mlmodelc", pack.eosAt, pack.stepWork);
  if (pack.bothStepVariants) step(root / "flowlm_stepv2.mlmodelc", pack.eosAt, pack.stepWork);
  flowDecoder(root / "flow_decoder_fused.mlmodelc");
  mimi(root / "mimi_decoder.mlmodelc");
  const auto constants = root / "constants_bin";
  // One value for each of the 32 entries of the step model's bos_emb input.
  writeBytes(constants / "bos_emb.bin", floatBytes(std::vector<float>(32, 0.25f)));
  std::vector<std::pair<std::string, float>> pieces{{"<unk>", 0}, {"\xE2\x96\x81", -1}};
  // One piece per printable ASCII character except space, which the word marker stands for. Ids
  // follow the order here, so "!" is 2 and "a" is 66, and the 94 characters bring the list to 96
  // pieces.
  for (char c = 33; c < 127; ++c) pieces.emplace_back(std::string(1, c), -1);
  writeBytes(constants / "tokenizer.model", sentencePieceModel(pieces));
  // One row of 1024 per piece, sized from the finished list so that every id has a row.
  writeBytes(constants / "text_embed_table.bin", floatBytes(std::vector<float>(pieces.size() * 1024, 0.01f)));
  writeBytes(constants / "bos_before_voice.bin", floatBytes(std::vector<float>(1024, 0.5f)));
  // Two cached positions per layer, with stored offsets 2 to 7 for layers 0 to 5.
  if (pack.withVoice) writeBytes(constants / "alba.safetensors", safetensors(voiceTensors(kLayers, 2, 2)));
  return root;
}

}  // namespace vantrel::testing
