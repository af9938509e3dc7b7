// Time the segmentation and embedding stages spend outside model predictions (framing,
// decoding, masks, batching, copies) over 10 minutes of 16 kHz audio, with stand-in models of
// the shipped input and output shapes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/diarization/offline_embedding_extractor.h"
#include "vantrel/diarization/offline_segmentation_processor.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::testing::TinyModelBuilder;
using Clock = std::chrono::steady_clock;
using namespace vantrel;

constexpr int64_t kSampleRate = 16000;
constexpr int64_t kAudioSeconds = 600;
// Ten seconds at the sample rate, the length of one model window.
constexpr int64_t kChunk = 160000;
constexpr int64_t kFrames = 589;
constexpr int64_t kClasses = 7;
constexpr int64_t kFbankFrames = 998;
constexpr int64_t kMel = 80;

platform::ml::MLFeatureDescription flexible(const std::string& name, std::vector<int64_t> shape) {
  auto feature = TinyModelBuilder::array(name, std::move(shape));
  // A first dimension of -1 leaves the batch size open, so one model takes both single inputs and
  // batches of 32. The shape must not be empty.
  feature.shape[0] = -1;
  return feature;
}

std::shared_ptr<MLModel> load(const fs::path& folder) {
  auto model = MLModel::load(folder);
  // Nothing can be measured without the models, so a failed load ends the process.
  if (!model) std::abort();
  return *model;
}

// Builds four small models on disk, loads them, and makes the audio they are fed. The models do
// almost no work but keep the shapes and batch rules the stages rely on, so a stage's time is
// mostly its own.
struct Fixture {
  fs::path dir;
  std::shared_ptr<MLModel> segmentation, fbank, embedding, plda;
  std::vector<float> audio;

  Fixture() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vantrel-diarization-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    // Speaker 0 on the first half of every window, speaker 1 on the second, overlapping a little.
    std::vector<float> scores(static_cast<size_t>(kFrames * kClasses), 0.0f);
    for (int64_t frame = 0; frame < kFrames; ++frame) {
      // Frames 0 to 249 get class 1, 250 to 299 the overlap class 4, and 300 to 588 class 2.
      const int64_t cls = frame < 250 ? 1 : (frame < 300 ? 4 : 2);
      scores[static_cast<size_t>(frame * kClasses + cls)] = 6.0f;
    }
    TinyModelBuilder seg;
    seg.buffer("pattern", {kFrames, kClasses}, scores);
    // The first 589 · 7 = 4123 samples are added at a tenth of their size, so the output depends
    // on the input. The audio stays within ±0.8, so this shifts a score by at most 0.08 and cannot
    // unseat the 6.0 of the chosen class.
    seg.define(R"(
def forward(self, audio: Tensor) -> Tensor:
    return self.pattern.unsqueeze(0).repeat(audio.size(0), 1, 1) + audio[:, 0, 0:4123].reshape(audio.size(0), 589, 7) * 0.1
)");
    seg.description(TinyModelBuilder::single({flexible("audio", {1, 1, kChunk})},
                                             {flexible("segments", {1, kFrames, kClasses})}));
    segmentation = load(seg.save(dir / "Segmentation.mlmodelc"));

    TinyModelBuilder fb;
    // The 79,840 samples taken are exactly 998 frames of 80 values. Multiplying by 1.0 makes a new
    // tensor, where the reshape alone could return a view of the input.
    fb.define(R"(
def forward(self, audio: Tensor) -> Tensor:
    return audio[:, 0, 0:79840].reshape(1, 998, 80) * 1.0
)");
    fb.description(TinyModelBuilder::single({TinyModelBuilder::array("audio", {1, 1, kChunk})},
                                            {TinyModelBuilder::array("fbank_features", {1, kFbankFrames, kMel})}));
    fbank = load(fb.save(dir / "FBank.mlmodelc"));

