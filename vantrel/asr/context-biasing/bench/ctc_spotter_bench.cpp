// The keyword spotter over ten minutes: spotting 100 terms in a matrix of 7500 frames of 1025
// classes, and turning ten minutes of audio into that matrix with stand-ins of the real shapes
// (front end [1, 240000] -> [1, 80, 1501], encoder -> [1, 188, 1025]), reported as the share of
// the calling thread's CPU time spent outside the two predictions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/context-biasing/ctc_keyword_spotter.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;

constexpr std::int64_t kClasses = 1025;
constexpr std::int64_t kBlank = 1024;
// 7500 frames of 0.08 s make the 600 s that the sample count below also covers at 16 kHz.
constexpr std::int64_t kFramesTenMinutes = 7500;
constexpr std::size_t kSamplesTenMinutes = 16000 * 600;

// Counts processor time of the calling thread alone, so waiting is left out and work done on other
// threads would be missed.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The generator is taken by reference and moves on with each call, so the order of calls decides
// which values a buffer gets; with a fixed seed the same order repeats them.
std::vector<float> randomValues(std::size_t n, float scale, std::mt19937& generator) {
  std::normal_distribution<float> normal(0.0f, scale);
  std::vector<float> values(n);
  for (auto& v : values) v = normal(generator);
  return values;
}

// Peaky, blank-dominated rows as a CTC model gives, with each term spoken once at its own place.
CtcKeywordSpotter::LogProbs tenMinutesOfLogProbs(const CustomVocabularyContext& vocabulary) {
  std::mt19937 generator(11);
  std::normal_distribution<float> normal(0.0f, 1.5f);
  CtcKeywordSpotter::LogProbs rows(kFramesTenMinutes, std::vector<float>(kClasses));
  for (auto& row : rows) {
    for (auto& v : row) v = normal(generator);
    // Lifts the blank far above noise of deviation 1.5, so it wins nearly all frames; the 30 added
    // to term tokens below is meant to beat it in turn.
    row[kBlank] += 16.0f;
  }
  // A term takes one frame per token and then a gap of 60. With at most 8 tokens, 100 terms end no
  // later than 20 + 100 x 68 = 6820, inside the 7500 rows; more or longer terms need this sum
  // checked again.
  std::size_t frame = 20;
  for (const auto& term : vocabulary.terms) {
    // Dereferences the optional ids without a test, so terms passed in must carry them, as those
    // of hundredTerms do.
    for (auto id : *term.ctcTokenIds) rows[frame++][static_cast<std::size_t>(id)] += 30.0f;
    frame += 60;
  }
  // Normalises the rows in place, and has to come last because the boosts above are added to raw
  // scores.
  for (auto& row : rows) CtcKeywordSpotter::logSoftmaxRow(row, kBlank, 1.0f, 0.0f);
  return rows;
}

CustomVocabularyContext hundredTerms() {
  std::mt19937 generator(5);
  // The upper bound is inclusive, so stopping at kBlank - 1 keeps the blank out of the terms.
  std::uniform_int_distribution<std::int64_t> token(0, kBlank - 1);
  std::uniform_int_distribution<int> length(2, 8);
  CustomVocabularyContext vocabulary;
  for (int i = 0; i < 100; ++i) {
    std::vector<std::int64_t> ids(static_cast<std::size_t>(length(generator)));
    for (auto& id : ids) id = token(generator);
    vocabulary.terms.emplace_back("term" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, ids);
  }
  return vocabulary;
}

