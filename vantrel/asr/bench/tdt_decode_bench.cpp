// Greedy TDT decoding of 15 s windows with stand-ins of the real shapes (encoder [1, 1024, 188],
// a two-layer LSTM of width 640, a joint 1024 + 640 -> 1025 tokens and 5 duration classes):
// the thread CPU time the decoder spends outside the decoder and joint predictions, per encoder frame,
// and the heap allocations it makes beyond those of the predictions themselves.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/bench/bench_support.h"
#include "vantrel/asr/tdt_decoder_v3.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;
using namespace vantrel;
using namespace vantrel::bench;

// The script bodies below spell these sizes out as 1024, 640, 1025 and 1030, so a change here has
// to be made there as well.
constexpr std::int64_t kHidden = 1024;
constexpr std::int64_t kWidth = 640;
// One 15 s window of 240000 samples at 1280 samples a frame gives 187.5 frames, rounded up to 188.
constexpr std::int64_t kFrames = 188;
constexpr std::int64_t kTokens = 1025;  // blank is 1024
constexpr std::int64_t kBlank = 1024;

// One intra-op thread, so that the calling thread's CPU time holds all the work.
std::shared_ptr<MLModel> load(const fs::path& folder) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  auto model = MLModel::load(folder, configuration);
  if (!model) std::abort();
  return *model;
}

struct Fixture {
  fs::path dir;
  std::shared_ptr<MLModel> decoder, joint;
  MLMultiArrayPtr encoder;

