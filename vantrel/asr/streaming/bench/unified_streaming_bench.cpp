// One hour (or VANTREL_BENCH_MINUTES minutes) of 16 kHz audio through the Parakeet Unified
// front end and recogniser.
// BM_UnifiedMelWindowingOneHour: the windows (2080 ms streaming geometry, and the offline
// layout) and their normalised mel input, as the recognisers cut and extract them, without
// models. BM_UnifiedStreamingOneHour: the streaming recogniser (2080 ms) in 100 ms buffers
// with stand-ins of the real shapes: encoder "mel" [1, 128, 769] to "encoder" [1, 1024, 96], a
// two-layer LSTM state of 640, a single-step joint over 1024 + 640 choosing among 1025
// tokens. Reports the process CPU time outside the model predictions (the same predictions
// replayed alone) and the heap allocations per window beyond those the predictions make.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/bench/bench_support.h"
#include "vantrel/asr/streaming/streaming_unified_asr_manager.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;
using namespace vantrel;
using namespace vantrel::bench;

// Sets the length of the generated audio and also divides the measured CPU seconds, so the
// real-time factors keep their meaning when the run is shortened.
const std::size_t kUnifiedSeconds = audioSeconds(3600);

// Built on the first call and shared by both benchmarks, so generating it falls outside their
// timed parts. The fixed seed starts the generator in the same state in each process. The vector
// is held by a pointer that is not deleted, so no destructor runs for it at exit. At 3600 s it
// holds 57,600,000 floats, about 230 MB.
const std::vector<float>& hourOfAudio() {
  static const std::vector<float>* audio = [] {
    std::mt19937 generator(7);
    return new std::vector<float>(randomValues(16000 * kUnifiedSeconds, 0.1f, generator));
  }();
  return *audio;
}

