// Ten minutes of 16 kHz audio through the chunked long-audio path with stand-ins of the real
// shapes (audio [1, 240000] -> mel [1, 128, 1501] -> encoder [1, 1024, 188], a two-layer LSTM of
// width 640, a joint 1024 + 640 -> 1025 tokens and 5 duration classes):
// - the real-time factor, and the time spent outside model predictions (planning, sample
//   copies, the decoder loop, merging) against the same predictions replayed alone;
// - the throughput of a pool of four recognisers against a pool of one;
// - the chunk merge alone over a growing number of chunks.
// Every model runs on one intra-op thread, so that a pool of N uses N cores.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/asr_manager.h"
#include "vantrel/asr/chunk_processor.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;
using Clock = std::chrono::steady_clock;
using namespace vantrel;

constexpr std::int64_t kRate = 16000;
constexpr std::int64_t kAudioSeconds = 600;
constexpr std::int64_t kWindow = 240000;
constexpr std::int64_t kMelBins = 128;
constexpr std::int64_t kMelFrames = 1501;
constexpr std::int64_t kHidden = 1024;
constexpr std::int64_t kWidth = 640;
constexpr std::int64_t kTokens = 1025;  // blank is 1024
constexpr std::int64_t kBlank = 1024;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of every thread of the process: the chunk workers run on threads of their own, and
// waiting for a core on a busy machine does not count.
double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::vector<float> randomValues(std::size_t n, float scale, std::mt19937& generator) {
  std::normal_distribution<float> normal(0.0f, scale);
  std::vector<float> values(n);
  for (auto& v : values) v = normal(generator);
  return values;
}

platform::ml::MLFeatureDescription flexibleLast(const std::string& name, std::vector<std::int64_t> shape) {
  auto feature = TinyModelBuilder::array(name, std::move(shape));
  feature.shape.back() = -1;
  return feature;
}

std::shared_ptr<MLModel> load(const fs::path& folder) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  auto model = MLModel::load(folder, configuration);
  if (!model) std::abort();
  return *model;
}

// Each stand-in optionally counts its own predictions in a buffer, read back through one more
// prediction; the pool runs use sets without the counter, which would race across workers.
const char* kCount = "    self.calls[0] = self.calls[0] + 1.0\n";

