// The engine's encoder per 30 s window and its decoder per token, on a set from the hub cache:
// VANTREL_WHISPER_SET names the set's folder (a snapshot folder of the hub's cache), and
// VANTREL_WHISPER_PRECISION is float32 (the default) or int8. The argument is the thread count.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "platform/core/memory.h"
#include "vantrel/asr/whisper/whisper_decoding.h"
#include "vantrel/asr/whisper/whisper_features.h"
#include "vantrel/asr/whisper/whisper_model.h"

namespace {

using vantrel::WhisperModel;

// The recorder's `main` sets the allocator up first thing; so does this program, so that a pass's
// buffers come back from the heap as they do in the app.
const bool kAllocatorAsInTheApp = [] {
  platform::keepFreedMemoryForReuse();
  return true;
}();

const WhisperModel& model() {
  static const std::shared_ptr<const WhisperModel> loaded = [] {
    const char* folder = std::getenv("VANTREL_WHISPER_SET");
    const char* precision = std::getenv("VANTREL_WHISPER_PRECISION");
    if (folder == nullptr) {
      std::fprintf(stderr, "Set VANTREL_WHISPER_SET to a Whisper set's folder.\n");
      std::exit(2);
    }
    auto result = WhisperModel::load(folder, precision != nullptr && std::string(precision) == "int8"
                                                 ? vantrel::WhisperPrecision::int8
                                                 : vantrel::WhisperPrecision::float32);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().description.c_str());
      std::exit(2);
    }
    return *result;
  }();
  return *loaded;
}

std::vector<float> speechLikeFeatures() {
  vantrel::WhisperFeatures features(model().config());
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> samples(16000 * 30);
  for (auto& sample : samples) sample = noise(random);
  return features.compute(samples);
}

void BM_WhisperEncoderWindow(benchmark::State& state) {
  const auto features = speechLikeFeatures();
  const int threads = int(state.range(0));
  for (auto _ : state) {
    auto encoded = model().encode(features, threads, {});
    benchmark::DoNotOptimize(encoded);
  }
}

// One token step of `batch` windows decoded together, at about the 40th token of a window.
void BM_WhisperDecoderToken(benchmark::State& state) {
  const auto features = speechLikeFeatures();
  const int threads = int(state.range(0));
  const int windows = int(state.range(1));
  auto encoded = model().encode(features, threads, {});
  std::vector<const std::vector<float>*> batchOf(std::size_t(windows), &*encoded);
  // A window of 40 tokens, then one token more per iteration; refilled before the cache is full.
  auto start = [&] {
    auto batch = model().startBatch(batchOf, threads);
    std::vector<WhisperModel::Feed> prompt;
    for (int w = 0; w < windows; ++w) prompt.push_back({w, std::vector<int>(40, 1000 + w), {39}});
    model().step(batch, prompt, false, threads);
    return batch;
  };
  auto batch = start();
  for (auto _ : state) {
    if (batch.length(0) >= 200) {
      state.PauseTiming();
      batch = start();
      state.ResumeTiming();
    }
    std::vector<WhisperModel::Feed> feeds;
    for (int w = 0; w < windows; ++w) feeds.push_back({w, {2000 + w}, {0}});
    auto out = model().step(batch, feeds, false, threads);
    benchmark::DoNotOptimize(out);
  }
  state.counters["per window"] = benchmark::Counter(double(windows), benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_WhisperEncoderWindow)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhisperDecoderToken)
    ->Args({1, 1})->Args({2, 1})->Args({2, 4})->Args({2, 8})->Args({4, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
