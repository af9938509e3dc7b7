// One hour of 16 kHz audio through the voice-activity detector with a stand-in of the real
// shapes (input [1, 4160] = 64 context + 4096 samples, an STFT-like projection, an LSTM cell of
// 128 and the probability): the time spent outside the model's predictions (chunking, padding,
// the pooled inputs, reading the outputs, the results) against the same predictions replayed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/vad/vad_manager.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::testing::TinyModelBuilder;
using namespace vantrel;

// Processor time of the calling thread, not wall time: waiting is not counted, and neither is work
// a library hands to other threads.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Draws from the caller's generator and advances it, so the order of the calls in Fixture decides
// each weight and the audio; adding or moving a call changes all values drawn after it.
std::vector<float> randomValues(std::size_t n, float scale, std::mt19937& generator) {
  std::normal_distribution<float> normal(0.0f, scale);
  std::vector<float> values(n);
  for (auto& v : values) v = normal(generator);
  return values;
}

struct Fixture {
  fs::path dir;
  std::shared_ptr<MLModel> model;
  std::vector<float> audio;

  Fixture() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vantrel-vad-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    // The fixed seed gives each run on the same standard library the same weights and audio, so
    // timings compare like with like.
    std::mt19937 generator(3);
    TinyModelBuilder builder("SileroVad");
    // 258 columns are two halves of 129, which the script squares and adds into 129 magnitudes for
    // "enc". The 512 columns of "w_ih" and "w_hh" are four gates of 128, split again by chunk(4,
    // 1).
    builder.buffer("stft", {256, 258}, randomValues(256 * 258, 0.05f, generator));
    builder.buffer("enc", {129, 128}, randomValues(129 * 128, 0.05f, generator));
    builder.buffer("w_ih", {128, 512}, randomValues(128 * 512, 0.05f, generator));
    builder.buffer("w_hh", {128, 512}, randomValues(128 * 512, 0.05f, generator));
    builder.buffer("out", {128, 1}, randomValues(128, 0.1f, generator));
    // The 16 frames of 256 are averaged into one [1, 128] row, which lets the input's product be
    // added to that of the [1, 128] hidden state. The buffer names used through self must match
    // those registered above.
    builder.define(R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor) -> Dict[str, Tensor]:
    frames = audio_input[:, 0:4096].reshape(16, 256)
    spectrum = torch.mm(frames, self.stft)
    magnitude = torch.sqrt(spectrum[:, 0:129] ** 2 + spectrum[:, 129:258] ** 2 + 1e-6)
    features = torch.relu(torch.mm(magnitude, self.enc)).mean(0, keepdim=True)
    gates = torch.mm(features, self.w_ih) + torch.mm(hidden_state, self.w_hh)
    i, f, g, o = gates.chunk(4, 1)
    c = torch.sigmoid(f) * cell_state + torch.sigmoid(i) * torch.tanh(g)
    h = torch.sigmoid(o) * torch.tanh(c)
    return {"vad_output": torch.sigmoid(torch.mm(h, self.out)), "new_hidden_state": h, "new_cell_state": c}
)");
    // Names and shapes here repeat the script's arguments and the keys of its dictionary; a change
    // to one has to be made in both.
    builder.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("audio_input", {1, 4160}), TinyModelBuilder::array("hidden_state", {1, 128}),
         TinyModelBuilder::array("cell_state", {1, 128})},
        {TinyModelBuilder::array("vad_output", {1, 1}), TinyModelBuilder::array("new_hidden_state", {1, 128}),
         TinyModelBuilder::array("new_cell_state", {1, 128})}));
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    auto loaded = MLModel::load(builder.save(dir / "SileroVad.mlmodelc"), configuration);
    if (!loaded) std::abort();
    model = *loaded;
    // 57,600,000 samples, about 230 MB of floats, drawn once and shared by all iterations.
    audio = randomValues(16000 * 3600, 0.1f, generator);
  }
  ~Fixture() {
    // The overload taking an error_code does not throw on a failed removal; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  // Built at the first call, which the benchmark makes before its timed loop, and destroyed at
  // exit, when the temporary folder goes too.
  static Fixture instance;
  return instance;
}

void BM_VadOneHour(benchmark::State& state) {
  auto& f = fixture();
  VadConfig config;
  config.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  VadManager vad(config, f.model);
  // Rounds up: 57,600,000 / 4096 = 14062.5, so 14,063 chunks, the last holding 2048 samples.
  const auto chunks = static_cast<std::int64_t>((f.audio.size() + 4095) / 4096);
  auto make = [](std::vector<std::int64_t> shape) { return *platform::ml::MLMultiArray::make(shape, MLMultiArrayDataType::float32); };
  // One provider serves each replayed prediction, so building inputs costs the replay nothing and
  // shows up in the path's time alone.
  MLDictionaryFeatureProvider input({{"audio_input", MLFeatureValue(make({1, 4160}))},
                                     {"hidden_state", MLFeatureValue(make({1, 128}))},
                                     {"cell_state", MLFeatureValue(make({1, 128}))}});
  // TorchScript re-optimises a method over its first runs.
  for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(f.model->prediction(input));
  double bestPath = 1e30, bestPredictions = 1e30;
  for (auto _ : state) {
    double start = threadSeconds();
    auto results = vad.processSamples(f.audio);
    const double path = threadSeconds() - start;
    // The subtraction below means something only if both sides ran the same number of predictions,
    // hence the check on the count.
    if (!results || static_cast<std::int64_t>(results->size()) != chunks) std::abort();
    start = threadSeconds();
    for (std::int64_t i = 0; i < chunks; ++i) benchmark::DoNotOptimize(f.model->prediction(input));
    const double predictions = threadSeconds() - start;
    bestPath = std::min(bestPath, path);
    bestPredictions = std::min(bestPredictions, predictions);
    // Reports the detector's path as the iteration's time and leaves the replay out; this needs
    // UseManualTime at the registration.
    state.SetIterationTime(path);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["path_s"] = bestPath;
  state.counters["predictions_s"] = bestPredictions;
  // The two minima are taken separately and may come from different iterations. With 2.0 s for the
  // path and 1.9 s for the predictions, 0.1 s over 14,063 chunks is about 7.1 microseconds each,
  // or 5.3 percent of the predictions.
  state.counters["outside_us_per_chunk"] = 1e6 * (bestPath - bestPredictions) / static_cast<double>(chunks);
  state.counters["outside_pct_of_predictions"] = 100.0 * (bestPath - bestPredictions) / bestPredictions;
}
BENCHMARK(BM_VadOneHour)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