AsrModels makeModels(const fs::path& dir, bool counting) {
  std::mt19937 generator(7);
  const std::string count = counting ? kCount : "";
  const std::string callsOut = counting ? ", \"calls\": self.calls * 1.0" : "";
  AsrModels models;
  models.version = AsrModelVersion::v2;
  {
    TinyModelBuilder builder("Preprocessor");
    builder.buffer("w", {160, kMelBins}, randomValues(160 * kMelBins, 0.1f, generator));
    builder.buffer("calls", {1}, {0.0f});
    builder.define(R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    n = audio_signal.size(1)
    frames = n // 160 + 1
    padded = torch.cat([audio_signal, torch.zeros(1, frames * 160 - n)], dim=1)
    mel = torch.log(torch.mm(padded.reshape(frames, 160), self.w) ** 2 + 1e-5)
)" + count + "    return {\"mel\": mel.t().reshape(1, 128, frames), \"mel_length\": (audio_length // 160 + 1).int()" +
                   callsOut + "}\n");
    builder.description(TinyModelBuilder::single(
        {flexibleLast("audio_signal", {1, kWindow}),
         TinyModelBuilder::array("audio_length", {1}, MLMultiArrayDataType::int32)},
        {flexibleLast("mel", {1, kMelBins, kMelFrames}),
         TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32)}));
    models.preprocessor = load(builder.save(dir / "Preprocessor.mlmodelc"));
  }
  {
    // Eight mel frames per encoder frame, two dense layers.
    TinyModelBuilder builder("Encoder");
    builder.buffer("w1", {8 * kMelBins, kHidden}, randomValues(8 * kMelBins * kHidden, 0.03f, generator));
    builder.buffer("w2", {kHidden, kHidden}, randomValues(kHidden * kHidden, 0.03f, generator));
    builder.buffer("calls", {1}, {0.0f});
    builder.define(R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    t = mel.size(2)
    frames = (t + 7) // 8
    padded = torch.cat([mel, torch.zeros(1, 128, frames * 8 - t)], dim=2)
    x = padded.reshape(128, frames, 8).permute(1, 2, 0).reshape(frames, 1024)
    h = torch.tanh(torch.mm(x, self.w1))
    h = torch.tanh(torch.mm(h, self.w2))
)" + count + "    return {\"encoder\": h.t().reshape(1, 1024, frames), \"encoder_length\": ((mel_length + 7) // 8).int()" +
                   callsOut + "}\n");
    builder.description(TinyModelBuilder::single(
        {flexibleLast("mel", {1, kMelBins, kMelFrames}),
         TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32)},
        {flexibleLast("encoder", {1, kHidden, 188}),
         TinyModelBuilder::array("encoder_length", {1}, MLMultiArrayDataType::int32)}));
    models.encoder = load(builder.save(dir / "Encoder.mlmodelc"));
  }
  {
    TinyModelBuilder builder("Decoder");
    builder.buffer("embed", {kTokens, kWidth}, randomValues(kTokens * kWidth, 0.5f, generator));
    builder.buffer("w_ih", {2, kWidth, 4 * kWidth}, randomValues(2 * kWidth * 4 * kWidth, 0.03f, generator));
    builder.buffer("w_hh", {2, kWidth, 4 * kWidth}, randomValues(2 * kWidth * 4 * kWidth, 0.03f, generator));
    builder.buffer("calls", {1}, {0.0f});
    builder.define(R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    x = self.embed[targets.reshape(1).long()]
    gates = torch.mm(x, self.w_ih[0]) + torch.mm(h_in[0], self.w_hh[0])
    i, f, g, o = gates.chunk(4, 1)
    c1 = torch.sigmoid(f) * c_in[0] + torch.sigmoid(i) * torch.tanh(g)
    h1 = torch.sigmoid(o) * torch.tanh(c1)
    gates = torch.mm(h1, self.w_ih[1]) + torch.mm(h_in[1], self.w_hh[1])
    i, f, g, o = gates.chunk(4, 1)
    c2 = torch.sigmoid(f) * c_in[1] + torch.sigmoid(i) * torch.tanh(g)
    h2 = torch.sigmoid(o) * torch.tanh(c2)
)" + count + "    return {\"decoder\": h2.reshape(1, 640, 1), \"h_out\": torch.stack([h1, h2]), \"c_out\": torch.stack([c1, c2])" +
                   callsOut + "}\n");
    builder.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("targets", {1, 1}, MLMultiArrayDataType::int32),
         TinyModelBuilder::array("target_length", {1}, MLMultiArrayDataType::int32),
         TinyModelBuilder::array("h_in", {2, 1, kWidth}), TinyModelBuilder::array("c_in", {2, 1, kWidth})},
        {TinyModelBuilder::array("decoder", {1, kWidth, 1}), TinyModelBuilder::array("h_out", {2, 1, kWidth}),
         TinyModelBuilder::array("c_out", {2, 1, kWidth})}));
    models.decoder = load(builder.save(dir / "Decoder.mlmodelc"));
  }
  {
    TinyModelBuilder builder("Joint");
    builder.buffer("w_enc", {kHidden, kWidth}, randomValues(kHidden * kWidth, 0.03f, generator));
    builder.buffer("w_dec", {kWidth, kWidth}, randomValues(kWidth * kWidth, 0.03f, generator));
    builder.buffer("w_out", {kWidth, kTokens + 5}, randomValues(kWidth * (kTokens + 5), 0.05f, generator));
    // Blank wins on most frames, as in speech.
    std::vector<float> bias(kTokens + 5, 0.0f);
    bias[kBlank] = 0.45f;
    builder.buffer("b_out", {1, kTokens + 5}, bias);
    builder.buffer("calls", {1}, {0.0f});
    builder.define(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    e = torch.mm(encoder_step.reshape(1, 1024), self.w_enc)
    d = torch.mm(decoder_step.reshape(1, 640), self.w_dec)
    z = torch.mm(torch.relu(e + d), self.w_out) + self.b_out
    tokens = z[:, 0:1025]
    best = torch.argmax(tokens, 1)
    prob = torch.softmax(tokens, 1).gather(1, best.reshape(1, 1))
    duration = torch.argmax(z[:, 1025:1030], 1)
)" + count + "    return {\"token_id\": best.reshape(1, 1, 1).int(), \"token_prob\": prob.reshape(1, 1, 1), "
                   "\"duration\": duration.reshape(1, 1, 1).int()" + callsOut + "}\n");
    builder.description(TinyModelBuilder::single(
        {TinyModelBuilder::array("encoder_step", {1, kHidden, 1}),
         TinyModelBuilder::array("decoder_step", {1, kWidth, 1})},
        {TinyModelBuilder::array("token_id", {1, 1, 1}, MLMultiArrayDataType::int32),
         TinyModelBuilder::array("token_prob", {1, 1, 1}),
         TinyModelBuilder::array("duration", {1, 1, 1}, MLMultiArrayDataType::int32)}));
    models.joint = load(builder.save(dir / "Joint.mlmodelc"));
  }
  for (int id = 0; id < kBlank; ++id) {
    models.vocabulary[id] = (id % 3 == 0 ? "\xE2\x96\x81" : "") + std::string("t") + std::to_string(id);
  }
  return models;
}