  Fixture() {
    char pattern[] = "/tmp/vantrel-asr-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::mt19937 generator(7);
    {
      TinyModelBuilder builder("Decoder");
      // One row per token id, blank included, so that ids 0 to 1024 can all be looked up as
      // targets.
      builder.buffer("embed", {kTokens, kWidth}, randomValues(kTokens * kWidth, 0.5f, generator));
      // The leading 2 is the layer, and the 4 * kWidth columns hold the four gate blocks that the
      // script splits with chunk(4, 1). The depth has to agree with the 2 passed to
      // TdtDecoderState::make.
      builder.buffer("w_ih", {2, kWidth, 4 * kWidth}, randomValues(2 * kWidth * 4 * kWidth, 0.03f, generator));
      builder.buffer("w_hh", {2, kWidth, 4 * kWidth}, randomValues(2 * kWidth * 4 * kWidth, 0.03f, generator));
      // Counts this model's predictions for callCount. The script returns it as calls * 1.0, which
      // makes a new tensor, so a later prediction's increment cannot change a count already
      // returned.
      builder.buffer("calls", {1}, {0.0f});
      builder.define(R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    x = self.embed[targets.reshape(1).long()]
    h0 = h_in[0]
    c0 = c_in[0]
    gates = torch.mm(x, self.w_ih[0]) + torch.mm(h0, self.w_hh[0])
    i, f, g, o = gates.chunk(4, 1)
    c1 = torch.sigmoid(f) * c0 + torch.sigmoid(i) * torch.tanh(g)
    h1 = torch.sigmoid(o) * torch.tanh(c1)
    gates = torch.mm(h1, self.w_ih[1]) + torch.mm(h_in[1], self.w_hh[1])
    i, f, g, o = gates.chunk(4, 1)
    c2 = torch.sigmoid(f) * c_in[1] + torch.sigmoid(i) * torch.tanh(g)
    h2 = torch.sigmoid(o) * torch.tanh(c2)
    self.calls[0] = self.calls[0] + 1.0
    return {"decoder": h2.reshape(1, 640, 1), "h_out": torch.stack([h1, h2]), "c_out": torch.stack([c1, c2]),
            "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("targets", {1, 1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("target_length", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("h_in", {2, 1, kWidth}), TinyModelBuilder::array("c_in", {2, 1, kWidth})},
          {TinyModelBuilder::array("decoder", {1, kWidth, 1}), TinyModelBuilder::array("h_out", {2, 1, kWidth}),
           TinyModelBuilder::array("c_out", {2, 1, kWidth})}));
      decoder = load(builder.save(dir / "Decoder.mlmodelc"));
    }
    {
      TinyModelBuilder builder("Joint");
      builder.buffer("w_enc", {kHidden, kWidth}, randomValues(kHidden * kWidth, 0.03f, generator));
      builder.buffer("w_dec", {kWidth, kWidth}, randomValues(kWidth * kWidth, 0.03f, generator));
      // One matrix gives both heads: of its 1030 columns, 0 to 1024 score the tokens and 1025 to
      // 1029 the five durations, which the script cuts apart before taking each argmax.
      builder.buffer("w_out", {kWidth, kTokens + 5}, randomValues(kWidth * (kTokens + 5), 0.05f, generator));
      // Blank wins on most frames, as in speech.
      std::vector<float> bias(kTokens + 5, 0.0f);
      // The other 1029 entries stay zero, so this one number sets the balance of blanks and
      // tokens, and through it how many decoder predictions a window costs.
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
    self.calls[0] = self.calls[0] + 1.0
    return {"token_id": best.reshape(1, 1, 1).int(), "token_prob": prob.reshape(1, 1, 1),
            "duration": duration.reshape(1, 1, 1).int(), "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("encoder_step", {1, kHidden, 1}), TinyModelBuilder::array("decoder_step", {1, kWidth, 1})},
          {TinyModelBuilder::array("token_id", {1, 1, 1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("token_prob", {1, 1, 1}),
           TinyModelBuilder::array("duration", {1, 1, 1}, MLMultiArrayDataType::int32)}));
      joint = load(builder.save(dir / "Joint.mlmodelc"));
    }
    auto values = randomValues(kHidden * kFrames, 1.0f, generator);
    encoder = *platform::ml::MLMultiArray::make({1, kHidden, kFrames}, MLMultiArrayDataType::float32);
    // Copies 1024 * 188 = 192512 floats in one run, with all frames of channel 0 first, then
    // channel 1, as the shape {1, kHidden, kFrames} lays them out.
    std::copy(values.begin(), values.end(), static_cast<float*>(encoder->dataPointer()));
  }
  // Runs while the models are still loaded, since members are destroyed after this body. The error
  // code keeps a failed removal from throwing out of the destructor.
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built at the first call and kept until the process exits, so repeated runs of the benchmark
// share one set of models and their running counters.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// The counter each stand-in keeps of its own predictions, read through one more prediction.
double callCount(const MLModel& model, const MLDictionaryFeatureProvider& input) {
  auto result = model.prediction(input);
  if (!result) std::abort();
  // The script increments before it returns, so the reading counts itself and is taken off here.
  // It still stays in the model's counter: the next reading sees it, which is why the differences
  // in the benchmark loop subtract one more.
  return (*result)->featureValue("calls")->multiArrayValue()->value(0) - 1.0;
}

// Times a whole decode, then replays as many joint and decoder predictions on fixed inputs, and
// takes the difference as the decoder's own cost. That holds only while a replayed prediction
// costs the same as one in the decode, hence the equal shapes, the realistic values and the
// warm-up.
void BM_GreedyDecodeWindow(benchmark::State& state) {
  auto& f = fixture();
  auto config = ASRConfig::defaultConfig();
  config.tdtConfig.blankId = kBlank;
  config.encoderHiddenSize = kHidden;

  auto encoderStep = *platform::ml::MLMultiArray::make({1, kHidden, 1}, MLMultiArrayDataType::float32);
  auto decoderStep = *platform::ml::MLMultiArray::make({1, kWidth, 1}, MLMultiArrayDataType::float32);
  MLDictionaryFeatureProvider jointInput({{"encoder_step", MLFeatureValue(encoderStep)},
                                          {"decoder_step", MLFeatureValue(decoderStep)}});
  auto targets = *platform::ml::MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  auto length = *platform::ml::MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  auto hidden = *platform::ml::MLMultiArray::make({2, 1, kWidth}, MLMultiArrayDataType::float32);
  auto cell = *platform::ml::MLMultiArray::make({2, 1, kWidth}, MLMultiArrayDataType::float32);
  // Replayed inputs carry values like the decode's, not zeros.
  for (std::int64_t h = 0; h < kHidden; ++h) encoderStep->setValue(h, f.encoder->value({0, h, 0}));
  for (std::int64_t h = 0; h < kWidth; ++h) decoderStep->setValue(h, 0.3 * std::sin(0.1 * static_cast<double>(h)));
  for (std::int64_t h = 0; h < 2 * kWidth; ++h) {
    hidden->setValue(h, 0.3 * std::cos(0.07 * static_cast<double>(h)));
    cell->setValue(h, 0.5 * std::sin(0.05 * static_cast<double>(h)));
  }
  static_cast<std::int32_t*>(targets->dataPointer())[0] = 17;
  MLDictionaryFeatureProvider decoderInput({{"targets", MLFeatureValue(targets)},
                                            {"target_length", MLFeatureValue(length)},
                                            {"h_in", MLFeatureValue(hidden)},
                                            {"c_in", MLFeatureValue(cell)}});

  // TorchScript profiles and re-optimises a method over its first runs; measure after that.
  for (int warm = 0; warm < 3; ++warm) {
    // Warm-up goes through both paths measured later, the full decode and the direct predictions
    // with options. It raises the models' counters too, which does no harm because the loop uses
    // differences between readings.
    TdtDecoderState warmState = TdtDecoderState::make(2);
    TdtDecodeRequest warmRequest;
    warmRequest.encoderOutput = f.encoder;
    warmRequest.encoderSequenceLength = kFrames;
    warmRequest.actualAudioFrames = kFrames;
    warmRequest.decoderModel = f.decoder.get();
    warmRequest.jointModel = f.joint.get();
    warmRequest.decoderState = &warmState;
    warmRequest.isLastChunk = true;
    warmRequest.usesTimeJump = false;
    if (!TdtDecoderV3(config).decodeWithTimings(warmRequest)) std::abort();
    platform::ml::MLPredictionOptions none;
    for (int i = 0; i < 5; ++i) {
      benchmark::DoNotOptimize(f.joint->prediction(jointInput, none));
      benchmark::DoNotOptimize(f.decoder->prediction(decoderInput, none));
    }
  }

  double decodeSeconds = 0, predictionSeconds = 0;
  long long decodeAllocations = 0, predictionAllocations = 0, steps = 0, tokens = 0, windows = 0;
  // Nothing pauses the library's timer, so the time it prints per iteration also covers the
  // counter readings and the replay. The decode's own figures are in the counters set after the
  // loop.
  for (auto _ : state) {
    const double jointBefore = callCount(*f.joint, jointInput);
    const double decoderBefore = callCount(*f.decoder, decoderInput);

    TdtDecoderState decoderState = TdtDecoderState::make(2);
    TdtDecodeRequest request;
    request.encoderOutput = f.encoder;
    request.encoderSequenceLength = kFrames;
    request.actualAudioFrames = kFrames;
    request.decoderModel = f.decoder.get();
    request.jointModel = f.joint.get();
    request.decoderState = &decoderState;
    request.isLastChunk = true;
    request.usesTimeJump = false;
    // Constructed before the clock and the allocation count are read, so the set-up of the decoder
    // is left out of both. The hypothesis is likewise freed at the end of the iteration, after the
    // measurements.
    TdtDecoderV3 decoder(config);
    const long long allocationsBefore = gAllocations.load();
    const double start = threadSeconds();
    auto hypothesis = decoder.decodeWithTimings(request);
    decodeSeconds += threadSeconds() - start;
    decodeAllocations += gAllocations.load() - allocationsBefore;
    if (!hypothesis) std::abort();
    tokens += static_cast<long long>(hypothesis->ySequence.size());

    // The same number of predictions, alone.
    const auto jointCalls = static_cast<long long>(callCount(*f.joint, jointInput) - jointBefore - 1);
    // Example: with the counter at 40, the first reading returns 40 and leaves 41; a decode of 200
    // calls leaves 241; the second reading returns 241, and 241 - 40 - 1 = 200.
    const auto decoderCalls = static_cast<long long>(callCount(*f.decoder, decoderInput) - decoderBefore - 1);
    // A step is one joint prediction, so the per-step counters below divide by joint calls and not
    // by decoder calls.
    steps += jointCalls;
    platform::ml::MLPredictionOptions options;
    const long long replayBefore = gAllocations.load();
    const double replay = threadSeconds();
    // Interleaved as in the decode, so that both see the same cache traffic.
    for (long long i = 0; i < std::max(jointCalls, decoderCalls); ++i) {
      // With 40 decoder and 200 joint calls, the first 40 rounds run both models and the other 160
      // the joint alone. DoNotOptimize keeps the unused results from being optimised away.
      if (i < decoderCalls) benchmark::DoNotOptimize(f.decoder->prediction(decoderInput, options));
      if (i < jointCalls) benchmark::DoNotOptimize(f.joint->prediction(jointInput, options));
    }
    predictionSeconds += threadSeconds() - replay;
    predictionAllocations += gAllocations.load() - replayBefore;
    ++windows;
  }
  // A difference of two separately timed runs, so noise can push it below zero when the decoder's
  // own share is small.
  const double overhead = decodeSeconds - predictionSeconds;
  state.counters["decode_ms_per_window"] = 1000.0 * decodeSeconds / static_cast<double>(windows);
  state.counters["predictions_ms_per_window"] = 1000.0 * predictionSeconds / static_cast<double>(windows);
  state.counters["overhead_pct_of_predictions"] = 100.0 * overhead / predictionSeconds;
  // Over 20 windows of 188 frames, 3760 in all, an overhead of 0.05 s comes to about 13.3
  // microseconds a frame.
  state.counters["overhead_us_per_frame"] = 1e6 * overhead / static_cast<double>(windows * kFrames);
  state.counters["joint_steps_per_window"] = static_cast<double>(steps) / static_cast<double>(windows);
  state.counters["tokens_per_window"] = static_cast<double>(tokens) / static_cast<double>(windows);
  state.counters["decoder_allocs_per_step_beyond_predictions"] =
      static_cast<double>(decodeAllocations - predictionAllocations) / static_cast<double>(steps);
  state.counters["prediction_allocs_per_step"] = static_cast<double>(predictionAllocations) / static_cast<double>(steps);
}
// With a fixed iteration count the library has no need to call the function again to find one, so
// the warm-up runs once per repetition.
BENCHMARK(BM_GreedyDecodeWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

