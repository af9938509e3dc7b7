// One hour (or VANTREL_BENCH_MINUTES minutes) of 16 kHz audio streamed in 100 ms buffers through
// the end-of-utterance recogniser (320 ms chunks) with stand-ins of the real shapes: encoder
// "audio_signal" [1, 128, 64] with the pre-encode cache [1, 128, 9], caches [17, 1, 70, 512],
// [17, 1, 512, 8] and [1], output [1, 512, 4]; a one-layer LSTM of 640; a joint 512 + 640 ->
// 1027. Reports the process CPU time outside the model predictions (replayed alone) and the heap
// allocations per chunk beyond those the predictions make themselves.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/bench/bench_support.h"
#include "vantrel/asr/streaming/streaming_eou_asr_manager.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;
using namespace vantrel;
using namespace vantrel::bench;

// A length in seconds, not samples: it sizes the fixture's audio and is passed again to the final
// report, so both use the same duration.
const std::size_t kSeconds = audioSeconds(3600);

struct Fixture {
  fs::path dir;
  std::vector<float> audio;
  Fixture() {
    // mkdtemp overwrites the trailing X characters in place, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vantrel-eou-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    // The fixed seed makes runs repeatable. All weights and the audio are drawn from this one
    // generator in sequence, so reordering or resizing a buffer changes the values drawn after it,
    // and with them possibly the token and step counts.
    std::mt19937 generator(5);
    {
      TinyModelBuilder builder("StreamingEncoder");
      builder.buffer("w", {128, 512}, randomValues(128 * 512, 0.05f, generator));
      // Joining 9 cached and 64 new frames gives 73 rows of 128, which the product with w turns
      // into 73 x 512. The first 64 rows are averaged in 4 groups of 16 and transposed to 512 x 4.
      // Columns 55 to 63, the last 9 of the input, become the next pre-encode cache. Halving the
      // other caches makes each output depend on its input while keeping the values bounded.
      builder.define(R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor,
            cache_last_time: Tensor, cache_last_channel_len: Tensor) -> Dict[str, Tensor]:
    x = torch.cat([pre_cache, audio_signal], dim=2)[0].t()
    h = torch.tanh(torch.mm(x, self.w))
    frames = h[0:64].reshape(4, 16, 512).mean(1).t().reshape(1, 512, 4)
    return {"encoded_output": frames, "new_pre_cache": audio_signal[:, :, 55:64] * 1.0,
            "new_cache_last_channel": cache_last_channel * 0.5, "new_cache_last_time": cache_last_time * 0.5,
            "new_cache_last_channel_len": cache_last_channel_len + 1}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("audio_signal", {1, 128, 64}),
           TinyModelBuilder::array("audio_length", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("pre_cache", {1, 128, 9}),
           TinyModelBuilder::array("cache_last_channel", {17, 1, 70, 512}),
           TinyModelBuilder::array("cache_last_time", {17, 1, 512, 8}),
           TinyModelBuilder::array("cache_last_channel_len", {1}, MLMultiArrayDataType::int32)},
          {TinyModelBuilder::array("encoded_output", {1, 512, 4}), TinyModelBuilder::array("new_pre_cache", {1, 128, 9}),
           TinyModelBuilder::array("new_cache_last_channel", {17, 1, 70, 512}),
           TinyModelBuilder::array("new_cache_last_time", {17, 1, 512, 8}),
           TinyModelBuilder::array("new_cache_last_channel_len", {1}, MLMultiArrayDataType::int32)}));
      builder.save(dir / "streaming_encoder.mlmodelc");
    }
    {
      TinyModelBuilder builder("Decoder");
      // One row per id from 0 to 1026, so the blank id can be looked up as well as the
      // vocabulary's tokens.
      builder.buffer("embed", {1027, 640}, randomValues(1027 * 640, 0.3f, generator));
      // The width is 4 x 640, one block for each of the gates that forward splits apart with
      // chunk(4, 1).
      builder.buffer("w_ih", {640, 2560}, randomValues(640 * 2560, 0.03f, generator));
      builder.buffer("w_hh", {640, 2560}, randomValues(640 * 2560, 0.03f, generator));
      // Lives in the module and is raised in place by forward, so it counts predictions across
      // calls. It starts at zero, but the benchmark works with differences and not with absolute
      // values.
      builder.buffer("calls", {1}, {0.0f});
      builder.define(R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    x = self.embed[targets.reshape(1).long()]
    gates = torch.mm(x, self.w_ih) + torch.mm(h_in[0], self.w_hh)
    i, f, g, o = gates.chunk(4, 1)
    c = torch.sigmoid(f) * c_in[0] + torch.sigmoid(i) * torch.tanh(g)
    h = torch.sigmoid(o) * torch.tanh(c)
    return {"decoder": h.reshape(1, 640, 1), "h_out": h.reshape(1, 1, 640), "c_out": c.reshape(1, 1, 640),
            "calls": self.calls * 1.0}
)");
      // The shapes and names here have to agree with forward's arguments and dictionary keys. The
      // extra "calls" entry that forward returns is not declared among these outputs.
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("targets", {1, 1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("target_length", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("h_in", {1, 1, 640}), TinyModelBuilder::array("c_in", {1, 1, 640})},
          {TinyModelBuilder::array("decoder", {1, 640, 1}), TinyModelBuilder::array("h_out", {1, 1, 640}),
           TinyModelBuilder::array("c_out", {1, 1, 640})}));
      builder.save(dir / "decoder.mlmodelc");
    }
    {
      TinyModelBuilder builder("Joint");
      builder.buffer("w_enc", {512, 640}, randomValues(512 * 640, 0.03f, generator));
      builder.buffer("w_dec", {640, 640}, randomValues(640 * 640, 0.03f, generator));
      builder.buffer("w_out", {640, 1027}, randomValues(640 * 1027, 0.05f, generator));
      std::vector<float> bias(1027, 0.0f);
      // Index 1026 is the blank. Raising this one bias shifts the balance between blanks and
      // tokens, and so the number of decoder and joint steps measured.
      bias[1026] = 0.6f;  // blank wins on most steps, as in speech
      builder.buffer("b_out", {1, 1027}, bias);
      builder.buffer("calls", {1}, {0.0f});
      // The argmax covers ids 0 to 1023, and the blank replaces the result only when its score is
      // strictly greater, so a tie goes to the token. Ids 1024 and 1025 have scores but can never
      // be returned, which is why the vocabulary needs just 1024 entries.
      builder.define(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    z = torch.mm(torch.relu(torch.mm(encoder_step.reshape(1, 512), self.w_enc) +
                            torch.mm(decoder_step.reshape(1, 640), self.w_dec)), self.w_out) + self.b_out
    token = torch.argmax(z[:, 0:1024], 1)
    best = torch.where(z[0, 1026] > torch.max(z[0, 0:1024]), torch.tensor(1026), token)
    return {"token_id": best.reshape(1, 1, 1).int(), "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("encoder_step", {1, 512, 1}), TinyModelBuilder::array("decoder_step", {1, 640, 1})},
          {TinyModelBuilder::array("token_id", {1, 1, 1}, MLMultiArrayDataType::int32)}));
      builder.save(dir / "joint_decision.mlmodelc");
    }
    std::string vocabulary = "{";
    // Produces "0": "t0", "1": "t1" and so on; the separator is left out before id 0 to keep the
    // JSON valid.
    for (int id = 0; id < 1024; ++id) vocabulary += (id ? ", \"" : "\"") + std::to_string(id) + "\": \"t" + std::to_string(id) + "\"";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before loadModels reads it.
    std::ofstream(dir / "vocab.json") << vocabulary << "}";
    // Drawn last, so a different duration leaves the model weights unchanged. A full hour is
    // 57,600,000 floats, about 230 MB.
    audio = randomValues(16000 * kSeconds, 0.1f, generator);
  }
  // The error_code overload reports a failed removal through its argument; an exception for it
  // leaving a destructor would end the process.
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// Built on first use and not at program start, so listing benchmarks or filtering this one out
// writes no models. It is destroyed at normal exit.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_EouOneHour(benchmark::State& state) {
  auto& f = fixture();
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  StreamingEouAsrManager eou(configuration, StreamingChunkSize::ms320);
  if (!eou.loadModels(f.dir)) std::abort();
  // Resets the recogniser, streams the given number of samples and returns the CPU seconds used.
  // The baselines are read after reset, so its cost stays outside both figures. A null allocations
  // pointer skips that count.
  auto run = [&](std::size_t samples, long long* allocations) {
    if (!eou.reset()) std::abort();
    const long long before = gAllocations.load();
    const double start = processSeconds();
    streamInBuffers(f.audio, samples, [&](std::span<const float> buffer, std::size_t) {
      // This copy is made once per buffer inside the measured span, so its time and allocation are
      // part of the path's figures.
      std::vector<float> part(buffer.begin(), buffer.end());
      if (!eou.appendAudio(*PcmBuffer::wrap(part, 16000)) || !eou.processBufferedAudio()) std::abort();
    });
    if (allocations) *allocations = gAllocations.load() - before;
    return processSeconds() - start;
  };
  run(16000 * 20, nullptr);  // TorchScript settles over its first runs
  // The replay inputs are zeros in the shapes and types declared for the encoder above; a change
  // to one must be made in the other.
  const StandIn encoder{*MLModel::load(f.dir / "streaming_encoder.mlmodelc", configuration),
                        MLDictionaryFeatureProvider(
                            {{"audio_signal", zeroFeature({1, 128, 64})},
                             {"audio_length", zeroFeature({1}, MLMultiArrayDataType::int32)},
                             {"pre_cache", zeroFeature({1, 128, 9})},
                             {"cache_last_channel", zeroFeature({17, 1, 70, 512})},
                             {"cache_last_time", zeroFeature({17, 1, 512, 8})},
                             {"cache_last_channel_len", zeroFeature({1}, MLMultiArrayDataType::int32)}})};
  const StandIn decoder =
      decoderStandIn(*MLModel::load(f.dir / "decoder.mlmodelc", configuration),
                     "targets", "target_length", 1);
  const StandIn joint =
      jointStandIn(*MLModel::load(f.dir / "joint_decision.mlmodelc", configuration),
                   "encoder_step", "decoder_step", 512);
  // The encoder keeps no count of its own: its chunks follow from the audio's length.
  const std::int64_t chunks = (static_cast<std::int64_t>(f.audio.size()) - 10080) / 5120 + 1;
  // Starts far above any real time, so the first iteration's values replace it through std::min.
  double bestPath = 1e30, bestPredictions = 1e30;
  long long pathAllocations = 0, predictionAllocations = 0;
  for (auto _ : state) {
    // Read before the run so that the earlier warm-up steps do not enter the differences taken
    // below.
    const std::int64_t decoderBefore = decoder.calls();
    const std::int64_t jointBefore = joint.calls();
    const double path = run(f.audio.size(), &pathAllocations);
    const auto tokens = static_cast<std::int64_t>(eou.tokenTimestampsMs().size());
    const std::int64_t decoderSteps = decoder.callsSince(decoderBefore);
    const std::int64_t jointSteps = joint.callsSince(jointBefore);
    // Repeats as many predictions as the run needed, to be set against its total. For a full hour
    // chunks is 11249: (57,600,000 - 10,080) / 5120 gives 11248 in integer division, plus 1.
    const double predictions =
        replayPredictions(encoder, chunks, decoder, decoderSteps, joint, jointSteps, predictionAllocations);
    // The two minima are kept independently, so with more than one iteration they could come from
    // different ones.
    bestPath = std::min(bestPath, path);
    bestPredictions = std::min(bestPredictions, predictions);
    // Hands the library the CPU seconds of the run, which leaves the replay out of the reported
    // time. UseManualTime at the registration is what makes this value count.
    state.SetIterationTime(path);
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["steps"] = static_cast<double>(jointSteps);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  reportOutsidePredictions(state, bestPath, bestPredictions, kSeconds);
  // Both allocation totals are those of the last iteration, unlike the times, which are the best
  // seen.
  state.counters["allocs_per_chunk_beyond_predictions"] =
      static_cast<double>(pathAllocations - predictionAllocations) / static_cast<double>(chunks);
}
// One iteration already streams the whole audio, and fixing the count stops the library from
// repeating it to reach a minimum time.
BENCHMARK(BM_EouOneHour)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
