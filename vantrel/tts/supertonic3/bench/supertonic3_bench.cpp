#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/testing/support/temporary_directory.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/tts/shared/testing/fake_model_hub.h"
#include "vantrel/tts/supertonic3/supertonic3_resource_downloader.h"
#include "vantrel/tts/supertonic3/supertonic3_synthesizer.h"
#include "vantrel/tts/supertonic3/tests/supertonic3_stand_ins.h"

namespace vantrel {
namespace {

// The work around the predictions of one chunk (encoding, tensors, noise, padding, crop and
// the output conversions) per second of audio, against the predictions' own time. Stand-ins
// at the engine's shapes: a 4 s chunk, the 256 bucket, 8 estimator steps.
void BM_Supertonic3WorkOutsidePredictions(benchmark::State& state) {
  platform::testing::TemporaryDirectory dir;
  platform::testing::ScopedEnv home("HOME", dir.path().c_str());
  ModelHub::setOfflineMode(false);
  testing::FakeModelHub hub("Korvath/supertonic-3-coreml");
  testing::Supertonic3StandInOptions options;
  options.seconds = 4.0f;
  testing::writeSupertonic3StandIns(dir.path() / "src", options);
  hub.putFolder(dir.path() / "src", "");
  auto store = std::make_shared<Supertonic3ModelStore>(dir.path() / "models", platform::ml::MLComputeUnits::cpuOnly,
                                                       Supertonic3VectorEstimator::defaultOption());
  auto voice = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, dir.path() / "models");
  if (!store->loadModels() || !voice) {
    state.SkipWithError("stand-in models did not load");
    return;
  }
  Supertonic3Synthesizer synthesizer(store, Supertonic3UnicodeProcessor{std::vector<std::int64_t>(200, 1)});
  const std::string text = "The quick brown fox jumps over the lazy dog.";
  // An untimed first run proves that synthesis works before the loop reads its results, and takes
  // first-use costs, such as a bucket model loaded on demand, out of the measurement.
  if (!synthesizer.synthesize(text, "en", *voice, 8, 1.0f)) {
    state.SkipWithError("stand-in synthesis failed");
    return;
  }
  double outside = 0, predictions = 0, audio = 0;
  for (auto _ : state) {
    // The synthesizer's counter keeps growing, the run above included, so only the difference
    // across one call belongs to this pass.
    const double before = synthesizer.predictionSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto result = synthesizer.synthesize(text, "en", *voice, 8, 1.0f);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(result);
    const double predicted = synthesizer.predictionSeconds() - before;
    predictions += predicted;
    outside += wall - predicted;
    audio += result->second;
  }
  // Sums are divided once at the end, which weights passes by their length. With 10 ms outside, 40
  // ms predicting and 4 s of audio, the counters read 2.5, 10 and 0.25.
  state.counters["outside_ms_per_audio_s"] = outside * 1000 / audio;
  state.counters["predictions_ms_per_audio_s"] = predictions * 1000 / audio;
  // The ratio is to prediction time, not to the total, so it can exceed 1.
  state.counters["outside_share"] = outside / predictions;
}
BENCHMARK(BM_Supertonic3WorkOutsidePredictions)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vantrel
