#include <benchmark/benchmark.h>

#include <random>

#include "platform/log/log_sinks.h"
#include "vantrel/diarization/speakers/speaker_manager.h"

namespace vantrel {
namespace {

std::vector<float> randomVector(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  std::vector<float> v(256);
  for (float& x : v) x = normal(rng);
  return v;
}

// One assignment against 1,000 stored speakers of dimension 256: every probe joins its closest
// speaker (the threshold admits any distance), which scans the whole database.
void BM_AssignAgainstThousandSpeakers(benchmark::State& state) {
  auto quiet = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(quiet);
  std::mt19937 rng(7);
  SpeakerManager db(2.5f, 0.0f, 1.0f, 2.0f);
  for (int i = 0; i < 1000; ++i) db.upsertSpeaker(Speaker(std::to_string(i + 1), std::nullopt, randomVector(rng)));
  std::vector<std::vector<float>> probes;
  for (int i = 0; i < 64; ++i) probes.push_back(randomVector(rng));
  size_t next = 0;
  for (auto _ : state) {
    auto speaker = db.assignSpeaker(probes[next++ % probes.size()], 1.0f);
    benchmark::DoNotOptimize(speaker);
  }
}
BENCHMARK(BM_AssignAgainstThousandSpeakers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrel
