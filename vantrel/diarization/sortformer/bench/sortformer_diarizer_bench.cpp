// An hour of 16 kHz audio in 0.1 s buffers through the streaming Sortformer diarizer with a
// stand-in of the real model shapes; reports the time outside model predictions as a share of
// prediction time, and the resident memory after six and after sixty minutes.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/sortformer/offline_sortformer_diarizer.h"
#include "vantrel/diarization/sortformer/sortformer_diarizer.h"
#include "vantrel/diarization/sortformer/tests/offline_sortformer_stand_ins.h"
#include "vantrel/diarization/sortformer/tests/sortformer_stand_ins.h"

namespace vantrel {
namespace {

constexpr std::int64_t kBuffer = 1600;
constexpr std::int64_t kHour = 3600 * 16000;

// Processor time of the whole process (the model may use threads of its own), so that a loaded
// machine's waiting does not count.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Two voices in turns of 4 s, spoken 80 % of each second; made once and played in a loop, so
// that making audio costs nothing in the timed part.
std::vector<float> twoVoiceLoop() {
  std::vector<float> audio(8 * 16000);
  for (size_t i = 0; i < audio.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double pitch = t < 4.0 ? 110.0 : 260.0;
    const double gate = std::fmod(t, 1.0) < 0.8 ? 1.0 : 0.0;
    audio[i] = static_cast<float>(0.2 * gate * (std::sin(2 * M_PI * pitch * t) + 0.5 * std::sin(4 * M_PI * pitch * t)));
  }
  return audio;
}

// The same number of main-model runs on full-size inputs with a full cache and FIFO.
double predictionSeconds(const SortformerModels& models, std::int64_t chunks) {
  const std::vector<float> chunk(112 * 128, -5.0f);
  const std::vector<float> cache(188 * 512, 0.1f);
  const std::vector<float> fifo(40 * 512, 0.1f);
  const double began = cpuSeconds();
  for (std::int64_t i = 0; i < chunks; ++i) benchmark::DoNotOptimize(models.runMainModel(chunk, 112, cache, 188, fifo, 40));
  return cpuSeconds() - began;
}

void BM_HourInTenthSecondBuffers(benchmark::State& state) {
  auto quiet = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(quiet);
  // One model thread on the pinned core: idle worker threads would otherwise spin between
  // chunks and be counted as work outside predictions.
  setenv("VANTREL_ML_THREADS", "1", 1);
  platform::testing::TemporaryDirectory dir;
  const auto models = testing::voiceSortformerModels(dir.path() / "Sortformer.mlmodelc", state.range(0));
  for (auto _ : state) {
    auto timelineConfig = DiarizerTimelineConfig::defaultConfig();
    timelineConfig.maxStoredFrames = 1000;
    SortformerDiarizer diarizer(SortformerConfig::defaultConfig(), timelineConfig);
    diarizer.initialize(models);
    const auto loop = twoVoiceLoop();
    double atSixMinutes = 0;
    const double began = cpuSeconds();
    for (std::int64_t at = 0; at < kHour; at += kBuffer) {
      const auto offset = static_cast<size_t>(at % static_cast<std::int64_t>(loop.size()));
      auto update = diarizer.process(std::span(loop).subspan(offset, kBuffer));
      if (!update) state.SkipWithError(update.error().description.c_str());
      if (at == kHour / 10) atSixMinutes = residentMegabytes();
    }
    const double total = cpuSeconds() - began;
    const double atHour = residentMegabytes();
    const auto frames = diarizer.numFramesProcessed();
    const std::int64_t chunks = frames / 6;
    const double predictions = predictionSeconds(models, chunks);
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["total_cpu_s"] = total;
    state.counters["prediction_cpu_s"] = predictions;
    state.counters["outside_pct"] = 100.0 * (total - predictions) / predictions;
    state.SetLabel("stand-in models: the overhead outside predictions, not the real models' speed");
    state.counters["rss_6min_MB"] = atSixMinutes;
    state.counters["rss_60min_MB"] = atHour;
    state.counters["log_records"] = static_cast<double>(quiet->records().size());
    state.counters["stored_frames"] = static_cast<double>(diarizer.timeline()->finalizedPredictions().size() / 4);
    std::size_t segments = 0;
    for (const auto& [index, speaker] : diarizer.timeline()->speakers()) segments += speaker->finalizedSegments().size();
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["cache_floats"] = static_cast<double>(diarizer.state().spkcache.size() + diarizer.state().fifo.size());
  }
}
BENCHMARK(BM_HourInTenthSecondBuffers)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

// An hour through the whole-file diarizer: one spectrogram, 159 windows of 3,072 mel frames,
// stitching and the timeline, against the same number of bare window calls.
void BM_OfflineHour(benchmark::State& state) {
  auto quiet = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(quiet);
  setenv("VANTREL_ML_THREADS", "1", 1);
  platform::testing::TemporaryDirectory dir;
  const auto models = testing::offlineModels(testing::offlineVoiceSortformer(dir.path() / "Offline.mlmodelc", state.range(0)));
  const auto loop = twoVoiceLoop();
  std::vector<float> hour(static_cast<size_t>(kHour));
  for (size_t i = 0; i < hour.size(); ++i) hour[i] = loop[i % loop.size()];
  for (auto _ : state) {
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(models);
    const double began = cpuSeconds();
    auto timeline = diarizer.process(hour);
    const double total = cpuSeconds() - began;
    if (!timeline) state.SkipWithError(timeline.error().localizedDescription().c_str());
    const std::int64_t windows = (360001 - 3072) / 2272 + 2;
    const std::vector<float> window(3072 * 128, -5.0f);
    const double bare = cpuSeconds();
    for (std::int64_t i = 0; i < windows; ++i) benchmark::DoNotOptimize(models.runMainModel(window, 3072));
    const double predictions = cpuSeconds() - bare;
    state.counters["windows"] = static_cast<double>(windows);
    state.counters["total_cpu_s"] = total;
    state.counters["prediction_cpu_s"] = predictions;
    state.counters["outside_pct"] = 100.0 * (total - predictions) / predictions;
    state.SetLabel("stand-in models: the overhead outside predictions, not the real models' speed");
  }
}
BENCHMARK(BM_OfflineHour)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vantrel