// The windower and the layout yield sample positions and the extractors do the mel work. The
// extractors, the features and the window buffer are made outside the loop and reused, so their
// set-up is not timed.
void BM_UnifiedMelWindowingOneHour(benchmark::State& state) {
  const auto& audio = hourOfAudio();
  const auto total = static_cast<std::int64_t>(audio.size());
  const UnifiedConfig config = UnifiedConfig::streaming(13, 13);
  auto streaming = UnifiedMelExtractor::make(config.windowSamples());
  auto offline = UnifiedMelExtractor::make(15 * config.sampleRate);
  UnifiedMelExtractor::Features features;
  std::vector<float> window;
  double streamingSeconds = 0, offlineSeconds = 0;
  std::int64_t windows = 0, offlineWindows = 0;
  for (auto _ : state) {
    // Streaming: every window the recogniser cuts while the hour arrives, then the final one.
    double start = processSeconds();
    // The windower keeps its position between calls, so each iteration needs a new one. The first
    // pass asks with isFinal false until nothing comes back; the second then asks for what is left
    // at the end of the audio.
    UnifiedStreamingWindower windower{config};
    windows = 0;
    for (bool isFinal : {false, true}) {
      while (auto next = windower.nextWindow(total, isFinal)) {
        const std::int64_t count = next->endSample - next->startSample;
        window.resize(static_cast<std::size_t>(config.windowSamples()));
        std::copy_n(audio.begin() + next->startSample, count, window.begin());
        // The buffer still holds the previous window, so a short window needs its tail cleared or
        // old samples would follow the new ones. The true length goes to extractInto as count.
        std::fill(window.begin() + count, window.end(), 0.0f);
        // A failed extraction ends the process, since a time over partly skipped work would look
        // like a fast result.
        if (!streaming.extractInto(window, count, features)) std::abort();
        // Makes the result observable, so that the optimiser cannot treat the extraction as dead
        // work.
        benchmark::DoNotOptimize(features.mel->dataPointer());
        ++windows;
      }
    }
    streamingSeconds = processSeconds() - start;
    // Offline: the 15 s layout windows of the hour.
    start = processSeconds();
    const UnifiedBatchLayout layout{config};
    offlineWindows = 0;
    for (const std::int64_t s : layout.windowStarts(total)) {
      const std::int64_t end = std::min(total, s + layout.windowSamples());
      // Refilling with zeros pads a window cut short by the end of the audio: a start 100,000
      // samples before the end copies 100,000 samples and leaves zeros behind them. The copy needs
      // layout.windowSamples() to be no larger than offline.windowSamples.
      window.assign(static_cast<std::size_t>(offline.windowSamples), 0.0f);
      std::copy(audio.begin() + s, audio.begin() + end, window.begin());
      if (!offline.extractInto(window, end - s, features)) std::abort();
      benchmark::DoNotOptimize(features.mel->dataPointer());
      ++offlineWindows;
    }
    offlineSeconds = processSeconds() - start;
    // UseManualTime takes the iteration's time from this call, here the CPU seconds of both parts
    // together.
    state.SetIterationTime(streamingSeconds + offlineSeconds);
  }
  state.counters["streaming_windows"] = static_cast<double>(windows);
  // CPU seconds per second of audio: 36 s spent on 3600 s gives 0.01.
  state.counters["streaming_rtf_cpu"] = streamingSeconds / static_cast<double>(kUnifiedSeconds);
  state.counters["offline_windows"] = static_cast<double>(offlineWindows);
  state.counters["offline_rtf_cpu"] = offlineSeconds / static_cast<double>(kUnifiedSeconds);
}
BENCHMARK(BM_UnifiedMelWindowingOneHour)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Writes three small models and a vocabulary into a fresh temporary folder, under the file names
// the streaming benchmark loads, and deletes the folder when destroyed.
struct UnifiedFixture {
  fs::path dir;
  UnifiedFixture() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/vantrel-unified-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    // One generator feeds all the weights in turn, so adding or reordering buffers changes those
    // drawn later.
    std::mt19937 generator(7);
    {
      TinyModelBuilder builder("Encoder");
      builder.buffer("w", {128, 1024}, randomValues(128 * 1024, 0.05f, generator));
      builder.buffer("calls", {1}, {0.0f});
      // The product turns 769 mel frames of 128 values into 769 rows of 1024. The last row is
      // dropped because 768 = 96 * 8, and each group of eight rows is averaged into one of 96
      // encoder frames. The length agrees: 769 // 8 = 96.
      builder.define(R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    h = torch.tanh(torch.mm(mel[0].t(), self.w))
    encoder = h[0:768].reshape(96, 8, 1024).mean(1).t().reshape(1, 1024, 96)
    return {"encoder": encoder, "encoder_length": (mel_length // 8).int(), "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("mel", {1, 128, 769}),
           TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32)},
          {TinyModelBuilder::array("encoder", {1, 1024, 96}),
           TinyModelBuilder::array("encoder_length", {1}, MLMultiArrayDataType::int32)}));
      builder.save(dir / "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc");
    }
    saveDecoderStandIn(dir / "parakeet_unified_decoder.mlmodelc", 1025, "targets", "target_length", "decoder", generator);
    {
      TinyModelBuilder builder("JointDecision");
      builder.buffer("w_enc", {1024, 640}, randomValues(1024 * 640, 0.03f, generator));
      builder.buffer("w_dec", {640, 640}, randomValues(640 * 640, 0.03f, generator));
      builder.buffer("w_out", {640, 1025}, randomValues(640 * 1025, 0.05f, generator));
      std::vector<float> bias(1025, 0.0f);
      // Raises the last of the 1025 scores, the blank, so that it tends to win on the calls where
      // forward leaves it alone.
      bias[1024] = 3.0f;
      builder.buffer("b_out", {1, 1025}, bias);
      builder.buffer("calls", {1}, {0.0f});
      // The counter is a buffer, so it lasts from one prediction to the next. It is raised before
      // the test, so from zero calls 8, 16 and so on push score 1024 far down and the argmax falls
      // on an id from 0 to 1023. It counts joint calls, not encoder frames.
      builder.define(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    z = torch.mm(torch.relu(torch.mm(encoder_step.reshape(1, 1024), self.w_enc) +
                            torch.mm(decoder_step.reshape(1, 640), self.w_dec)), self.w_out) + self.b_out
    if int(self.calls[0]) % 8 == 0:  # a token on about one frame in eight, as in speech; else the blank
        z[0, 1024] = -1.0e9
    p = torch.softmax(z, 1)
    best = torch.argmax(p, 1)
    return {"token_id": best.int(), "token_prob": p[0, best], "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("encoder_step", {1, 1024, 1}), TinyModelBuilder::array("decoder_step", {1, 640, 1})},
          {TinyModelBuilder::array("token_id", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("token_prob", {1})}));
      builder.save(dir / "parakeet_unified_joint_decision_single_step.mlmodelc");
    }
    std::string vocabulary = "{";
    // Gives {"0": "t0", "1": "t1", ...} up to id 1023; the blank, 1024, has no entry.
    for (int id = 0; id < 1024; ++id) vocabulary += (id ? ", \"" : "\"") + std::to_string(id) + "\": \"t" + std::to_string(id) + "\"";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a model load reads it.
    std::ofstream(dir / "vocab.json") << vocabulary << "}";
  }
  ~UnifiedFixture() {
    std::error_code ignored;
    // With an error code, a failed removal is reported there and not thrown as a filesystem error
    // out of the destructor.
    fs::remove_all(dir, ignored);
  }
};

