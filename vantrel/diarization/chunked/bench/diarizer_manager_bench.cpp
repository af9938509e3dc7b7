// Ten minutes of 16 kHz audio through the chunked diarizer with stand-ins of the real model
// shapes; reports the time spent outside model predictions as a share of prediction time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/diarization/chunked/diarizer_manager.h"
#include "vantrel/diarization/chunked/tests/chunked_stand_ins.h"

namespace vantrel {
namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same predictions the manager makes, on ready inputs: one segmentation per chunk and one
// embedding per local speaker with enough clean frames.
double predictionSeconds(const DiarizerModels& models, const std::vector<float>& audio) {
  using platform::ml::MLMultiArrayDataType;
  // Laid out as the diarizer lays them out: the executor specialises on strides.
  ANEMemoryOptimizer arrays;
  double total = 0;
  SegmentationProcessor processor;
  auto input = *arrays.createAlignedArray({1, 1, 160000}, MLMultiArrayDataType::float32);
  auto waveform = *arrays.createAlignedArray({3, 160000}, MLMultiArrayDataType::float32);
  auto mask = *arrays.createAlignedArray({3, 589}, MLMultiArrayDataType::float32);
  for (size_t start = 0; start < audio.size(); start += 160000) {
    std::vector<float> chunk(160000, 0.0f);
    std::copy(audio.begin() + static_cast<std::ptrdiff_t>(start),
              audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), start + 160000)), chunk.begin());
    std::copy(chunk.begin(), chunk.end(), static_cast<float*>(input->dataPointer()));
    ZeroCopyDiarizerFeatureProvider segInput({{"audio", MLFeatureValue(input)}});
    auto began = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(models.segmentationModel->prediction(segInput));
    total += since(began);

    const auto activity = (*processor.runSegmentation(chunk, *models.segmentationModel, 160000))[0];
    std::copy(chunk.begin(), chunk.end(), static_cast<float*>(waveform->dataPointer()));
    ZeroCopyDiarizerFeatureProvider embInput({{"waveform", MLFeatureValue(waveform)}, {"mask", MLFeatureValue(mask)}});
    for (size_t s = 0; s < 3; ++s) {
      float clean = 0;
      for (size_t f = 0; f < activity.size(); ++f) {
        const float row = activity[f][0] + activity[f][1] + activity[f][2];
        const float value = row < 2.0f ? activity[f][s] : 0.0f;
        static_cast<float*>(mask->dataPointer())[f] = value;
        clean += value;
      }
      if (clean < 10.0f) continue;
      began = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(models.embeddingModel->prediction(embInput));
      total += since(began);
    }
  }
  return total;
}

std::vector<float> meetingLikeAudio(size_t samples) {
  std::vector<float> audio(samples);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const bool low = static_cast<int>(t / 4.0) % 2 == 0;
    const double pitch = low ? 110.0 : 260.0;
    const double gate = std::fmod(t, 1.0) < 0.8 ? 1.0 : 0.0;
    audio[i] = static_cast<float>(0.2 * gate * (std::sin(2 * M_PI * pitch * t) + 0.5 * std::sin(4 * M_PI * pitch * t)));
  }
  return audio;
}

void BM_TenMinutesThroughTheManager(benchmark::State& state) {
  auto quiet = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(quiet);
  platform::testing::TemporaryDirectory dir;
  // Learned front ends (a fifth of the real width), so that predictions cost time as real ones do.
  auto models = DiarizerModels::make(testing::voiceSegmentation(dir.path() / "Seg.mlmodelc", 16),
                                     testing::voiceEmbedding(dir.path() / "Emb.mlmodelc", 16));
  if (!models) {
    state.SkipWithError(models.error().localizedDescription().c_str());
    return;
  }
  const auto audio = meetingLikeAudio(10 * 60 * 16000);
  // Warm-up: the TorchScript executor optimises a graph over its first runs.
  predictionSeconds(*models, audio);
  {
    DiarizerManager warm;
    warm.initialize(*models);
    benchmark::DoNotOptimize(warm.diarize(audio));
  }
  // Minimum of interleaved runs: the machine is shared, and the least disturbed run is the truest.
  double predictions = 1e9, wallSeconds = 1e9;
  for (auto _ : state) {
    predictions = std::min(predictions, predictionSeconds(*models, audio));
    DiarizerConfig config;
    config.debugMode = true;
    DiarizerManager manager(config);
    manager.initialize(*models);
    const auto start = std::chrono::steady_clock::now();
    auto result = manager.diarize(audio);
    wallSeconds = std::min(wallSeconds, since(start));
    if (!result) {
      state.SkipWithError(result.error().localizedDescription().c_str());
      return;
    }
    benchmark::DoNotOptimize(result->segments.size());
    state.counters["segmentationStage"] = result->timings->segmentationSeconds;
    state.counters["embeddingStage"] = result->timings->embeddingExtractionSeconds;
    state.counters["assignmentStage"] = result->timings->speakerClusteringSeconds;
  }
  state.counters["predictionSeconds"] = predictions;
  state.counters["diarizeSeconds"] = wallSeconds;
  state.counters["outsidePercent"] = 100.0 * (wallSeconds - predictions) / predictions;
  state.SetLabel("stand-in models: the overhead outside predictions, not the real models' speed");
}
BENCHMARK(BM_TenMinutesThroughTheManager)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vantrel
