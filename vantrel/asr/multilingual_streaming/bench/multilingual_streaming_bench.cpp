// One hour (or VANTREL_BENCH_MINUTES minutes) of 16 kHz audio streamed in 100 ms buffers
// through the multilingual Nemotron recogniser (1120 ms chunks) on the bare decoder and joint
// path, with stand-ins of the real shapes: encoder "mel" [1, 128, 121], caches
// [1, 24, 56, 1024], [1, 24, 1024, 8] and [1], output [1, 1024, 14]; a two-layer LSTM state of
// 640; a joint 1024 + 640 -> 13088 with the blank 13087, which gives a token on one step in
// eight. Reports the process CPU time outside the model predictions (the same predictions
// replayed alone, slice by slice) and the heap allocations per chunk beyond those the
// predictions make themselves, counted over the slices after the first.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/bench/bench_support.h"
#include "vantrel/asr/multilingual_streaming/streaming_nemotron_multilingual_asr_manager.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;
using platform::ml::testing::TinyModelBuilder;
using namespace vantrel;
using namespace vantrel::bench;

constexpr int kVocabulary = 13088;  // 13087 tokens and the blank

struct Fixture {
  fs::path dir;
  std::size_t seconds = audioSeconds(3600);
  std::vector<float> audio;
  Fixture() {
    char pattern[] = "/tmp/vantrel-multilingual-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::mt19937 generator(11);
    {
      TinyModelBuilder builder("Encoder");
      builder.buffer("w", {128, 1024}, randomValues(128 * 1024, 0.05f, generator));
      builder.buffer("calls", {1}, {0.0f});
      builder.define(R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor,
            cache_len: Tensor, prompt_id: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    h = torch.tanh(torch.mm(mel[0].t(), self.w))
    encoded = h[9:121].reshape(14, 8, 1024).mean(1).t().reshape(1, 1024, 14)
    return {"encoded": encoded, "cache_channel_out": cache_channel * 0.5, "cache_time_out": cache_time * 0.5,
            "cache_len_out": cache_len + 1, "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("mel", {1, 128, 121}),
           TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("cache_channel", {1, 24, 56, 1024}),
           TinyModelBuilder::array("cache_time", {1, 24, 1024, 8}),
           TinyModelBuilder::array("cache_len", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("prompt_id", {1}, MLMultiArrayDataType::int32)},
          {TinyModelBuilder::array("encoded", {1, 1024, 14}),
           TinyModelBuilder::array("cache_channel_out", {1, 24, 56, 1024}),
           TinyModelBuilder::array("cache_time_out", {1, 24, 1024, 8}),
           TinyModelBuilder::array("cache_len_out", {1}, MLMultiArrayDataType::int32)}));
      builder.save(dir / "encoder.mlmodelc");
    }
    saveDecoderStandIn(dir / "decoder.mlmodelc", kVocabulary, "token", "token_length", "decoder_out", generator);
    {
      TinyModelBuilder builder("Joint");
      builder.buffer("w_enc", {1024, 640}, randomValues(1024 * 640, 0.03f, generator));
      builder.buffer("w_dec", {640, 640}, randomValues(640 * 640, 0.03f, generator));
      builder.buffer("w_out", {640, kVocabulary}, randomValues(640 * kVocabulary, 0.05f, generator));
      builder.buffer("b_out", {1, kVocabulary}, std::vector<float>(kVocabulary, 0.0f));
      builder.buffer("calls", {1}, {0.0f});
      // Among 13088 scores a fixed lead of the blank is beaten on nearly every step, so the
      // blank is set to win outright but on one step in eight, which gives a token, as in speech.
      builder.define(R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    z = torch.mm(torch.relu(torch.mm(encoder.reshape(1, 1024), self.w_enc) +
                            torch.mm(decoder.reshape(1, 640), self.w_dec)), self.w_out) + self.b_out
    if int(self.calls[0]) % 8 != 0:
        z[0, )" + std::to_string(kVocabulary - 1) + R"(] = 1.0e9
    return {"logits": z.reshape(1, 1, 1, )" + std::to_string(kVocabulary) + R"(), "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("encoder", {1, 1024, 1}), TinyModelBuilder::array("decoder", {1, 640, 1})},
          {TinyModelBuilder::array("logits", {1, 1, 1, kVocabulary})}));
      builder.save(dir / "joint.mlmodelc");
    }
    audio = randomValues(16000 * seconds, 0.1f, generator);
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

void BM_MultilingualStream(benchmark::State& state) {
  static Fixture fixture;
  auto& f = fixture;
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  const StandIn encoder{*MLModel::load(f.dir / "encoder.mlmodelc", configuration),
                        MLDictionaryFeatureProvider({{"mel", zeroFeature({1, 128, 121})},
                                                     {"mel_length", zeroFeature({1}, MLMultiArrayDataType::int32)},
                                                     {"cache_channel", zeroFeature({1, 24, 56, 1024})},
                                                     {"cache_time", zeroFeature({1, 24, 1024, 8})},
                                                     {"cache_len", zeroFeature({1}, MLMultiArrayDataType::int32)},
                                                     {"prompt_id", zeroFeature({1}, MLMultiArrayDataType::int32)}})};
  const StandIn decoder =
      decoderStandIn(*MLModel::load(f.dir / "decoder.mlmodelc", configuration),
                     "token", "token_length");
  const StandIn joint =
      jointStandIn(*MLModel::load(f.dir / "joint.mlmodelc", configuration),
                   "encoder", "decoder");

  std::string vocabulary = "{";
  for (int id = 0; id < kVocabulary - 1; ++id) {
    vocabulary += (id ? ", \"" : "\"") + std::to_string(id) + "\": \"\\u2581t" + std::to_string(id) + "\"";
  }
  auto base = Tokenizer::fromJsonText(vocabulary + "}");
  if (!base) std::abort();
  NemotronMultilingualModelSet set;
  set.encoder = encoder.model;
  set.decoder = decoder.model;
  set.joint = joint.model;
  set.melExtractor = NemotronMelExtractor::make(128);
  set.tokenizer = std::make_shared<NemotronMultilingualTokenizer>(*base, std::set<std::int64_t>{});
  StreamingNemotronMultilingualAsrManager recogniser(configuration);
  recogniser.setVoiceGate({});
  if (!recogniser.attachModels(set)) std::abort();
  // A caller that reads the transcript, as a live view does.
  std::size_t reported = 0;
  recogniser.setPartialCallback([&](const std::string& text) { reported += text.size() > 0; });

  // The run goes in slices of 30 s of audio, each followed by the replay of its own
  // predictions, so that a machine whose load changes over the run weighs on both sides alike.
  constexpr std::size_t kSlice = 16000 * 30;
  struct Totals {
    double path = 0, predictions = 0;
    long long pathAllocations = 0, predictionAllocations = 0;
    std::int64_t chunks = 0, decoderSteps = 0, jointSteps = 0, countedChunks = 0;
  };
  // Runs `samples` of the audio; allocations are counted over the slices after the first.
  auto run = [&](std::size_t samples, bool replay) {
    Totals totals;
    recogniser.reset();
    for (std::size_t from = 0; from < samples; from += kSlice) {
      const std::size_t to = std::min(samples, from + kSlice);
      const std::int64_t encoderBefore = encoder.calls();
      const std::int64_t decoderBefore = decoder.calls();
      const std::int64_t jointBefore = joint.calls();
      const long long allocationsBefore = gAllocations.load();
      const double start = processSeconds();
      for (std::size_t at = from; at < to; at += 1600) {
        if (!recogniser.processBufferedAudio(std::span<const float>(f.audio.data() + at, std::min(to, at + 1600) - at))) {
          std::abort();
        }
      }
      const double path = processSeconds() - start;
      const long long pathAllocations = gAllocations.load() - allocationsBefore;
      const std::int64_t chunks = encoder.callsSince(encoderBefore);
      const std::int64_t decoderSteps = decoder.callsSince(decoderBefore);
      const std::int64_t jointSteps = joint.callsSince(jointBefore);
      totals.path += path;
      totals.chunks += chunks;
      totals.decoderSteps += decoderSteps;
      totals.jointSteps += jointSteps;
      if (!replay) continue;
      long long predictionAllocations = 0;
      totals.predictions +=
          replayPredictions(encoder, chunks, decoder, decoderSteps, joint, jointSteps, predictionAllocations);
      if (from == 0) continue;
      totals.pathAllocations += pathAllocations;
      totals.predictionAllocations += predictionAllocations;
      totals.countedChunks += chunks;
    }
    return totals;
  };
  run(16000 * 20, false);  // TorchScript settles over its first runs

  Totals best;
  best.path = best.predictions = 1e30;
  for (auto _ : state) {
    const Totals totals = run(f.audio.size(), true);
    best.chunks = totals.chunks;
    best.decoderSteps = totals.decoderSteps;
    best.jointSteps = totals.jointSteps;
    best.countedChunks = totals.countedChunks;
    best.pathAllocations = totals.pathAllocations;
    best.predictionAllocations = totals.predictionAllocations;
    best.path = std::min(best.path, totals.path);
    best.predictions = std::min(best.predictions, totals.predictions);
    state.SetIterationTime(totals.path);
  }
  state.counters["audio_s"] = static_cast<double>(f.seconds);
  state.counters["chunks"] = static_cast<double>(best.chunks);
  state.counters["decoder_steps"] = static_cast<double>(best.decoderSteps);
  state.counters["joint_steps"] = static_cast<double>(best.jointSteps);
  state.counters["tokens"] = static_cast<double>(recogniser.getTokenTimings().size());
  reportOutsidePredictions(state, best.path, best.predictions, f.seconds);
  state.counters["allocs_per_chunk_beyond_predictions"] =
      best.countedChunks > 0 ? static_cast<double>(best.pathAllocations - best.predictionAllocations) /
                                   static_cast<double>(best.countedChunks)
                             : 0.0;
}
BENCHMARK(BM_MultilingualStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
