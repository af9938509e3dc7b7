// One hour (or VANTREL_BENCH_MINUTES minutes) of 16 kHz audio streamed in 100 ms buffers through the multilingual Nemotron
// recogniser (1120 ms chunks) on the bare decoder and joint path, with stand-ins of the real
// shapes: encoder "mel" [1, 128, 121], caches [1, 24, 56, 1024], [1, 24, 1024, 8] and [1],
// output [1, 1024, 14]; a two-layer LSTM state of 640; a joint 1024 + 640 -> 13088 with the
// blank 13087. Reports the process CPU time outside the model predictions (the same
// predictions replayed alone) and the heap allocations per chunk beyond those the predictions
// make themselves, counted over the chunks after the first.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/bench/bench_support.h"
#include "vantrel/asr/multilingual_streaming/streaming_nemotron_multilingual_asr_manager.h"
#include "vantrel/asr/streaming/encoder_cache.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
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
    {
      TinyModelBuilder builder("Decoder");
      builder.buffer("embed", {kVocabulary, 640}, randomValues(kVocabulary * 640, 0.3f, generator));
      builder.buffer("w_ih", {640, 2560}, randomValues(640 * 2560, 0.03f, generator));
      builder.buffer("w_hh", {640, 2560}, randomValues(640 * 2560, 0.03f, generator));
      builder.buffer("calls", {1}, {0.0f});
      builder.define(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    x = self.embed[token.reshape(1).long()]
    gates = torch.mm(x, self.w_ih) + torch.mm(h_in[1], self.w_hh)
    i, f, g, o = gates.chunk(4, 1)
    c = torch.sigmoid(f) * c_in[1] + torch.sigmoid(i) * torch.tanh(g)
    h = torch.sigmoid(o) * torch.tanh(c)
    return {"decoder_out": h.reshape(1, 640, 1), "h_out": torch.stack([h_in[0], h]), "c_out": torch.stack([c_in[0], c]),
            "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("token", {1, 1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("token_length", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("h_in", {2, 1, 640}), TinyModelBuilder::array("c_in", {2, 1, 640})},
          {TinyModelBuilder::array("decoder_out", {1, 640, 1}), TinyModelBuilder::array("h_out", {2, 1, 640}),
           TinyModelBuilder::array("c_out", {2, 1, 640})}));
      builder.save(dir / "decoder.mlmodelc");
    }
    {
      TinyModelBuilder builder("Joint");
      builder.buffer("w_enc", {1024, 640}, randomValues(1024 * 640, 0.03f, generator));
      builder.buffer("w_dec", {640, 640}, randomValues(640 * 640, 0.03f, generator));
      builder.buffer("w_out", {640, kVocabulary}, randomValues(640 * kVocabulary, 0.05f, generator));
      std::vector<float> bias(kVocabulary, 0.0f);
      bias[kVocabulary - 1] = 3.0f;  // blank wins on most steps, as in speech
      builder.buffer("b_out", {1, kVocabulary}, bias);
      builder.buffer("calls", {1}, {0.0f});
      builder.define(R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    z = torch.mm(torch.relu(torch.mm(encoder.reshape(1, 1024), self.w_enc) +
                            torch.mm(decoder.reshape(1, 640), self.w_dec)), self.w_out) + self.b_out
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
  static Fixture* fixture = new Fixture();
  auto& f = *fixture;
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  auto encoder = *MLModel::load(f.dir / "encoder.mlmodelc", configuration);
  auto decoder = *MLModel::load(f.dir / "decoder.mlmodelc", configuration);
  auto joint = *MLModel::load(f.dir / "joint.mlmodelc", configuration);

  std::string vocabulary = "{";
  for (int id = 0; id < kVocabulary - 1; ++id) {
    vocabulary += (id ? ", \"" : "\"") + std::to_string(id) + "\": \"\\u2581t" + std::to_string(id) + "\"";
  }
  auto base = Tokenizer::fromJsonText(vocabulary + "}");
  if (!base) std::abort();
  NemotronMultilingualModelSet set;
  set.encoder = encoder;
  set.decoder = decoder;
  set.joint = joint;
  set.melExtractor = NemotronMelExtractor::make(128);
  set.tokenizer = std::make_shared<NemotronMultilingualTokenizer>(*base, std::set<std::int64_t>{});
  StreamingNemotronMultilingualAsrManager recogniser(configuration);
  recogniser.setVoiceGate({});
  if (!recogniser.attachModels(set)) std::abort();
  // A caller that reads the transcript, as a live view does.
  std::size_t reported = 0;
  recogniser.setPartialCallback([&](const std::string& text) { reported += text.size() > 0; });

  const std::size_t step = 1600;
  const std::size_t chunk = static_cast<std::size_t>(recogniser.chunkSamples());
  // Runs `samples` of the audio; allocations are counted from the end of the first chunk on.
  auto run = [&](std::size_t samples, long long* allocations) {
    recogniser.reset();
    long long before = 0;
    bool counting = false;
    const double start = processSeconds();
    for (std::size_t at = 0; at < samples; at += step) {
      if (!counting && at >= chunk) {
        before = gAllocations.load();
        counting = true;
      }
      const std::size_t n = std::min(samples, at + step) - at;
      if (!recogniser.processBufferedAudio(std::span<const float>(f.audio.data() + at, n))) std::abort();
    }
    if (allocations) *allocations = gAllocations.load() - before;
    return processSeconds() - start;
  };
  run(16000 * 20, nullptr);  // TorchScript settles over its first runs

  auto zeros = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return MLFeatureValue(*EncoderCacheManager::makeZeroArray(shape, type));
  };
  MLDictionaryFeatureProvider encoderInput({{"mel", zeros({1, 128, 121})},
                                            {"mel_length", zeros({1}, MLMultiArrayDataType::int32)},
                                            {"cache_channel", zeros({1, 24, 56, 1024})},
                                            {"cache_time", zeros({1, 24, 1024, 8})},
                                            {"cache_len", zeros({1}, MLMultiArrayDataType::int32)},
                                            {"prompt_id", zeros({1}, MLMultiArrayDataType::int32)}});
  MLDictionaryFeatureProvider decoderInput({{"token", zeros({1, 1}, MLMultiArrayDataType::int32)},
                                            {"token_length", zeros({1}, MLMultiArrayDataType::int32)},
                                            {"h_in", zeros({2, 1, 640})},
                                            {"c_in", zeros({2, 1, 640})}});
  MLDictionaryFeatureProvider jointInput({{"encoder", zeros({1, 1024, 1})}, {"decoder", zeros({1, 640, 1})}});
  // Each counter is read through one prediction of its own.
  auto calls = [](const MLModel& model, const MLDictionaryFeatureProvider& input) {
    return static_cast<std::int64_t>((*model.prediction(input))->featureValue("calls")->multiArrayValue()->value(0));
  };
  double bestPath = 1e30, bestPredictions = 1e30;
  long long pathAllocations = 0, predictionAllocations = 0;
  std::int64_t chunks = 0, decoderSteps = 0, jointSteps = 0;
  for (auto _ : state) {
    const std::int64_t encoderBefore = calls(*encoder, encoderInput);
    const std::int64_t decoderBefore = calls(*decoder, decoderInput);
    const std::int64_t jointBefore = calls(*joint, jointInput);
    const double path = run(f.audio.size(), &pathAllocations);
    chunks = calls(*encoder, encoderInput) - encoderBefore - 1;
    decoderSteps = calls(*decoder, decoderInput) - decoderBefore - 1;
    jointSteps = calls(*joint, jointInput) - jointBefore - 1;
    // The same predictions alone; allocations over all but one chunk's share, as in the path.
    const long long before = gAllocations.load();
    const double start = processSeconds();
    for (std::int64_t i = 0; i < chunks; ++i) benchmark::DoNotOptimize(encoder->prediction(encoderInput));
    for (std::int64_t i = 0; i < std::max(decoderSteps, jointSteps); ++i) {
      if (i < decoderSteps) benchmark::DoNotOptimize(decoder->prediction(decoderInput));
      if (i < jointSteps) benchmark::DoNotOptimize(joint->prediction(jointInput));
    }
    const double predictions = processSeconds() - start;
    predictionAllocations = (gAllocations.load() - before) * (chunks - 1) / chunks;
    bestPath = std::min(bestPath, path);
    bestPredictions = std::min(bestPredictions, predictions);
    state.SetIterationTime(path);
  }
  state.counters["audio_s"] = static_cast<double>(f.seconds);
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["decoder_steps"] = static_cast<double>(decoderSteps);
  state.counters["joint_steps"] = static_cast<double>(jointSteps);
  state.counters["tokens"] = static_cast<double>(recogniser.getTokenTimings().size());
  state.counters["rtf_cpu"] = bestPath / static_cast<double>(f.seconds);
  state.counters["outside_pct_of_predictions"] = 100.0 * (bestPath - bestPredictions) / bestPredictions;
  state.counters["allocs_per_chunk_beyond_predictions"] =
      static_cast<double>(pathAllocations - predictionAllocations) / static_cast<double>(chunks - 1);
}
BENCHMARK(BM_MultilingualStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