MLMultiArrayPtr filled(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type, float scale) {
  auto array = *MLMultiArray::make(shape, type);
  for (std::int64_t i = 0; i < array->count(); ++i) {
    array->setValue(i, type == MLMultiArrayDataType::int32 ? 0.0 : scale * std::sin(0.37 * static_cast<double>(i)));
  }
  return array;
}

// One input of each model, of the shapes the recogniser feeds.
struct ReplayInputs {
  MLDictionaryFeatureProvider preprocessor, encoder, decoder, joint;
  ReplayInputs()
      : preprocessor({{"audio_signal", MLFeatureValue(filled({1, kWindow}, MLMultiArrayDataType::float32, 0.1f))},
                      {"audio_length", MLFeatureValue(filled({1}, MLMultiArrayDataType::int32, 0))}}),
        encoder({{"mel", MLFeatureValue(filled({1, kMelBins, kMelFrames}, MLMultiArrayDataType::float32, 1.0f))},
                 {"mel_length", MLFeatureValue(filled({1}, MLMultiArrayDataType::int32, 0))}}),
        decoder({{"targets", MLFeatureValue(filled({1, 1}, MLMultiArrayDataType::int32, 0))},
                 {"target_length", MLFeatureValue(filled({1}, MLMultiArrayDataType::int32, 0))},
                 {"h_in", MLFeatureValue(filled({2, 1, kWidth}, MLMultiArrayDataType::float32, 0.3f))},
                 {"c_in", MLFeatureValue(filled({2, 1, kWidth}, MLMultiArrayDataType::float32, 0.5f))}}),
        joint({{"encoder_step", MLFeatureValue(filled({1, kHidden, 1}, MLMultiArrayDataType::float32, 1.0f))},
               {"decoder_step", MLFeatureValue(filled({1, kWidth, 1}, MLMultiArrayDataType::float32, 0.3f))}}) {
    preprocessor.featureValue("audio_length")->multiArrayValue()->setValue(0, static_cast<double>(kWindow));
    encoder.featureValue("mel_length")->multiArrayValue()->setValue(0, static_cast<double>(kMelFrames));
  }
};

struct Fixture {
  fs::path dir;
  AsrModels counting, plain;
  ReplayInputs inputs;
  std::vector<float> audio;

