#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/tts/kokoro/kokoro_manager.h"
#include "vantrel/tts/kokoro/tests/kokoro_stand_ins.h"
#include "vantrel/tts/shared/testing/fake_model_hub.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The work around the seven predictions of one pass (array building, conversions, duration
// rounding, encoding, style lookup), per second of audio, against the predictions' own time.
void BM_KokoroWorkOutsidePredictions(benchmark::State& state) {
  // Declared first so that it is destroyed last, after the manager and the hub that use folders
  // below it.
  platform::testing::TemporaryDirectory dir;
  platform::testing::ScopedEnv home("HOME", dir.path().c_str());
  testing::FakeModelHub hub("Korvath/kokoro-82m-coreml");
  testing::KokoroStandInOptions options;
  options.durations = std::vector<float>(16, 3.6f);  // ~4 frames a token: 400 frames, 10 s of audio
  testing::writeKokoroStandIns(dir.path() / "src", options);
  hub.putFolder(dir.path() / "src", "ANE");
  KokoroManager manager(KokoroVariant::english, std::nullopt, dir.path() / "models",
                        KokoroComputeUnits::cpuOnly());
  std::string phonemes;
  // These 98 phonemes plus a start and an end token make 100 tokens; 3.6 rounds to 4 frames each,
  // hence 400 frames.
  for (int i = 0; i < 98; ++i) phonemes += "abcdefgh"[i % 8];
  // One pass outside the timed loop keeps first-use work out of the figures and reports a broken
  // setup before measuring starts.
  if (!manager.synthesizeDetailedFromPhonemes(phonemes)) {
    state.SkipWithError("stand-in synthesis failed");
    return;
  }
  double outside = 0, predictions = 0, audio = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = manager.synthesizeDetailedFromPhonemes(phonemes);
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(result);
    predictions += result->timings.total();
    outside += wall - result->timings.total();
    audio += result->durationSeconds();
  }
  // Ratios of sums over the whole run, so they don't depend on the iteration count: 50 ms outside
  // over 100 s of audio gives 0.5.
  state.counters["outside_ms_per_audio_s"] = outside / audio;
  state.counters["predictions_ms_per_audio_s"] = predictions / audio;
  // Relative to prediction time, not to wall time: 1 ms outside and 4 ms of predictions give 0.25,
  // not 0.2.
  state.counters["outside_share"] = outside / predictions;
}
BENCHMARK(BM_KokoroWorkOutsidePredictions)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vantrel
