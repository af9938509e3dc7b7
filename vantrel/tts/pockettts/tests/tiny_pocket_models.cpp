/*
 * Writes small TorchScript models whose arithmetic is simple enough for a test to predict, and
 * loads them from disk. Each builder defines a forward method as source text, describes its inputs
 * and outputs, and saves both to a folder, which loadModel can then open. The conditioning and
 * flow LM models share one cache layout, so the caches and positions returned by one can be fed to
 * another. Names and shapes appear both in the source text and in the description, and the two
 * must be changed together.
 */
#include "tiny_pocket_models.h"

#include <stdexcept>

#include "platform/ml/testing/tiny_model_builder.h"

namespace vantrel::testing {
namespace {

using platform::ml::MLFeatureDescription;
using platform::ml::testing::TinyModelBuilder;

// The first axis holds keys, then values; the third is the position. The last two axes split one
// 1024-value conditioning row as 16 * 64, which the reshape in conditioning() relies on.
const std::vector<std::int64_t> kCache{2, 1, 512, 16, 64};

// Listed in the order in which the forward signatures take them; the builders put their own inputs
// in front.
std::vector<MLFeatureDescription> cacheInputs() {
  return {TinyModelBuilder::array("cache0", kCache), TinyModelBuilder::array("position0", {1}),
          TinyModelBuilder::array("cache1", kCache), TinyModelBuilder::array("position1", {1})};
}

std::vector<MLFeatureDescription> cacheOutputs() {
  return {TinyModelBuilder::array("new_cache_1_a", kCache), TinyModelBuilder::array("new_cache_3_a", kCache),
          TinyModelBuilder::array("pos_0", {1}), TinyModelBuilder::array("pos_1", {1})};
}

// Builds both the window and the single-row model from one source text, so their cache handling
// cannot drift apart. With valid_len 3 at position 5, rows 0 to 2 go to positions 5 to 7 and pos_0
// becomes 8, while pos_1 rises by 1 whatever the window length.
std::filesystem::path conditioning(const std::filesystem::path& folder, bool windowed) {
  TinyModelBuilder builder;
  const std::string signature = windowed ? "conditioning: Tensor, valid_len: Tensor, " : "conditioning: Tensor, ";
  const std::string count = windowed ? "int(valid_len[0])" : "1";
  // Both variants must be one-element tensors, because the source text below appends "[0]" to
  // whichever is chosen.
  const std::string length = windowed ? "valid_len" : "torch.ones([1])";
  // The assert on 512 is needed because slices clamp: one row written at position 512 would go to
  // an empty slice and vanish without an error. The caches are cloned so that the row writes do
  // not touch the input tensors.
  builder.define("def forward(self, " + signature +
                 "cache0: Tensor, position0: Tensor, cache1: Tensor, position1: Tensor) -> Dict[str, Tensor]:\n"
                 "    p = int(position0[0])\n"
                 "    n = " + count + "\n"
                 "    assert p + n <= 512, 'conditioning wrote past its cache'\n"
                 "    c0 = cache0.clone()\n"
                 "    rows = conditioning[0, 0:n].reshape([n, 16, 64])\n"
                 "    c0[0, 0, p:p + n] = rows\n"
                 "    c0[1, 0, p:p + n] = rows * -1.0\n"
                 "    calls = int(position1[0])\n"
                 "    c1 = cache1.clone()\n"
                 "    c1[0, 0, calls, 0, 0] = " + length + "[0]\n"
                 "    return {'new_cache_1_a': c0, 'new_cache_3_a': c1, 'pos_0': position0 + float(n),\n"
                 "            'pos_1': position1 + 1.0}\n");
  auto inputs = cacheInputs();
  if (windowed) {
    // Inserting at the front reverses the order, so valid_len goes in first to end up second,
    // after conditioning, as in the signature. The window has 256 rows, and a larger valid_len
    // would fail in the reshape.
    inputs.insert(inputs.begin(), TinyModelBuilder::array("valid_len", {1}));
    inputs.insert(inputs.begin(), TinyModelBuilder::array("conditioning", {1, 256, 1024}));
  } else {
    inputs.insert(inputs.begin(), TinyModelBuilder::array("conditioning", {1, 1, 1024}));
  }
  builder.description(TinyModelBuilder::single(inputs, cacheOutputs()));
  return builder.save(folder);
}

}  // namespace

std::filesystem::path condPrefillModel(const std::filesystem::path& folder) { return conditioning(folder, true); }
std::filesystem::path condStepModel(const std::filesystem::path& folder) { return conditioning(folder, false); }

std::filesystem::path flowLMStepModel(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  // The logit crosses zero at position 10: it is -10 at position 0 and 2 at position 12, so a test
  // can tell on which step speech ends. Slot 32 of the hidden row carries the position, and layer
  // 1's cache passes through with its values unchanged.
  builder.define(R"(
def forward(self, sequence: Tensor, bos_emb: Tensor, cache0: Tensor, position0: Tensor, cache1: Tensor, position1: Tensor) -> Dict[str, Tensor]:
    p = int(position0[0])
    assert p + 1 <= 512, 'flowlm_step wrote past its cache'
    c0 = cache0.clone()
    c0[0, 0, p, 0, 0:32] = sequence[0, 0]
    hidden = torch.zeros([1, 1, 1024])
    hidden[0, 0, 0:32] = sequence[0, 0] + bos_emb
    hidden[0, 0, 32] = position0[0]
    eos = (position0 - 10.0).reshape([1, 1, 1])
    return {'new_cache_1_a': c0, 'new_cache_3_a': cache1 * 1.0, 'pos_0': position0 + 1.0, 'pos_1': position1 + 1.0,
            'hidden_out': hidden, 'eos_logit': eos}
)");
  auto inputs = cacheInputs();
  inputs.insert(inputs.begin(), TinyModelBuilder::array("bos_emb", {32}));
  inputs.insert(inputs.begin(), TinyModelBuilder::array("sequence", {1, 1, 32}));
  auto outputs = cacheOutputs();
  outputs.push_back(TinyModelBuilder::array("hidden_out", {1, 1, 1024}));
  outputs.push_back(TinyModelBuilder::array("eos_logit", {1, 1, 1}));
  builder.description(TinyModelBuilder::single(inputs, outputs));
  return builder.save(folder);
}

std::filesystem::path flowDecoderModel(const std::filesystem::path& folder, const std::string& outputName) {
  TinyModelBuilder builder;
  // The output name is spliced into the returned dictionary and used again in the description, so
  // both agree for any name that is valid inside single quotes.
  builder.define("def forward(self, transformer_out: Tensor, latent_init: Tensor) -> Dict[str, Tensor]:\n"
                 "    return {'" + outputName + "': transformer_out[:, 0:32] + latent_init}\n");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("transformer_out", {1, 1024}), TinyModelBuilder::array("latent_init", {1, 32})},
      {TinyModelBuilder::array(outputName, {1, 32})}));
  return builder.save(folder);
}