  Fixture() {
    char pattern[] = "/tmp/vantrel-chunked-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    fs::create_directories(dir / "counting");
    fs::create_directories(dir / "plain");
    counting = makeModels(dir / "counting", true);
    plain = makeModels(dir / "plain", false);
    // Speech-like bursts with quiet gaps, so that the quiet-frame search has work to do.
    audio.resize(static_cast<std::size_t>(kRate * kAudioSeconds));
    std::mt19937 generator(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (std::size_t i = 0; i < audio.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double envelope = std::fmod(t, 3.7) < 3.0 ? 0.2 : 0.002;
      audio[i] = static_cast<float>(envelope * (std::sin(2 * M_PI * 180.0 * t) + 0.3 * noise(generator)));
    }
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture* instance = new Fixture();
  return *instance;
}

double calls(const MLModel& model, const MLDictionaryFeatureProvider& input) {
  auto result = model.prediction(input);
  if (!result) std::abort();
  return (*result)->featureValue("calls")->multiArrayValue()->value(0) - 1.0;
}

struct Counts {
  double preprocessor = 0, encoder = 0, decoder = 0, joint = 0;
};

Counts readCounts(const AsrModels& m, const ReplayInputs& in) {
  return {calls(*m.preprocessor, in.preprocessor), calls(*m.encoder, in.encoder), calls(*m.decoder, in.decoder),
          calls(*m.joint, in.joint)};
}

ASRConfig configFor(std::int64_t workers) {
  auto config = ASRConfig::defaultConfig().withBlankId(kBlank);
  config.parallelChunkConcurrency = workers;
  return config;
}

double runChunked(AsrManager& manager, const std::vector<float>& audio, double* cpu = nullptr) {
  ArrayAudioSampleSource source(audio);
  ChunkProcessor processor(source, static_cast<std::int64_t>(audio.size()), AppLogger("ChunkProcessor"));
  const double cpuStart = processSeconds();
  const auto start = Clock::now();
  auto result = processor.process(manager, start, {}, std::nullopt);
  const double elapsed = seconds(Clock::now() - start);
  if (cpu) *cpu = processSeconds() - cpuStart;
  if (!result) std::abort();
  benchmark::DoNotOptimize(result->text);
  return elapsed;
}

void warmUp(AsrManager& manager, const std::vector<float>& audio) {
  // TorchScript profiles and re-optimises a method over its first runs.
  std::vector<float> head(audio.begin(), audio.begin() + 3 * kWindow);
  for (int i = 0; i < 3; ++i) runChunked(manager, head);
}

// One worker: CPU time of the whole path against the same predictions replayed alone, the
// least of each over the iterations so that a busy machine inflates neither side; the
// real-time factor from wall time.
void BM_ChunkedTenMinutes(benchmark::State& state) {
  auto& f = fixture();
  AsrManager manager(configFor(1), f.counting);
  warmUp(manager, f.audio);
  double bestWall = 1e30, bestPath = 1e30, bestPredictions = 1e30;
  Counts made;
  for (auto _ : state) {
    const Counts before = readCounts(f.counting, f.inputs);
    double path = 0;
    const double wall = runChunked(manager, f.audio, &path);
    const Counts after = readCounts(f.counting, f.inputs);
    made = {after.preprocessor - before.preprocessor - 1, after.encoder - before.encoder - 1,
            after.decoder - before.decoder - 1, after.joint - before.joint - 1};
    const auto& m = f.counting;
    const double start = processSeconds();
    for (int i = 0; i < static_cast<int>(made.preprocessor); ++i) benchmark::DoNotOptimize(m.preprocessor->prediction(f.inputs.preprocessor));
    for (int i = 0; i < static_cast<int>(made.encoder); ++i) benchmark::DoNotOptimize(m.encoder->prediction(f.inputs.encoder));
    // Interleaved as in the decode, so that both see the same cache traffic.
    for (int i = 0; i < static_cast<int>(std::max(made.decoder, made.joint)); ++i) {
      if (i < made.decoder) benchmark::DoNotOptimize(m.decoder->prediction(f.inputs.decoder));
      if (i < made.joint) benchmark::DoNotOptimize(m.joint->prediction(f.inputs.joint));
    }
    const double predictions = processSeconds() - start;
    bestWall = std::min(bestWall, wall);
    bestPath = std::min(bestPath, path);
    bestPredictions = std::min(bestPredictions, predictions);
    state.SetIterationTime(wall);
  }
  const double outside = bestPath - bestPredictions;
  state.counters["wall_s"] = bestWall;
  state.counters["path_cpu_s"] = bestPath;
  state.counters["predictions_cpu_s"] = bestPredictions;
  state.counters["rtf"] = bestWall / kAudioSeconds;
  state.counters["outside_ms"] = outside * 1e3;
  state.counters["outside_pct_of_predictions"] = 100.0 * outside / bestPredictions;
  state.counters["chunks"] = made.encoder;
  state.counters["joint_calls"] = made.joint;
  state.counters["decoder_calls"] = made.decoder;
}
BENCHMARK(BM_ChunkedTenMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Throughput of a pool of N recognisers (pin the process to N cores or more).
void BM_ChunkedPool(benchmark::State& state) {
  auto& f = fixture();
  AsrManager manager(configFor(state.range(0)), f.plain);
  warmUp(manager, f.audio);
  double best = 1e30;
  for (auto _ : state) {
    const double path = runChunked(manager, f.audio);
    best = std::min(best, path);
    state.SetIterationTime(path);
  }
  state.counters["best_s"] = best;
  state.counters["audio_s_per_s"] = kAudioSeconds / best;
}
BENCHMARK(BM_ChunkedPool)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The merge of N chunks' tokens alone: each chunk holds a token every other frame of its
// 188 frames and overlaps the next by 25 frames, as the fixed plan lays them out.
void BM_ChunkMerge(benchmark::State& state) {
  const auto chunks = state.range(0);
  AsrVocabulary vocabulary;
  for (int id = 0; id < kBlank; ++id) vocabulary[id] = (id % 3 == 0 ? "\xE2\x96\x81" : "") + std::to_string(id);
  std::vector<std::vector<ChunkToken>> results;
  std::mt19937 generator(3);
  std::vector<std::int64_t> global(static_cast<std::size_t>(chunks * 162 + 200));
  for (auto& id : global) id = static_cast<std::int64_t>(generator() % kBlank);
  for (std::int64_t c = 0; c < chunks; ++c) {
    std::vector<ChunkToken> tokens;
    for (std::int64_t frame = c * 162; frame < c * 162 + 188; frame += 2) {
      tokens.push_back({global[static_cast<std::size_t>(frame)], frame, 0.9f, 1});
    }
    results.push_back(std::move(tokens));
  }
  std::vector<float> none(1);
  ArrayAudioSampleSource source(none);
  ChunkProcessor processor(source, chunks * 207360, AppLogger("ChunkProcessor"));
  for (auto _ : state) benchmark::DoNotOptimize(processor.assemble(results, vocabulary));
  state.SetComplexityN(chunks);
}
BENCHMARK(BM_ChunkMerge)->RangeMultiplier(2)->Range(8, 256)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

}  // namespace