// Streams the audio through the real manager, counts how often each model ran, then replays that
// many predictions alone. Subtracting the replay leaves the cost of the code around the models.
void BM_UnifiedStreamingOneHour(benchmark::State& state) {
  // Static, so the models are written once, before any timing, and the folder lasts until the
  // process exits.
  static UnifiedFixture fixture;
  auto& f = fixture;
  const auto& audio = hourOfAudio();
  platform::ml::MLModelConfiguration configuration;
  // Keeps the predictions on the CPU, where their cost shows in the process CPU time.
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  StreamingUnifiedAsrManager unified(configuration, UnifiedConfig::streaming(13, 13));
  if (!unified.loadModels(f.dir)) std::abort();
  // A caller that reads the transcript, as a live view does.
  std::size_t reported = 0;
  unified.setPartialCallback([&](const std::string& text) { reported += text.size() > 0; });
  // Resets the recogniser, streams the first samples of the audio and returns the CPU seconds
  // used. The clock stops after finish, so the work left for the end of the stream is included. A
  // null allocations pointer skips that result.
  auto run = [&](std::size_t samples, long long* allocations) {
    if (!unified.reset()) std::abort();
    const long long before = gAllocations.load();
    const double start = processSeconds();
    streamInBuffers(audio, samples, [&](std::span<const float> buffer, std::size_t) {
      // This copy is made inside the measured span, so its time and its allocation count towards
      // the path, not the predictions.
      std::vector<float> part(buffer.begin(), buffer.end());
      if (!unified.appendAudio(*PcmBuffer::wrap(part, 16000)) || !unified.processBufferedAudio()) std::abort();
    });
    if (!unified.finish()) std::abort();
    if (allocations) *allocations = gAllocations.load() - before;
    return processSeconds() - start;
  };
  // Comes before the call counts are read, so its predictions are not part of the measured steps.
  run(16000 * 20, nullptr);  // TorchScript settles over its first runs
  const StandIn encoder{
      *MLModel::load(f.dir / "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc", configuration),
      MLDictionaryFeatureProvider(
          {{"mel", zeroFeature({1, 128, 769})}, {"mel_length", zeroFeature({1}, MLMultiArrayDataType::int32)}})};
  const StandIn decoder =
      decoderStandIn(*MLModel::load(f.dir / "parakeet_unified_decoder.mlmodelc", configuration),
                     "targets", "target_length");
  const StandIn joint =
      jointStandIn(*MLModel::load(f.dir / "parakeet_unified_joint_decision_single_step.mlmodelc",
                                  configuration),
                   "encoder_step", "decoder_step");
  // The high starting values let the first iteration replace them. The two minima are kept
  // separately and may come from different iterations.
  double bestPath = 1e30, bestPredictions = 1e30;
  long long pathAllocations = 0, predictionAllocations = 0;
  std::int64_t windows = 0;
  for (auto _ : state) {
    const std::int64_t encoderBefore = encoder.calls();
    const std::int64_t decoderBefore = decoder.calls();
    const std::int64_t jointBefore = joint.calls();
    const double path = run(audio.size(), &pathAllocations);
    const auto tokens = static_cast<std::int64_t>(unified.accumulatedTokenIds().size());
    windows = encoder.callsSince(encoderBefore);
    const std::int64_t decoderSteps = decoder.callsSince(decoderBefore);
    const std::int64_t jointSteps = joint.callsSince(jointBefore);
    const double predictions =
        replayPredictions(encoder, windows, decoder, decoderSteps, joint, jointSteps, predictionAllocations);
    bestPath = std::min(bestPath, path);
    bestPredictions = std::min(bestPredictions, predictions);
    // The reported time is the whole path with its predictions; the share outside them is given
    // separately after the loop.
    state.SetIterationTime(path);
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["joint_steps"] = static_cast<double>(jointSteps);
    state.counters["decoder_steps"] = static_cast<double>(decoderSteps);
  }
  state.counters["windows"] = static_cast<double>(windows);
  reportOutsidePredictions(state, bestPath, bestPredictions, kUnifiedSeconds);
  // With 5000 allocations on the path, 4000 in the replay and 2000 windows this gives 0.5. Both
  // counts are those of the last iteration, and at least one window must have run.
  state.counters["allocs_per_window_beyond_predictions"] =
      static_cast<double>(pathAllocations - predictionAllocations) / static_cast<double>(windows);
}
BENCHMARK(BM_UnifiedStreamingOneHour)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