std::filesystem::path mimiDecoderModel(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  // State shows up in the audio: var_88 adds 1 to four elements, so feeding it back raises the
  // next frame by 4. From a zero cache and a zero latent, the first samples of successive frames
  // are 0, 4, 8. A cache that was dropped or reset is therefore visible in the samples.
  builder.define(R"(
def forward(self, latent: Tensor, attn0_cache: Tensor, conv0_prev: Tensor) -> Dict[str, Tensor]:
    ramp = torch.arange(1920).float().reshape([1, 1, 1920]) / 1920.0
    audio = ramp + latent.sum() + attn0_cache.sum()
    return {'audio': audio, 'var_88': attn0_cache + 1.0, 'var_120': conv0_prev + latent[0, 0]}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("latent", {1, 32}), TinyModelBuilder::array("attn0_cache", {1, 4}),
       TinyModelBuilder::array("conv0_prev", {1, 2, 3})},
      {TinyModelBuilder::array("audio", {1, 1, 1920}), TinyModelBuilder::array("var_88", {1, 4}),
       TinyModelBuilder::array("var_120", {1, 2, 3})}));
  return builder.save(folder);
}

std::filesystem::path poisonModel(const std::filesystem::path& folder) {
  TinyModelBuilder builder;
  // The assert sits inside forward, so it fires when the model is run, not when its source is
  // compiled. The return after it satisfies the declared result type.
  builder.define(R"(
def forward(self, conditioning: Tensor) -> Dict[str, Tensor]:
    assert False, 'this model must not run'
    return {'pos_0': conditioning}
)");
  builder.description(TinyModelBuilder::single({TinyModelBuilder::array("conditioning", {1, 1, 1024})}, cacheOutputs()));
  return builder.save(folder);
}

std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& folder) {
  auto model = platform::ml::MLModel::load(folder);
  // Throws instead of using a test assertion, since the fatal assertions of GoogleTest work only
  // in functions that return void. The message carries the folder and the loader's own reason.
  if (!model) throw std::runtime_error("cannot load " + folder.string() + ": " + model.error().description);
  return std::move(model).value();
}

}  // namespace vantrel::testing
