// Streaming synthesis against the bare model calls it makes: the time to the first frame
// (one prefill and one frame of predictions) and the work outside predictions over a whole
// text, with stand-in models of the shipped shapes whose flow-LM step does six 1024 x 1024
// matrix-vector products.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/tts/pockettts/pocket_tts_manager.h"
#include "vantrel/tts/pockettts/testing/test_pack.h"

namespace {

namespace fs = std::filesystem;
namespace synth = vantrel::PocketTtsSynthesizer;
using namespace vantrel;
using Clock = std::chrono::steady_clock;

struct Fixture {
  fs::path dir;
  std::unique_ptr<PocketTtsManager> manager;

  Fixture() {
    char pattern[] = "/tmp/vantrel-pockettts-stream-XXXXXX";
    dir = ::mkdtemp(pattern);
    // The pack must be on disk, and offline mode set, before initialize, so that the manager works
    // from this folder and does not turn to the hub.
    testing::writeTestPack(dir, {.stepWork = 6});
    ModelHub::setOfflineMode(true);
    manager = std::make_unique<PocketTtsManager>("alba", PocketTtsLanguage::english, dir);
    if (!manager->initialize()) std::abort();
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// steady_clock does not jump when the system time is adjusted, so the difference cannot be
// negative.
double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The predictions of `chunks` prefills of `rows` text rows and `frames` frames, made directly.
double modelSeconds(int chunks, int rows, int frames) {
  auto& f = fixture();
  const auto contents = f.manager->modelStore()->contents();
  auto voice = f.manager->modelStore()->voiceData("alba");
  // This prefill is here to obtain caches and positions in the form the models expect. It runs
  // before the clock starts and is not part of the returned time.
  auto cache = synth::prefillKVCache(*voice, {}, std::nullopt, *contents.condStepModel, *contents.condLayerKeys,
                                     *contents.condPrefillModel, contents.condPrefillLayerKeys, true);
  auto workspace = synth::FrameWorkspace::make();
  PocketTtsInputs prefill, step, decoder, mimi;
  auto conditioning = *synth::makeZeroArray({1, 256, 1024});
  auto validLength = *synth::makeZeroArray({1});
  // The conditioning input has a fixed length of 256 rows, and valid_len, stored as a float, says
  // how many count; rows must therefore not exceed 256.
  static_cast<float*>(validLength->dataPointer())[0] = static_cast<float>(rows);
  prefill.set("conditioning", conditioning);
  prefill.set("valid_len", validLength);
  synth::addKVCacheInputs(prefill, cache->caches, nullptr, cache->positions, 6);
  auto bos = *synth::makeZeroArray({32});
  step.set("sequence", workspace->sequence);
  step.set("bos_emb", bos);
  synth::addKVCacheInputs(step, cache->caches, nullptr, cache->positions, 6);
  decoder.set("transformer_out", workspace->transformerOut);
  decoder.set("latent_init", workspace->latentInit);
  mimi.set("latent", workspace->latent);
  mimi.set("attn0_offset", *synth::makeZeroArray({1}));
  // Timing begins once the inputs are ready. With one chunk and one frame it covers four
  // predictions: one prefill, then flow-LM step, decoder and Mimi.
  const auto start = Clock::now();
  for (int c = 0; c < chunks; ++c) {
    // Prefill of the voice prompt frames and of the text, as the generator makes them.
    benchmark::DoNotOptimize(contents.condPrefillModel->prediction(prefill));
    for (int i = 0; i < frames / chunks; ++i) {
      benchmark::DoNotOptimize(contents.flowlmStepModel->prediction(step));
      benchmark::DoNotOptimize(contents.flowDecoderModel->prediction(decoder));
      benchmark::DoNotOptimize(contents.mimiDecoderModel->prediction(mimi));
    }
  }
  return seconds(start);
}

void BM_StreamingFirstFrame(benchmark::State& state) {
  auto& f = fixture();
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto stream = f.manager->synthesizeStreaming("Hello there, this is a test.");
    auto first = (*stream)->next();
    // Taken before cancel, so stopping the rest of the stream is not counted in firstFrame_ms,
    // though the library's own time column includes it.
    const double elapsed = seconds(start);
    if (!first || !*first) state.SkipWithError("no frame");
    total += elapsed;
    (*stream)->cancel();
  }
  // Arguments are one chunk, 29 text rows and one frame; a different sentence above needs a
  // different row count.
  const double models = modelSeconds(1, 29, 1);
  state.counters["firstFrame_ms"] = 1e3 * total / static_cast<double>(state.iterations());
  state.counters["modelTime_ms"] = 1e3 * models;
  // Mean time per run less the model time: 0.4 s over 20 runs is 20 ms, and with 15 ms of
  // predictions 5 ms remain. The model time is a single measurement, so noise can push a small
  // result below zero.
  state.counters["ownWork_ms"] = 1e3 * (total / static_cast<double>(state.iterations()) - models);
}

void BM_StreamingWholeText(benchmark::State& state) {
  auto& f = fixture();
  PocketTtsManager::Request request;
  // The small limit is meant to split the text into the two chunks that modelSeconds is told about
  // below. Change the text or this limit and the 2 and 14 there must follow.
  request.maxTokensPerChunk = 8;
  double total = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto result = f.manager->synthesizeDetailed("Hello. Again.", request);
    total += seconds(start);
    if (!result) state.SkipWithError("synthesis failed");
    // Overwritten in each run, so the model time below is based on the frame count of the last
    // one.
    frames = result->frameCount;
  }
  const double perRun = total / static_cast<double>(state.iterations());
  const double models = modelSeconds(2, 14, static_cast<int>(frames));
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["modelTime_ms"] = 1e3 * models;
  // Relative to the model time and not to the total: 1.1 s per run against 1.0 s of predictions
  // gives 10.
  state.counters["ownWork_pct"] = 100.0 * (perRun - models) / models;
}

// Fixed iteration counts bound the run time, as each iteration runs real matrix work; they are
// also the divisors of the means above.
BENCHMARK(BM_StreamingFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StreamingWholeText)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