    TinyModelBuilder emb;
    // Half of the 256 outputs come from the features and half from the weights, so both inputs are
    // really read.
    emb.define(R"(
def forward(self, fbank_features: Tensor, weights: Tensor) -> Tensor:
    return torch.cat([fbank_features.reshape(1, -1)[:, 0:128], weights[:, 0:128]], dim=1) * 1.0
)");
    emb.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("fbank_features", {1, kFbankFrames, kMel}), TinyModelBuilder::array("weights", {1, kFrames})},
        {TinyModelBuilder::array("embedding", {1, 256})}));
    embedding = load(emb.save(dir / "Embedding.mlmodelc"));

    TinyModelBuilder pl;
    pl.define(R"(
def forward(self, embeddings: Tensor) -> Tensor:
    return embeddings[:, 0:128] * 1.0
)");
    // The batch is open here because this model is called with one row and with up to 32.
    pl.description(TinyModelBuilder::single({flexible("embeddings", {1, 256})}, {flexible("rho", {1, 128})}));
    plda = load(pl.save(dir / "PldaRho.mlmodelc"));

    audio.resize(static_cast<size_t>(kSampleRate * kAudioSeconds));
    uint32_t seed = 12345;
    for (size_t i = 0; i < audio.size(); ++i) {
      // Unsigned arithmetic wraps modulo 2^32, so the sequence is well defined and, from its fixed
      // start, the same in every run.
      seed = seed * 1664525u + 1013904223u;
      // The upper 24 bits divided by 2^24 lie in [0, 1), so the noise spans -0.5 to 0.5 around a
      // sine of amplitude 0.3.
      audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.01f) + static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
  }
  ~Fixture() {
    std::error_code ignored;
    // The overload with an error code does not throw when the folder cannot be removed, as a
    // destructor must not.
    fs::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  // Built on the first call, which the benchmarks make before their loops, and shared by both; the
  // folder is removed when the process exits normally.
  static Fixture instance;
  return instance;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The predictions a stage makes, alone: same models, same shapes, same count.
double predictionsOnly(const MLModel& model, const std::vector<int64_t>& shape, const char* name, int64_t calls) {
  // The input is made once, before the clock starts, so only the prediction calls are timed. A
  // count of 0 is allowed and adds next to nothing.
  auto input = platform::ml::MLMultiArray::make(shape, platform::ml::MLMultiArrayDataType::float32);
  MLDictionaryFeatureProvider features({{name, MLFeatureValue(*input)}});
  auto start = Clock::now();
  for (int64_t i = 0; i < calls; ++i) benchmark::DoNotOptimize(model.prediction(features));
  return seconds(Clock::now() - start);
}

// The least of each over the iterations, so that a busy machine inflates neither side.
void report(benchmark::State& state, const std::string& key, double stageNow, double predictionsNow) {
  // Kept for the life of the process under the stage's key, so the minima carry over from one
  // iteration to the next. The start of 1e30 lets the first measurement replace it.
  static std::map<std::string, std::pair<double, double>> best;
  auto& [stage, predictions] = best.try_emplace(key, 1e30, 1e30).first->second;
  stage = std::min(stage, stageNow);
  predictions = std::min(predictions, predictionsNow);
  // The two minima may come from different iterations.
  const double overhead = stage - predictions;
  // This passes the least stage time so far, not the current one: stages of 120, 100 and 110 ms
  // are handed over as 120, 100 and 100.
  state.SetIterationTime(stage);
  state.counters["stage_ms"] = stage * 1e3;
  state.counters["predictions_ms"] = predictions * 1e3;
  state.counters["overhead_ms"] = overhead * 1e3;
  // Spread over the 600 seconds of audio, an overhead of 30 ms is 50 µs per second.
  state.counters["overhead_us_per_audio_s"] = overhead * 1e6 / kAudioSeconds;
  state.counters["overhead_pct_of_predictions"] = overhead / predictions * 100;
  state.SetLabel("stand-in models: the overhead outside predictions, not the real models' speed");
}

void BM_SegmentationStage(benchmark::State& state) {
  auto& f = fixture();
  ArrayAudioSampleSource source(f.audio);
  OfflineSegmentationProcessor processor;
  const auto config = OfflineDiarizerConfig::Segmentation::defaultValue();
  // Rounds up, so a last partial step counts as a window: with a step of 16,000, the 9,600,000
  // samples give 600.
  const int64_t windows = (static_cast<int64_t>(f.audio.size()) - 1) / config.stepSize() + 1;
  for (auto _ : state) {
    auto start = Clock::now();
    auto output = processor.segment(source, *f.segmentation, config);
    // Read before the replay below, which must not count as stage time.
    const double stage = seconds(Clock::now() - start);
    if (!output) state.SkipWithError("segmentation failed");
    // The replay is one single-window call, the full batches of 32, then the remainder. For 600
    // windows that is 1, 18 and one batch of 24, or 20 calls.
    double predictions = predictionsOnly(*f.segmentation, {1, 1, kChunk}, "audio", 1);
    predictions += predictionsOnly(*f.segmentation, {32, 1, kChunk}, "audio", windows / 32);
    if (windows % 32) predictions += predictionsOnly(*f.segmentation, {windows % 32, 1, kChunk}, "audio", 1);
    report(state, "segmentation", stage, predictions);
  }
}
// Manual time makes the benchmark report what report() hands over; otherwise the replayed
// predictions would be counted as well.
BENCHMARK(BM_SegmentationStage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EmbeddingStage(benchmark::State& state) {
  auto& f = fixture();
  ArrayAudioSampleSource source(f.audio);
  // Segmentation runs once, outside the loop, as its result is only an input here.
  auto segmentation = OfflineSegmentationProcessor().segment(source, *f.segmentation,
                                                             OfflineDiarizerConfig::Segmentation::defaultValue());
  auto extractor = OfflineEmbeddingExtractor::make(f.fbank, f.embedding, PLDATransform(f.plda, {}),
                                                   OfflineDiarizerConfig::defaultValue());
  if (!segmentation || !extractor) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    auto start = Clock::now();
    auto embeddings = extractor->extractEmbeddings(f.audio, *segmentation);
    const double stage = seconds(Clock::now() - start);
    if (!embeddings) {
      state.SkipWithError("extraction failed");
      return;
    }
    const auto valid = static_cast<int64_t>(embeddings->size());
    // Rounds up: 70 embeddings need 3 batches, two full and one of 6.
    const int64_t pldaBatches = (valid + 31) / 32;
    auto weights = platform::ml::MLMultiArray::make({1, kFrames}, platform::ml::MLMultiArrayDataType::float32);
    auto features = platform::ml::MLMultiArray::make({1, kFbankFrames, kMel}, platform::ml::MLMultiArrayDataType::float32);
    MLDictionaryFeatureProvider pair({{"fbank_features", MLFeatureValue(*features)}, {"weights", MLFeatureValue(*weights)}});
    double predictions = predictionsOnly(*f.fbank, {1, 1, kChunk}, "audio", segmentation->numChunks + 1);
    // Timed by hand because this model takes two inputs, while predictionsOnly feeds one.
    auto embedStart = Clock::now();
    for (int64_t i = 0; i < valid + 1; ++i) benchmark::DoNotOptimize(f.embedding->prediction(pair));
    predictions += seconds(Clock::now() - embedStart);
    // The projection replay has three parts: a single-row call per batch, the full batches, and
    // the remainder if there is one. For 70 embeddings that is 3, 2 and 1 calls.
    predictions += predictionsOnly(*f.plda, {1, 256}, "embeddings", pldaBatches);
    predictions += predictionsOnly(*f.plda, {32, 256}, "embeddings", valid / 32);
    if (valid % 32) predictions += predictionsOnly(*f.plda, {valid % 32, 256}, "embeddings", 1);
    report(state, "embedding", stage, predictions);
    state.counters["embeddings"] = static_cast<double>(valid);
  }
}
BENCHMARK(BM_EmbeddingStage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