void BM_Spot100TermsOverTenMinutes(benchmark::State& state) {
  // Empty models are enough, since the spotter is given a finished matrix and has nothing to
  // predict.
  const CtcKeywordSpotter spotter(CtcModels{}, kBlank);
  const auto vocabulary = hundredTerms();
  const auto matrix = tenMinutesOfLogProbs(vocabulary);
  double seconds = 0;
  std::size_t detections = 0;
  for (auto _ : state) {
    // The spotter consumes its rows, so each iteration needs a fresh copy; the copy is made with
    // the timer paused and before the thread clock is read.
    state.PauseTiming();
    auto rows = matrix;
    state.ResumeTiming();
    const double start = threadSeconds();
    auto result = spotter.spotKeywordsInLogProbs(std::move(rows), 0.08, vocabulary);
    seconds += threadSeconds() - start;
    detections = result.detections.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["cpu_ms_per_call"] = 1000.0 * seconds / static_cast<double>(state.iterations());
  state.counters["detections"] = static_cast<double>(detections);
}
BENCHMARK(BM_Spot100TermsOverTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(5);

// Builds the two tiny models in a temporary folder, loads them the way real ones are loaded from
// disk, and removes the folder when destroyed.
struct Models {
  fs::path dir;
  CtcModels models;

  Models() {
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // picked.
    char pattern[] = "/tmp/vantrel-ctc-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::mt19937 generator(7);
    {
      TinyModelBuilder builder("Mel");
      builder.buffer("w", {400, 80}, randomValues(400 * 80, 0.05f, generator));
      // Padding by 400 samples gives (240400 - 400) / 160 + 1 = 1501 windows, just the frame count
      // declared below.
      builder.define(R"(
def forward(self, audio: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    x = torch.cat([audio.reshape(-1), torch.zeros(400)])
    frames = x.unfold(0, 400, 160)[0:1501]
    mel = torch.log(torch.mm(frames * frames, self.w.abs()) + 1e-6)
    return {"melspectrogram_features": mel.transpose(0, 1).reshape(1, 80, 1501),
            "mel_length": (audio_length // 160 + 1).int()}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("audio", {1, 240000}), TinyModelBuilder::array("audio_length", {1}, MLMultiArrayDataType::int32)},
          {TinyModelBuilder::array("melspectrogram_features", {1, 80, 1501}),
           TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32)}));
      builder.save(dir / "MelSpectrogram.mlmodelc");
    }
    {
      TinyModelBuilder builder("Encoder");
      builder.buffer("w1", {640, 512}, randomValues(640 * 512, 0.04f, generator));
      builder.buffer("w2", {512, kClasses}, randomValues(512 * kClasses, 0.05f, generator));
      // Three zero frames bring 1501 to 1504, which splits into 188 groups of 8; 8 frames of 80
      // bins give the 640 inputs of w1. The lengths and input_1 go unused in the arithmetic but
      // belong to the declared inputs.
      builder.define(R"(
def forward(self, melspectrogram_features: Tensor, mel_length: Tensor, input_1: Tensor) -> Dict[str, Tensor]:
    x = torch.cat([melspectrogram_features.reshape(80, 1501), torch.zeros(80, 3)], 1)
    x = x.transpose(0, 1).reshape(188, 640)
    h = torch.relu(torch.mm(x, self.w1))
    return {"ctc_head_raw_output": torch.mm(h, self.w2).reshape(1, 188, 1025)}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("melspectrogram_features", {1, 80, 1501}),
           TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("input_1", {1, 1, 1, 1}, MLMultiArrayDataType::float16)},
          {TinyModelBuilder::array("ctc_head_raw_output", {1, 188, kClasses})}));
      builder.save(dir / "AudioEncoder.mlmodelc");
    }
    std::ofstream(dir / "vocab.json") << "{}";
    auto loaded = CtcModels::loadDirect(dir, CtcModelVariant::ctc110m);
    if (!loaded) std::abort();
    models = std::move(*loaded);
  }
  ~Models() {
    // The overload with an error code reports a failed removal without throwing, which matters
    // inside a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The two predictions of one window alone, on inputs like the spotter's.
double predictionSeconds(const CtcModels& models, std::span<const float> window) {
  auto audio = *platform::ml::MLMultiArray::make({1, 240000}, MLMultiArrayDataType::float32);
  // The array holds 240000 samples, so a longer window would be written past its end.
  std::copy(window.begin(), window.end(), static_cast<float*>(audio->dataPointer()));
  auto length = *platform::ml::MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  length->setValue(0, static_cast<double>(window.size()));
  const platform::ml::MLDictionaryFeatureProvider melInput(
      {{"audio", platform::ml::MLFeatureValue(audio)}, {"audio_length", platform::ml::MLFeatureValue(length)}});
  // The clock starts after the audio has been copied in, so that copy does not count as
  // prediction.
  const double start = threadSeconds();
  auto mel = models.melSpectrogram->prediction(melInput);
  if (!mel) std::abort();
  auto melLength = *platform::ml::MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  melLength->setValue(0, 1501);
  auto gate = *platform::ml::MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
  gate->setValue(0, 1.0);
  const platform::ml::MLDictionaryFeatureProvider encoderInput(
      {{"melspectrogram_features", *(*mel)->featureValue("melspectrogram_features")},
       {"mel_length", platform::ml::MLFeatureValue(melLength)},
       {"input_1", platform::ml::MLFeatureValue(gate)}});
  auto encoded = models.encoder->prediction(encoderInput);
  if (!encoded) std::abort();
  return threadSeconds() - start;
}

void BM_LogProbsOfTenMinutes(benchmark::State& state) {
  // Static, so the models are built and loaded once even if the benchmark function is entered
  // again; the folder goes away at program exit.
  static Models fixture;
  CtcKeywordSpotter spotter(fixture.models, kBlank);
  std::mt19937 generator(9);
  const auto audio = randomValues(kSamplesTenMinutes, 0.1f, generator);
  // TorchScript profiles a method over its first runs; measure after that.
  for (int warm = 0; warm < 3; ++warm) {
    if (!spotter.computeLogProbs(std::span<const float>(audio).first(240000))) std::abort();
  }
  double total = 0;
  double predictions = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    auto result = spotter.computeLogProbsChunked(audio);
    total += threadSeconds() - start;
    if (!result) std::abort();
    frames = result->totalFrames;
    state.PauseTiming();
    // Replays the predictions window by window with the timer paused. A step of 208000 makes
    // neighbours share 32000 samples, or 2 s; the 9,600,000 samples take 46 windows, the last
    // starting at 9,360,000. The walk must follow the windowing of computeLogProbsChunked, or the
    // subtraction below loses its meaning.
    for (std::size_t begin = 0;; begin += 208000) {
      const std::size_t end = std::min(begin + 240000, audio.size());
      predictions += predictionSeconds(fixture.models, std::span<const float>(audio).subspan(begin, end - begin));
      if (begin + 240000 >= audio.size()) break;
    }
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_s_per_call"] = total / n;
  state.counters["prediction_s_per_call"] = predictions / n;
  // Both sums run over the same iterations, so their number cancels out: 10 s in total with 9 s of
  // predictions gives 10 percent.
  state.counters["outside_share_pct"] = 100.0 * (total - predictions) / total;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_LogProbsOfTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

// One model thread, so that the calling thread's CPU time holds all the work.
const bool kOneThread = [] {
  ::setenv("VANTREL_ML_THREADS", "1", 1);
  // The value merely lets the lambda initialise a constant. Its real effect, setting the variable,
  // thus happens before main and before the fixture loads any model.
  return true;
}();

}  // namespace
