// An hour of 8 kHz audio in 0.1 s buffers through the streaming LS-EEND diarizer with a stand-in
// of the model's interface at sizes like the real ones; reports the time outside model
// predictions as a share of prediction time (process CPU time: the machine may be loaded).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/lseend/lseend_diarizer.h"
#include "vantrel/diarization/lseend/tests/lseend_stand_ins.h"

namespace vantrel {
namespace {

// Counts the time of all threads in the process, so time spent waiting is left out.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

LSEENDMetadata realSizes() {
  auto m = testing::smallMetadata(8000);
  m.chunkSize = 10;
  m.nMels = 24;
  m.maxNspks = 5;
  m.convDelay = 9;
  m.nUnits = 256;
  m.nHeads = 4;
  m.encNLayers = 4;
  m.decNLayers = 2;
  m.convKernelSize = 15;
  return m;
}

void BM_LSEENDHourInTenthSecondBuffers(benchmark::State& state) {
  auto quiet = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(quiet);
  setenv("VANTREL_ML_THREADS", "1", 1);
  platform::testing::TemporaryDirectory dir;
  const auto metadata = realSizes();
  auto model = testing::lseendModel(dir.path() / "LSEEND.mlmodelc", metadata, state.range(0));
  // Eight seconds of signal, a 110 Hz tone for the first four and 260 Hz for the rest. The 64000
  // samples are exactly 80 buffers of 800, so a buffer taken at the wrapped offset does not run
  // past the end.
  std::vector<float> loop(8 * 8000);
  for (size_t i = 0; i < loop.size(); ++i) {
    const double t = static_cast<double>(i) / 8000.0;
    loop[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * (t < 4.0 ? 110.0 : 260.0) * t));
  }
  for (auto _ : state) {
    auto diarizer = *LSEENDDiarizer::make(model);
    const double began = cpuSeconds();
    for (std::int64_t at = 0; at < 3600 * 8000; at += 800) {
      const auto offset = static_cast<size_t>(at % static_cast<std::int64_t>(loop.size()));
      auto update = diarizer->process(std::span(loop).subspan(offset, 800));
      if (!update) state.SkipWithError(update.error().description.c_str());
    }
    const double total = cpuSeconds() - began;
    // The counter grows by one chunk size per prediction, so the division gives the number of
    // predictions made in the streaming run.
    const std::int64_t steps = diarizer->framesFedToModel() / metadata.chunkSize;
    auto input = std::move(LSEENDInput::make(metadata).value());
    const double bare = cpuSeconds();
    // Repeats the same number of predictions without the diarizer around them, as the baseline to
    // subtract. DoNotOptimize keeps the unused results from being optimised away.
    for (std::int64_t i = 0; i < steps; ++i) benchmark::DoNotOptimize(model->predict(*input));
    const double predictions = cpuSeconds() - bare;
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["total_cpu_s"] = total;
    state.counters["prediction_cpu_s"] = predictions;
    // A total of 12 s with 10 s of bare predictions gives 20.
    state.counters["outside_pct"] = 100.0 * (total - predictions) / predictions;
    state.SetLabel("stand-in models: the overhead outside predictions, not the real models' speed");
  }
}
BENCHMARK(BM_LSEENDHourInTenthSecondBuffers)->Arg(0)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vantrel
