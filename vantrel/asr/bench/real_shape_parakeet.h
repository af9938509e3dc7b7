/*
 * Builds four small random-weight TorchScript models with the tensor shapes of a transducer
 * recogniser, and measures how much CPU time their predictions take by themselves. makeModels
 * writes each model to disk and loads it back, with a call counter inside the model when asked. A
 * benchmark takes readCounts before and after the path it times, turns the two readings into a
 * call tally with countsBetween, and gives that tally to replayPredictions, which repeats the same
 * number of calls on the fixed ReplayInputs. Path time less replay time is the work done outside
 * the models. The counters live in the models and replays advance them too, so both readings must
 * be taken before the replay.
 */
#pragma once
// Stand-ins of the real Parakeet shapes for the recogniser benchmarks: audio [1, 240000] ->
// mel [1, 128, 1501] -> encoder [1, 1024, 188], a two-layer LSTM of width 640, a joint
// 1024 + 640 -> 1025 tokens and 5 duration classes. Every model runs on one intra-op thread.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/asr_models.h"

namespace vantrel::bench {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;
using Clock = std::chrono::steady_clock;

// Converts to fractional seconds without rounding to whole ticks of a coarser unit: 250 ms gives
// 0.25.
inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of every thread of the process: workers run on threads of their own, and waiting
// for a core on a busy machine does not count.
inline double processSeconds() {
  // The clock counts from process start, so a single reading means little; callers subtract two.
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

inline constexpr std::int64_t kRate = 16000;
// 15 seconds at kRate: 240000 / 16000.
inline constexpr std::int64_t kWindow = 240000;
inline constexpr std::int64_t kMelBins = 128;
// Follows from kWindow with 160 samples per mel frame: 240000 / 160 + 1 = 1501. The model scripts
// repeat these sizes as literals (128, 160, 640, 1024, 1025), so a constant changed here must be
// changed in the scripts as well.
inline constexpr std::int64_t kMelFrames = 1501;
// Equal to kBlank only by value: this one is a feature width, the other a token id.
inline constexpr std::int64_t kHidden = 1024;
inline constexpr std::int64_t kWidth = 640;
inline constexpr std::int64_t kTokens = 1025;  // blank is 1024
// The last of the kTokens ids, so the ids below it are exactly the ones that carry text.
inline constexpr std::int64_t kBlank = 1024;


// Draws from a normal distribution with standard deviation `scale` and advances the caller's
// generator, so the order of calls decides which values each buffer gets.
inline std::vector<float> randomValues(std::size_t n, float scale, std::mt19937& generator) {
  std::normal_distribution<float> normal(0.0f, scale);
  std::vector<float> values(n);
  for (auto& v : values) v = normal(generator);
  return values;
}

// Describes an array whose last dimension is -1 in place of the given size; the other dimensions
// stay fixed. The shape must not be empty, since back() is written unconditionally.
inline platform::ml::MLFeatureDescription flexibleLast(const std::string& name, std::vector<std::int64_t> shape) {
  auto feature = TinyModelBuilder::array(name, std::move(shape));
  feature.shape.back() = -1;
  return feature;
}

// Loads for CPU only and aborts on failure, so callers get a model without checking.
inline std::shared_ptr<MLModel> load(const fs::path& folder) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  auto model = MLModel::load(folder, configuration);
  if (!model) std::abort();
  return *model;
}

// Each stand-in optionally counts its own predictions in a buffer, read back through one more
// prediction; the pool runs use sets without the counter, which would race across workers.
inline const char* kCount = "    self.calls[0] = self.calls[0] + 1.0\n";

// The seed is fixed and the weights are drawn in the same order whether or not counting is on, so
// both kinds of set compute the same outputs. Adding or reordering a randomValues call changes the
// weights of everything after it. The model folder names are fixed, so two sets need different
// `dir`s.
inline AsrModels makeModels(const fs::path& dir, bool counting) {
  std::mt19937 generator(7);
  const std::string count = counting ? kCount : "";
  const std::string callsOut = counting ? ", \"calls\": self.calls * 1.0" : "";
  AsrModels models;
  models.version = AsrModelVersion::v2;
  {
    TinyModelBuilder builder("Preprocessor");
    builder.buffer("w", {160, kMelBins}, randomValues(160 * kMelBins, 0.1f, generator));
    builder.buffer("calls", {1}, {0.0f});
    // The script is joined from a body, the optional counter line and the return. The counter line
    // precedes the return, so the reported value includes the current prediction; `* 1.0` returns
    // a new tensor, not the buffer that later calls modify in place.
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
    // One row per input value of an encoder frame: 8 mel frames of 128 bins are 1024 values.
    builder.buffer("w1", {8 * kMelBins, kHidden}, randomValues(8 * kMelBins * kHidden, 0.03f, generator));
    builder.buffer("w2", {kHidden, kHidden}, randomValues(kHidden * kHidden, 0.03f, generator));
    builder.buffer("calls", {1}, {0.0f});
    // Rounds up to whole groups of eight and pads with zeros: 1501 mel frames give (1501 + 7) // 8
    // = 188 encoder frames, with 188 * 8 - 1501 = 3 frames of padding. mel_length is rounded the
    // same way, so the length matches the output.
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
    // Has a row for blank as well, so id 1024 is a valid target.
    builder.buffer("embed", {kTokens, kWidth}, randomValues(kTokens * kWidth, 0.5f, generator));
    // The first index is the LSTM layer; the 4 * kWidth columns hold the input, forget, cell and
    // output parts that chunk(4, 1) splits apart.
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
    // One projection serves both heads: columns 0 to 1024 score tokens and 1025 to 1029 score
    // durations.
    builder.buffer("w_out", {kWidth, kTokens + 5}, randomValues(kWidth * (kTokens + 5), 0.05f, generator));
    // Blank wins on most frames, as in speech.
    std::vector<float> bias(kTokens + 5, 0.0f);
    // Raises only the blank score. How often blank wins also depends on the random weights, so a
    // new seed or scale shifts the balance.
    bias[kBlank] = 0.45f;
    builder.buffer("b_out", {1, kTokens + 5}, bias);
    builder.buffer("calls", {1}, {0.0f});
    // Both choices are made inside the model: the outputs are the best token id, its softmax
    // probability over the tokens alone, and a duration class index from 0 to 4.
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
  // Stops before blank, which gets no entry. Every third id (0, 3, 6, ...) carries the prefix.
  for (int id = 0; id < kBlank; ++id) {
    models.vocabulary[id] = (id % 3 == 0 ? "\xE2\x96\x81" : "") + std::string("t") + std::to_string(id);
  }
  return models;
}

// Integer arrays come out all zero whatever the scale; float arrays get a repeatable sine pattern
// within plus or minus `scale`.
inline MLMultiArrayPtr filled(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type, float scale) {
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
    // filled leaves the lengths at 0, so the real ones are written into the arrays afterwards.
    // target_length stays 0, as the decoder script never reads it.
    preprocessor.featureValue("audio_length")->multiArrayValue()->setValue(0, static_cast<double>(kWindow));
    encoder.featureValue("mel_length")->multiArrayValue()->setValue(0, static_cast<double>(kMelFrames));
  }
};


// Reads the counter by running one more prediction and taking that one off: after 7 predictions
// the model reports 8 and this returns 7. The model must come from makeModels with counting on,
// otherwise it has no "calls" output.
inline double calls(const MLModel& model, const MLDictionaryFeatureProvider& input) {
  auto result = model.prediction(input);
  if (!result) std::abort();
  return (*result)->featureValue("calls")->multiArrayValue()->value(0) - 1.0;
}

// Filled by position in readCounts and countsBetween, so the field order matters.
struct Counts {
  double preprocessor = 0, encoder = 0, decoder = 0, joint = 0;
};

inline Counts readCounts(const AsrModels& m, const ReplayInputs& in) {
  return {calls(*m.preprocessor, in.preprocessor), calls(*m.encoder, in.encoder), calls(*m.decoder, in.decoder),
          calls(*m.joint, in.joint)};
}

// The predictions of `made`, alone, interleaving decoder and joint as the decode does so that
// both see the same cache traffic; the CPU seconds they took.
inline double replayPredictions(const AsrModels& m, const ReplayInputs& in, const Counts& made) {
  const double start = processSeconds();
  for (int i = 0; i < static_cast<int>(made.preprocessor); ++i) benchmark::DoNotOptimize(m.preprocessor->prediction(in.preprocessor));
  for (int i = 0; i < static_cast<int>(made.encoder); ++i) benchmark::DoNotOptimize(m.encoder->prediction(in.encoder));
  // With 10 decoder and 25 joint calls, this runs 10 pairs and then 15 joint calls alone.
  for (int i = 0; i < static_cast<int>(std::max(made.decoder, made.joint)); ++i) {
    if (i < made.decoder) benchmark::DoNotOptimize(m.decoder->prediction(in.decoder));
    if (i < made.joint) benchmark::DoNotOptimize(m.joint->prediction(in.joint));
  }
  return processSeconds() - start;
}

// Valid for two consecutive readings with only the measured work between them. If `before` reads
// 7, that reading leaves the counter at 8; 20 predictions later `after` reads 28, and 28 - 7 - 1 =
// 20.
inline Counts countsBetween(const Counts& before, const Counts& after) {
  // Reading a counter costs one prediction of its own.
  return {after.preprocessor - before.preprocessor - 1, after.encoder - before.encoder - 1,
          after.decoder - before.decoder - 1, after.joint - before.joint - 1};
}

}  // namespace vantrel::bench
