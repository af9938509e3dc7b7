// One hour (or VANTREL_BENCH_MINUTES minutes) of 16 kHz audio streamed in 100 ms buffers through
// the English Nemotron recogniser (1120 ms chunks) with stand-ins of the real shapes: encoder
// "mel" [1, 128, 121], caches [1, 24, 70, 1024], [1, 24, 1024, 8] and [1], output [1, 1024, 14];
// a two-layer LSTM state of 640; a joint 1024 + 640 -> 1025. Reports the process CPU time
// outside the model predictions (the same predictions replayed alone) and the heap allocations
// per chunk beyond those the predictions make themselves.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/bench/bench_support.h"
#include "vantrel/asr/streaming/streaming_nemotron_asr_manager.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;
using namespace vantrel;
using namespace vantrel::bench;

const std::size_t kNemotronSeconds = audioSeconds(3600);

// Holds the model folder and audio for this benchmark. The layout differs from a flat folder in
// that the encoder sits in its own subdirectory, and a metadata file states the chunk geometry.
struct NemotronFixture {
  fs::path dir;
  std::vector<float> audio;
  NemotronFixture() {
    char pattern[] = "/tmp/vantrel-nemotron-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    // Weights and audio share this generator, so the order of the draws below is part of what
    // makes a run repeatable.
    std::mt19937 generator(7);
    // Created up front because the encoder is saved one level below the temporary folder.
    fs::create_directories(dir / "encoder");
    {
      TinyModelBuilder builder("Encoder");
      builder.buffer("w", {128, 1024}, randomValues(128 * 1024, 0.05f, generator));
      // This encoder counts its own calls, so the benchmark can measure the number of chunks and
      // need not derive it from the audio's length.
      builder.buffer("calls", {1}, {0.0f});
      // The 121 mel frames become 121 x 1024. Dropping the first 9 rows leaves 112, which are
      // averaged in 14 groups of 8 and transposed to 1024 x 14. All 121 rows still go through the
      // matrix product, so the dropped ones cost time too.
      builder.define(R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor,
            cache_len: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    h = torch.tanh(torch.mm(mel[0].t(), self.w))
    encoded = h[9:121].reshape(14, 8, 1024).mean(1).t().reshape(1, 1024, 14)
    return {"encoded": encoded, "cache_channel_out": cache_channel * 0.5, "cache_time_out": cache_time * 0.5,
            "cache_len_out": cache_len + 1, "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("mel", {1, 128, 121}),
           TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("cache_channel", {1, 24, 70, 1024}),
           TinyModelBuilder::array("cache_time", {1, 24, 1024, 8}),
           TinyModelBuilder::array("cache_len", {1}, MLMultiArrayDataType::int32)},
          {TinyModelBuilder::array("encoded", {1, 1024, 14}),
           TinyModelBuilder::array("cache_channel_out", {1, 24, 70, 1024}),
           TinyModelBuilder::array("cache_time_out", {1, 24, 1024, 8}),
           TinyModelBuilder::array("cache_len_out", {1}, MLMultiArrayDataType::int32)}));
      builder.save(dir / "encoder" / "encoder_int8.mlmodelc");
    }
    // The 1025 matches the width of the joint's output, blank included. The helper also receives
    // the generator, so moving this call changes the joint's weights and the audio.
    saveDecoderStandIn(dir / "decoder.mlmodelc", 1025, "token", "token_length", "decoder_out", generator);
    {
      TinyModelBuilder builder("Joint");
      builder.buffer("w_enc", {1024, 640}, randomValues(1024 * 640, 0.03f, generator));
      builder.buffer("w_dec", {640, 640}, randomValues(640 * 640, 0.03f, generator));
      builder.buffer("w_out", {640, 1025}, randomValues(640 * 1025, 0.05f, generator));
      std::vector<float> bias(1025, 0.0f);
      // Index 1024 is the blank, directly after the 1024 vocabulary ids. The other biases stay at
      // zero.
      bias[1024] = 3.0f;  // blank wins on most steps, as in speech
      builder.buffer("b_out", {1, 1025}, bias);
      builder.buffer("calls", {1}, {0.0f});
      // Returns the raw scores for all 1025 ids and no chosen token, so picking the best one is
      // left to the caller and falls outside the prediction.
      builder.define(R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    z = torch.mm(torch.relu(torch.mm(encoder.reshape(1, 1024), self.w_enc) +
                            torch.mm(decoder.reshape(1, 640), self.w_dec)), self.w_out) + self.b_out
    return {"logits": z.reshape(1, 1, 1, 1025), "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("encoder", {1, 1024, 1}), TinyModelBuilder::array("decoder", {1, 640, 1})},
          {TinyModelBuilder::array("logits", {1, 1, 1, 1025})}));
      builder.save(dir / "joint.mlmodelc");
    }
    std::string vocabulary = "{";
    // Gives every id from 0 to 1023 a text of its own; the blank at 1024 has no entry.
    for (int id = 0; id < 1024; ++id) vocabulary += (id ? ", \"" : "\"") + std::to_string(id) + "\": \"t" + std::to_string(id) + "\"";
    std::ofstream(dir / "tokenizer.json") << vocabulary << "}";
    // These numbers must fit the encoder above: 121 total frames less the 9 it drops are the 112
    // of a chunk, and 112 frames over 1120 ms make 10 ms each.
    std::ofstream(dir / "metadata.json") << R"({"chunk_mel_frames": 112, "chunk_ms": 1120, "total_mel_frames": 121})";
    // Comes after all weight draws, so shortening the audio does not alter the models.
    audio = randomValues(16000 * kNemotronSeconds, 0.1f, generator);
  }
  ~NemotronFixture() {
    // Receives any removal error, which is then dropped: a leftover temporary folder does not
    // affect the measurements.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

void BM_NemotronOneHour(benchmark::State& state) {
  // The library may call a benchmark function more than once; being static, the models and audio
  // are built on the first call and reused.
  static NemotronFixture fixture;
  auto& f = fixture;
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  StreamingNemotronAsrManager nemotron(configuration, NemotronChunkSize::ms1120);
  if (!nemotron.loadModels(f.dir)) std::abort();
  // A caller that reads the transcript, as a live view does.
  std::size_t reported = 0;
  // Looks at the length of the text and adds one when it is not empty. Its work, and whatever the
  // recogniser does to produce the text, falls within the measured path.
  nemotron.setPartialCallback([&](const std::string& text) { reported += text.size() > 0; });
  // Appending and processing alternate for each buffer, as with live audio. Any failure aborts, so
  // a partial run cannot be reported as a result. The time and allocations cover the loop,
  // including the copy into part, but not the reset.
  auto run = [&](std::size_t samples, long long* allocations) {
    if (!nemotron.reset()) std::abort();
    const long long before = gAllocations.load();
    const double start = processSeconds();
    streamInBuffers(f.audio, samples, [&](std::span<const float> buffer, std::size_t) {
      std::vector<float> part(buffer.begin(), buffer.end());
      if (!nemotron.appendAudio(*PcmBuffer::wrap(part, 16000)) || !nemotron.processBufferedAudio()) std::abort();
    });
    if (allocations) *allocations = gAllocations.load() - before;
    return processSeconds() - start;
  };
  run(16000 * 20, nullptr);  // TorchScript settles over its first runs
  // Loaded after the warm-up and fed zero tensors that mirror the encoder's declared inputs, so
  // the replay needs no real mel data.
  const StandIn encoder{*MLModel::load(f.dir / "encoder" / "encoder_int8.mlmodelc", configuration),
                        MLDictionaryFeatureProvider({{"mel", zeroFeature({1, 128, 121})},
                                                     {"mel_length", zeroFeature({1}, MLMultiArrayDataType::int32)},
                                                     {"cache_channel", zeroFeature({1, 24, 70, 1024})},
                                                     {"cache_time", zeroFeature({1, 24, 1024, 8})},
                                                     {"cache_len", zeroFeature({1}, MLMultiArrayDataType::int32)}})};
  const StandIn decoder =
      decoderStandIn(*MLModel::load(f.dir / "decoder.mlmodelc", configuration),
                     "token", "token_length");
  const StandIn joint =
      jointStandIn(*MLModel::load(f.dir / "joint.mlmodelc", configuration),
                   "encoder", "decoder");
  double bestPath = 1e30, bestPredictions = 1e30;
  long long pathAllocations = 0, predictionAllocations = 0;
  // Declared outside the loop because the counters after it still need the value; the last
  // iteration's count is the one kept.
  std::int64_t chunks = 0;
  for (auto _ : state) {
    // The three baselines are taken right before the run, since the counters also hold calls made
    // earlier.
    const std::int64_t encoderBefore = encoder.calls();
    const std::int64_t decoderBefore = decoder.calls();
    const std::int64_t jointBefore = joint.calls();
    const double path = run(f.audio.size(), &pathAllocations);
    const auto tokens = static_cast<std::int64_t>(nemotron.tokenTimings().size());
    // The differences are read before the replay below, which needs them as its repeat counts.
    chunks = encoder.callsSince(encoderBefore);
    const std::int64_t decoderSteps = decoder.callsSince(decoderBefore);
    const std::int64_t jointSteps = joint.callsSince(jointBefore);
    const double predictions =
        replayPredictions(encoder, chunks, decoder, decoderSteps, joint, jointSteps, predictionAllocations);
    // Keeping the smallest value reduces the effect of noise from other work on the machine,
    // should the iteration count be raised.
    bestPath = std::min(bestPath, path);
    bestPredictions = std::min(bestPredictions, predictions);
    state.SetIterationTime(path);
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["steps"] = static_cast<double>(jointSteps);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  // Set after the loop, from the best times and the same duration that sized the audio.
  reportOutsidePredictions(state, bestPath, bestPredictions, kNemotronSeconds);
  // Subtracting the replay's allocations leaves those of the surrounding code. For example, 5000
  // against 2000 over 100 chunks would give 30 per chunk.
  state.counters["allocs_per_chunk_beyond_predictions"] =
      static_cast<double>(pathAllocations - predictionAllocations) / static_cast<double>(chunks);
}
// Manual time makes the library report the CPU seconds passed to SetIterationTime, shown in
// milliseconds, in place of its own clock.
BENCHMARK(BM_NemotronOneHour)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
