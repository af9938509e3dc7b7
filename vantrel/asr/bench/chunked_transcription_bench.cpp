// Ten minutes of 16 kHz audio through the chunked long-audio path with stand-ins of the real
// shapes (audio [1, 240000] -> mel [1, 128, 1501] -> encoder [1, 1024, 188], a two-layer LSTM of
// width 640, a joint 1024 + 640 -> 1025 tokens and 5 duration classes):
// - the real-time factor, and the time spent outside model predictions (planning, sample
//   copies, the decoder loop, merging) against the same predictions replayed alone;
// - the throughput of a pool of four recognisers against a pool of one;
// - the chunk merge alone over a growing number of chunks.
// Every model runs on one intra-op thread, so that a pool of N uses N cores.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

#include "real_shape_parakeet.h"
#include "vantrel/asr/asr_manager.h"
#include "vantrel/asr/chunk_processor.h"

namespace {

using namespace vantrel;
using namespace vantrel::bench;

constexpr std::int64_t kAudioSeconds = 600;

struct Fixture {
  fs::path dir;
  AsrModels counting, plain;
  ReplayInputs inputs;
  std::vector<float> audio;

  Fixture() {
    char pattern[] = "/tmp/vantrel-chunked-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    fs::create_directories(dir / "counting");
    fs::create_directories(dir / "plain");
    counting = makeModels(dir / "counting", true);
    plain = makeModels(dir / "plain", false);
    // Speech-like bursts with quiet gaps, so that the quiet-frame search has work to do.
    audio.resize(static_cast<std::size_t>(kRate * kAudioSeconds));
    std::mt19937 generator(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (std::size_t i = 0; i < audio.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double envelope = std::fmod(t, 3.7) < 3.0 ? 0.2 : 0.002;
      audio[i] = static_cast<float>(envelope * (std::sin(2 * M_PI * 180.0 * t) + 0.3 * noise(generator)));
    }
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

ASRConfig configFor(std::int64_t workers) {
  auto config = ASRConfig::defaultConfig().withBlankId(kBlank);
  config.parallelChunkConcurrency = workers;
  return config;
}

double runChunked(AsrManager& manager, const std::vector<float>& audio, double* cpu = nullptr) {
  ArrayAudioSampleSource source(audio);
  ChunkProcessor processor(source, static_cast<std::int64_t>(audio.size()), AppLogger("ChunkProcessor"));
  const double cpuStart = processSeconds();
  const auto start = Clock::now();
  auto result = processor.process(manager, start, {}, std::nullopt);
  const double elapsed = seconds(Clock::now() - start);
  if (cpu) *cpu = processSeconds() - cpuStart;
  if (!result) std::abort();
  benchmark::DoNotOptimize(result->text);
  return elapsed;
}

void warmUp(AsrManager& manager, const std::vector<float>& audio) {
  // TorchScript profiles and re-optimises a method over its first runs.
  std::vector<float> head(audio.begin(), audio.begin() + 3 * kWindow);
  for (int i = 0; i < 3; ++i) runChunked(manager, head);
}

// One worker: CPU time of the whole path against the same predictions replayed alone, the
// least of each over the iterations so that a busy machine inflates neither side; the
// real-time factor from wall time.
void BM_ChunkedTenMinutes(benchmark::State& state) {
  auto& f = fixture();
  AsrManager manager(configFor(1), f.counting);
  warmUp(manager, f.audio);
  double bestWall = 1e30, bestPath = 1e30, bestPredictions = 1e30;
  Counts made;
  for (auto _ : state) {
    const Counts before = readCounts(f.counting, f.inputs);
    double path = 0;
    const double wall = runChunked(manager, f.audio, &path);
    const Counts after = readCounts(f.counting, f.inputs);
    made = countsBetween(before, after);
    const double predictions = replayPredictions(f.counting, f.inputs, made);
    bestWall = std::min(bestWall, wall);
    bestPath = std::min(bestPath, path);
    bestPredictions = std::min(bestPredictions, predictions);
    state.SetIterationTime(wall);
  }
  const double outside = bestPath - bestPredictions;
  state.counters["wall_s"] = bestWall;
  state.counters["path_cpu_s"] = bestPath;
  state.counters["predictions_cpu_s"] = bestPredictions;
  state.counters["rtf"] = bestWall / kAudioSeconds;
  state.counters["outside_ms"] = outside * 1e3;
  state.counters["outside_pct_of_predictions"] = 100.0 * outside / bestPredictions;
  state.counters["chunks"] = made.encoder;
  state.counters["joint_calls"] = made.joint;
  state.counters["decoder_calls"] = made.decoder;
}
BENCHMARK(BM_ChunkedTenMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Throughput of a pool of N recognisers (pin the process to N cores or more).
void BM_ChunkedPool(benchmark::State& state) {
  auto& f = fixture();
  AsrManager manager(configFor(state.range(0)), f.plain);
  warmUp(manager, f.audio);
  double best = 1e30;
  for (auto _ : state) {
    const double path = runChunked(manager, f.audio);
    best = std::min(best, path);
    state.SetIterationTime(path);
  }
  state.counters["best_s"] = best;
  state.counters["audio_s_per_s"] = kAudioSeconds / best;
}
BENCHMARK(BM_ChunkedPool)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The merge of N chunks' tokens alone: each chunk holds a token every other frame of its
// 188 frames and overlaps the next by 25 frames, as the fixed plan lays them out.
void BM_ChunkMerge(benchmark::State& state) {
  const auto chunks = state.range(0);
  AsrVocabulary vocabulary;
  for (int id = 0; id < kBlank; ++id) vocabulary[id] = (id % 3 == 0 ? "\xE2\x96\x81" : "") + std::to_string(id);
  std::vector<std::vector<ChunkToken>> results;
  std::mt19937 generator(3);
  std::vector<std::int64_t> global(static_cast<std::size_t>(chunks * 162 + 200));
  for (auto& id : global) id = static_cast<std::int64_t>(generator() % kBlank);
  for (std::int64_t c = 0; c < chunks; ++c) {
    std::vector<ChunkToken> tokens;
    for (std::int64_t frame = c * 162; frame < c * 162 + 188; frame += 2) {
      tokens.push_back({global[static_cast<std::size_t>(frame)], frame, 0.9f, 1});
    }
    results.push_back(std::move(tokens));
  }
  std::vector<float> none(1);
  ArrayAudioSampleSource source(none);
  ChunkProcessor processor(source, chunks * 207360, AppLogger("ChunkProcessor"));
  for (auto _ : state) benchmark::DoNotOptimize(processor.assemble(results, vocabulary));
  state.SetComplexityN(chunks);
}
BENCHMARK(BM_ChunkMerge)->RangeMultiplier(2)->Range(8, 256)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

}  // namespace
