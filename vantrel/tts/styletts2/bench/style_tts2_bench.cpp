#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/tts/shared/testing/fake_model_hub.h"
#include "vantrel/tts/styletts2/style_tts2_model_store.h"
#include "vantrel/tts/styletts2/style_tts2_synthesizer.h"
#include "vantrel/tts/styletts2/tests/style_tts2_stand_ins.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The work around the eight predictions of one pass (array building and conversions, noise,
// durations, alignment and the two expansions to frames, shifts, trim), per second of audio,
// against the predictions' own time. Stand-ins at the engine's widths (512 text channels,
// 640 duration features), 200 tokens of 4 frames each: 800 frames, 10 s of audio.
void BM_StyleTTS2WorkOutsidePredictions(benchmark::State& state) {
  platform::testing::TemporaryDirectory dir;
  platform::testing::ScopedEnv home("HOME", dir.path().c_str());
  ModelHub::setOfflineMode(false);
  testing::FakeModelHub hub("Korvath/StyleTTS-2-coreml");
  testing::StyleTTS2StandInOptions options;
  options.textChannels = 512;
  options.durationWidth = 640;
  options.durations = std::vector<float>(200, 3.0f);
  testing::writeStyleTTS2StandIns(dir.path() / "src", options);
  hub.putFolder(dir.path() / "src", "iteration_3/compiled");
  auto store = std::make_shared<StyleTTS2ModelStore>(dir.path() / "models", platform::ml::MLComputeUnits::cpuOnly);
  StyleTTS2Synthesizer synthesizer(store);
  std::vector<int32_t> ids(200);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(1 + i % 100);
  const std::vector<float> mel(80 * 300, 0.1f);
  if (!store->loadIfNeeded() || !synthesizer.synthesize(ids, mel, 300, 1, 0.3f, 0.7f)) {
    state.SkipWithError("stand-in synthesis failed");
    return;
  }
  double outside = 0, predictions = 0, audio = 0;
  for (auto _ : state) {
    const double before = synthesizer.predictionSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto samples = synthesizer.synthesize(ids, mel, 300, 1, 0.3f, 0.7f);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(samples);
    const double predicted = synthesizer.predictionSeconds() - before;
    predictions += predicted;
    outside += wall - predicted;
    audio += static_cast<double>(samples->size()) / 24000.0;
  }
  state.counters["outside_ms_per_audio_s"] = outside * 1000 / audio;
  state.counters["predictions_ms_per_audio_s"] = predictions * 1000 / audio;
  state.counters["outside_share"] = outside / predictions;
}
BENCHMARK(BM_StyleTTS2WorkOutsidePredictions)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vantrel
