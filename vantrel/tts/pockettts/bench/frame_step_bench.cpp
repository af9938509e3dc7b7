// The work a frame step does outside its three model calls: a full step through stand-in
// models of the shipped shapes (six layers, 24 Mimi state tensors), against the same three
// predictions made directly. Allocations are counted per frame for both; the difference is
// the step's own work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/tts/pockettts/pocket_tts_frame_step.h"

namespace {

// Relaxed ordering is enough for the updates, since this is a plain count and no other data is
// published through it.
std::atomic<long long> allocations{0};

}  // namespace

// Replaces the global operator new for the whole program, so allocations inside the linked
// libraries count as well as those of the frame step. The default array form calls this one and is
// counted too; direct malloc calls are not.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failed allocation, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both forms must release with free because the memory came from malloc; the sized form is
// replaced as well since the compiler may call either.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;
namespace synth = vantrel::PocketTtsSynthesizer;
using platform::ml::MLModel;
using platform::ml::testing::TinyModelBuilder;
using namespace vantrel;

constexpr int kLayers = 6;

std::shared_ptr<MLModel> load(const fs::path& folder) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  auto model = MLModel::load(folder, configuration);
  // There is no benchmark state to report an error through at this point, so a model that fails to
  // load ends the program.
  if (!model) std::abort();
  return *model;
}

// Cache inputs of any shape, and one-value caches out: the step's own work never touches cache
// contents, so the stand-in keeps its model time small and leaves the positions at zero, so
// the loop never fills the cache.
fs::path flowLM(const fs::path& folder) {
  std::string arguments = "sequence: Tensor, bos_emb: Tensor";
  std::string outputs;
  std::vector<platform::ml::MLFeatureDescription> inputs{TinyModelBuilder::array("sequence", {1, 1, 32}),
                                                         TinyModelBuilder::array("bos_emb", {32})};
  std::vector<platform::ml::MLFeatureDescription> described;
  for (int i = 0; i < kLayers; ++i) {
    const auto n = std::to_string(i);
    arguments += ", cache" + n + ": Tensor, position" + n + ": Tensor";
    // Cache outputs carry odd numbers and positions the plain layer index: layer 0 gives
    // new_cache_1_a and pos_0, layer 5 gives new_cache_11_a and pos_5. Multiplying by 1.0 returns
    // a new tensor rather than the module's own buffer.
    outputs += "'new_cache_" + std::to_string(2 * i + 1) + "_a': self.tiny * 1.0, 'pos_" + n + "': self.zero * 1.0, ";
    inputs.push_back(TinyModelBuilder::array("cache" + n, {}));
    inputs.push_back(TinyModelBuilder::array("position" + n, {1}));
    // The description states the full cache shape although forward returns a single value, so key
    // discovery reads a full-size layout while the prediction has almost nothing to copy.
    described.push_back(TinyModelBuilder::array("new_cache_" + std::to_string(2 * i + 1) + "_a", {2, 1, 512, 16, 64}));
    described.push_back(TinyModelBuilder::array("pos_" + n, {1}));
  }
  described.push_back(TinyModelBuilder::array("hidden", {1, 1, 1024}));
  described.push_back(TinyModelBuilder::array("eos", {1, 1, 1}));
  TinyModelBuilder builder;
  builder.buffer("h", {1, 1, 1024}, std::vector<float>(1024, 0.5f));
  builder.buffer("tiny", {1}, {0.0f});
  builder.buffer("zero", {1}, {0.0f});
  // The end-of-speech output is the first element of h, a constant 0.5 in shape {1, 1, 1}, so each
  // step gives the same answer whatever the input.
  builder.define("def forward(self, " + arguments + ") -> Dict[str, Tensor]:\n    return {" + outputs +
                 "'hidden': self.h * 1.0, 'eos': self.h[:, :, 0:1] * 1.0}\n");
  builder.description(TinyModelBuilder::single(inputs, described));
  return builder.save(folder);
}

fs::path flowDecoder(const fs::path& folder) {
  TinyModelBuilder builder;
  // The result is latent_init unchanged; transformer_out has to be accepted as an input but does
  // not affect the output.
  builder.define(
      "def forward(self, transformer_out: Tensor, latent_init: Tensor) -> Dict[str, Tensor]:\n"
      "    return {'latent_final': latent_init * 1.0}\n");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array("transformer_out", {1, 1024}), TinyModelBuilder::array("latent_init", {1, 32})},
      {TinyModelBuilder::array("latent_final", {1, 32})}));
  return builder.save(folder);
}

fs::path mimi(const fs::path& folder) {
  std::string arguments = "latent: Tensor";
  std::string outputs = "'audio': self.audio * 1.0";
  std::vector<platform::ml::MLFeatureDescription> inputs{TinyModelBuilder::array("latent", {1, 32})};
  std::vector<platform::ml::MLFeatureDescription> described{TinyModelBuilder::array("audio", {1, 1, 1920})};
  int index = 0;
  for (const char* name : PocketTtsMimiKeys::stateInputOrder) {
    arguments += std::string(", ") + name + ": Tensor";
    // Outputs are numbered from var_100 in the order of stateInputOrder, so the 24 state tensors
    // end at var_123. Each output returns the input at the same place, which keeps the state
    // shapes constant from frame to frame.
    const auto output = "var_" + std::to_string(100 + index++);
    outputs += ", '" + output + "': " + name + " * 1.0";
    inputs.push_back(TinyModelBuilder::array(name, {1, 8}));
    described.push_back(TinyModelBuilder::array(output, {1, 8}));
  }
  TinyModelBuilder builder;
  builder.buffer("audio", {1, 1, 1920}, std::vector<float>(1920, 0.1f));
  builder.define("def forward(self, " + arguments + ") -> Dict[str, Tensor]:\n    return {" + outputs + "}\n");
  builder.description(TinyModelBuilder::single(inputs, described));
  return builder.save(folder);
}

