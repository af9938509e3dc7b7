// A sliding-window stream fed in 100 ms buffers with Parakeet stand-ins of the real shapes:
// the work per window outside the model calls (conversion, window copies, padding, the
// decoder loop, overlap removal, texts and timings, updates) against the same calls replayed.
#include <benchmark/benchmark.h>

#include "real_shape_parakeet.h"
#include "vantrel/asr/sliding_window_asr_manager.h"

namespace {

using namespace vantrel;
using namespace vantrel::bench;

constexpr std::int64_t kStreamSeconds = 120;

struct Fixture {
  fs::path dir;
  AsrModels models;
  ReplayInputs inputs;
  std::vector<float> audio;
  Fixture() {
    char pattern[] = "/tmp/vantrel-sliding-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    models = makeModels(dir, true);
    std::mt19937 generator(13);
    audio = randomValues(static_cast<std::size_t>(kRate * kStreamSeconds), 0.1f, generator);
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// Streams the audio and returns the process CPU seconds and the windows decoded.
std::pair<double, std::int64_t> stream(const Fixture& f, std::int64_t seconds) {
  TdtConfig tdt = TdtConfig::defaultConfig();
  tdt.blankId = kBlank;
  SlidingWindowAsrManager manager(SlidingWindowAsrConfig::defaultConfig().withTdtConfig(tdt));
  manager.initialize(f.models);
  auto updates = manager.transcriptionUpdates();
  const double start = processSeconds();
  if (!manager.start(AudioSource::microphone)) std::abort();
  const std::size_t step = kRate / 10;
  const auto end = static_cast<std::size_t>(seconds * kRate);
  for (std::size_t at = 0; at < end; at += step) {
    std::vector<float> buffer(f.audio.begin() + static_cast<std::ptrdiff_t>(at),
                              f.audio.begin() + static_cast<std::ptrdiff_t>(std::min(end, at + step)));
    manager.streamAudio(*PcmBuffer::wrap(buffer, kRate));
  }
  if (!manager.finish()) std::abort();
  const double cpu = processSeconds() - start;
  std::int64_t windows = 0;
  while (updates->tryPop()) ++windows;
  return {cpu, windows};
}

void BM_SlidingWindowStream(benchmark::State& state) {
  auto& f = fixture();
  // TorchScript profiles and re-optimises a method over its first runs.
  for (int i = 0; i < 2; ++i) stream(f, 30);
  double bestPath = 1e30, bestPredictions = 1e30;
  std::int64_t windows = 0;
  for (auto _ : state) {
    const Counts before = readCounts(f.models, f.inputs);
    auto [path, decoded] = stream(f, kStreamSeconds);
    const Counts made = countsBetween(before, readCounts(f.models, f.inputs));
    const double predictions = replayPredictions(f.models, f.inputs, made);
    bestPath = std::min(bestPath, path);
    bestPredictions = std::min(bestPredictions, predictions);
    windows = decoded;
    state.SetIterationTime(path);
  }
  const double outside = bestPath - bestPredictions;
  state.counters["windows"] = static_cast<double>(windows);
  state.counters["window_decode_ms"] = 1e3 * bestPath / static_cast<double>(windows);
  state.counters["outside_ms_per_window"] = 1e3 * outside / static_cast<double>(windows);
  state.counters["outside_pct_of_window_decode"] = 100.0 * outside / bestPath;
}
BENCHMARK(BM_SlidingWindowStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