struct Fixture {
  fs::path dir;
  std::shared_ptr<MLModel> step, decoder, mimiDecoder;
  PocketTtsLayerKeys keys;
  PocketTtsMimiKeys mimiKeys;

  Fixture() {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // string literal; the path keeps its own copy.
    char pattern[] = "/tmp/vantrel-pockettts-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    step = load(flowLM(dir / "flowlm_step.mlmodelc"));
    decoder = load(flowDecoder(dir / "flow_decoder.mlmodelc"));
    mimiDecoder = load(mimi(dir / "mimi_decoder.mlmodelc"));
    // The keys come from the descriptions of the loaded models, so loading has to come first.
    // Names or shapes changed in the builders above must still be recognized here, or the program
    // aborts.
    auto layerKeys = PocketTtsLayerKeys::discover(step->modelDescription(), true, kLayers, "flowlm_step");
    auto decoderKeys = PocketTtsMimiKeys::discover(mimiDecoder->modelDescription());
    if (!layerKeys || !decoderKeys) std::abort();
    keys = *layerKeys;
    mimiKeys = *decoderKeys;
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  // Built on first use and then shared by both benchmarks, so the models are written and loaded
  // once; the folder is removed when the static is destroyed at exit.
  static Fixture instance;
  return instance;
}

// Holds what changes while frames are made, apart from the shared models. Each call of a benchmark
// function builds its own, so a run starts from an empty cache, the initial Mimi state and the
// same seed.
struct Path {
  synth::KVCacheState cache;
  synth::MimiState mimiState;
  synth::FrameWorkspace workspace;
  SeededRNG rng{1};
  synth::MLMultiArrayPtr bos;
  synth::Latent latent{};
  std::vector<float> samples;

  explicit Path(const Fixture& f) {
    auto made = synth::makeEmptyKVCache(kLayers, false);
    auto tensors = synth::loadMimiInitialState(f.dir, f.mimiKeys.stateShapes);
    auto scratch = synth::FrameWorkspace::make();
    auto zero = synth::makeZeroArray({32});
    if (!made || !tensors || !scratch || !zero) std::abort();
    cache = *made;
    mimiState.tensors = *tensors;
    workspace = *scratch;
    bos = *zero;
    // Room for one frame of 1920 samples is taken up front, so that growth of this vector does not
    // show in the per-frame count.
    samples.reserve(1920);
  }
};

void BM_FrameStep(benchmark::State& state) {
  auto& f = fixture();
  Path path(f);
  long long before = 0;
  long long frames = 0;
  for (auto _ : state) {
    // The count is read at the start of the second frame, which leaves setup and first-use
    // allocations out.
    if (frames == 1) before = allocations.load();
    auto step = synth::runFlowLMStep(path.workspace.sequence, path.bos, path.cache, *f.step, f.keys, path.workspace);
    // The result is checked before the next call because that call dereferences its hidden output.
    if (!step) {
      state.SkipWithError(step.error().localizedDescription().c_str());
      break;
    }
    auto decoded = synth::runFlowDecoder(*step->hidden, *f.decoder, path.rng, 0.7f, path.workspace, path.latent);
    auto frame = synth::decodeMimiFrame(path.latent, path.mimiState, *f.mimiDecoder, f.mimiKeys.audioOutput,
                                        f.mimiKeys.stateMapping, path.workspace, path.samples);
    if (!decoded || !frame) {
      state.SkipWithError("frame failed");
      break;
    }
    // The new latent becomes the next step's sequence input, so the frames form a chain and this
    // must follow the Mimi decode of the same latent.
    path.workspace.setSequence(path.latent);
    benchmark::DoNotOptimize(path.samples.data());
    ++frames;
  }
  // Divides by the frames after the first: if 11 frames ran and the count grew by 500 since the
  // second began, the result is 50. With a single frame the divisor would be zero, so no counter
  // is set.
  if (frames > 1) state.counters["allocs/frame"] = static_cast<double>(allocations.load() - before) / (frames - 1);
}

// The three predictions alone, on inputs made once.
void BM_FrameModelCallsOnly(benchmark::State& state) {
  auto& f = fixture();
  Path path(f);
  PocketTtsInputs stepInputs, decoderInputs, mimiInputs;
  // Feature names must match those declared by the model builders. Results are not fed back into
  // these inputs, so each round repeats the same predictions, and subtracting this counter from
  // that of BM_FrameStep leaves the step's own allocations.
  stepInputs.set("sequence", path.workspace.sequence);
  stepInputs.set("bos_emb", path.bos);
  synth::addKVCacheInputs(stepInputs, path.cache.caches, nullptr, path.cache.positions, kLayers);
  decoderInputs.set("transformer_out", path.workspace.transformerOut);
  decoderInputs.set("latent_init", path.workspace.latentInit);
  mimiInputs.set("latent", path.workspace.latent);
  for (const auto& [name, tensor] : path.mimiState.tensors) mimiInputs.set(name, tensor);
  long long before = 0;
  long long frames = 0;
  for (auto _ : state) {
    if (frames == 1) before = allocations.load();
    auto a = f.step->prediction(stepInputs);
    auto b = f.decoder->prediction(decoderInputs);
    auto c = f.mimiDecoder->prediction(mimiInputs);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
    ++frames;
  }
  if (frames > 1) state.counters["allocs/frame"] = static_cast<double>(allocations.load() - before) / (frames - 1);
}

// At least two seconds per benchmark gives many frames to average over.
BENCHMARK(BM_FrameStep)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_FrameModelCallsOnly)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
