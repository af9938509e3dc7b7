#pragma once

// Helpers of the speech package's benchmarks: a count of heap allocations, the process's CPU
// time, reproducible random values, and for the streaming recognisers the length of a run, its
// loop over 100 ms buffers, the replay of its predictions alone and a decoder stand-in. A binary
// that includes it links vantrel_bench_support, which replaces its global operator new and
// delete to count the allocations.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"

namespace vantrel::bench {

// Every operator new of the binary since it started.
extern std::atomic<long long> gAllocations;

// CPU time of the whole process (every thread), in seconds.
inline double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// CPU time of the calling thread, in seconds.
inline double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Seconds of audio a streaming benchmark runs: VANTREL_BENCH_MINUTES whole minutes when it is
// set to a positive number, else `fallback`.
inline std::size_t audioSeconds(std::size_t fallback) {
  if (const char* text = std::getenv("VANTREL_BENCH_MINUTES")) {
    char* end = nullptr;
    const long minutes = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && minutes > 0) return static_cast<std::size_t>(minutes) * 60;
  }
  return fallback;
}

inline std::vector<float> randomValues(std::size_t n, float scale, std::mt19937& generator) {
  std::normal_distribution<float> normal(0.0f, scale);
  std::vector<float> values(n);
  for (auto& v : values) v = normal(generator);
  return values;
}

// ---- Streaming recognisers over stand-ins.

// A zero-filled input of `shape`.
inline platform::ml::MLFeatureValue zeroFeature(
    std::vector<std::int64_t> shape,
    platform::ml::MLMultiArrayDataType type = platform::ml::MLMultiArrayDataType::float32) {
  auto array = platform::ml::MLMultiArray::make(std::move(shape), type);
  if (!array) std::abort();
  return platform::ml::MLFeatureValue(*array);
}

// A stand-in over inputs of its shapes. A stand-in that counts its predictions in a "calls"
// buffer gives the count so far through one prediction more.
struct StandIn {
  std::shared_ptr<platform::ml::MLModel> model;
  platform::ml::MLDictionaryFeatureProvider input;

  std::int64_t calls() const {
    auto result = model->prediction(input);
    if (!result) std::abort();
    return static_cast<std::int64_t>((*result)->featureValue("calls")->multiArrayValue()->value(0));
  }
  // Predictions made between two counts, less the one that read the first.
  std::int64_t callsSince(std::int64_t before) const { return calls() - before - 1; }
};

// A decoder over zero inputs: `token` [1, 1] and `tokenLength` [1] Int32, "h_in" and "c_in"
// [layers, 1, 640].
inline StandIn decoderStandIn(std::shared_ptr<platform::ml::MLModel> model, const std::string& token,
                              const std::string& tokenLength, std::int64_t layers = 2) {
  using platform::ml::MLMultiArrayDataType;
  return {std::move(model), platform::ml::MLDictionaryFeatureProvider(
                                {{token, zeroFeature({1, 1}, MLMultiArrayDataType::int32)},
                                 {tokenLength, zeroFeature({1}, MLMultiArrayDataType::int32)},
                                 {"h_in", zeroFeature({layers, 1, 640})},
                                 {"c_in", zeroFeature({layers, 1, 640})}})};
}

// A single-step joint over zero inputs: `encoder` [1, hidden, 1] and `decoder` [1, 640, 1].
inline StandIn jointStandIn(std::shared_ptr<platform::ml::MLModel> model, const std::string& encoder,
                            const std::string& decoder, std::int64_t hidden = 1024) {
  return {std::move(model), platform::ml::MLDictionaryFeatureProvider(
                                {{encoder, zeroFeature({1, hidden, 1})}, {decoder, zeroFeature({1, 640, 1})}})};
}

// The predictions of a streamed run alone: the encoder's for every chunk, then the decoder's
// and the joint's interleaved as in a decode. Process CPU seconds; `allocations` gets the heap
// allocations they made.
inline double replayPredictions(const StandIn& encoder, std::int64_t chunks, const StandIn& decoder,
                                std::int64_t decoderSteps, const StandIn& joint, std::int64_t jointSteps,
                                long long& allocations) {
  const long long before = gAllocations.load();
  const double start = processSeconds();
  for (std::int64_t i = 0; i < chunks; ++i) benchmark::DoNotOptimize(encoder.model->prediction(encoder.input));
  for (std::int64_t i = 0; i < std::max(decoderSteps, jointSteps); ++i) {
    if (i < decoderSteps) benchmark::DoNotOptimize(decoder.model->prediction(decoder.input));
    if (i < jointSteps) benchmark::DoNotOptimize(joint.model->prediction(joint.input));
  }
  const double seconds = processSeconds() - start;
  allocations = gAllocations.load() - before;
  return seconds;
}

// Hands the first `samples` of `audio` to `feed` in 100 ms buffers of 16 kHz audio, with the
// position of each buffer.
template <class Feed>
void streamInBuffers(const std::vector<float>& audio, std::size_t samples, Feed&& feed) {
  const std::size_t step = 1600;
  for (std::size_t at = 0; at < samples; at += step) {
    feed(std::span<const float>(audio.data() + at, std::min(samples, at + step) - at), at);
  }
}

// The real-time factor in CPU time and the work outside the predictions, from the least of
// each over the iterations, so that a busy machine inflates neither side.
inline void reportOutsidePredictions(benchmark::State& state, double bestPath, double bestPredictions,
                                     std::size_t seconds) {
  state.counters["rtf_cpu"] = bestPath / static_cast<double>(seconds);
  state.counters["outside_pct_of_predictions"] = 100.0 * (bestPath - bestPredictions) / bestPredictions;
}

// A two-layer LSTM decoder of width 640 over `vocabulary` tokens whose upper layer runs (the
// lower one's state passes through), counting its predictions: inputs `token` [1, 1] and
// `tokenLength` [1] Int32, "h_in" and "c_in" [2, 1, 640]; outputs `output` [1, 640, 1], "h_out"
// and "c_out".
inline void saveDecoderStandIn(const std::filesystem::path& path, std::int64_t vocabulary, const std::string& token,
                               const std::string& tokenLength, const std::string& output, std::mt19937& generator) {
  using platform::ml::MLMultiArrayDataType;
  using platform::ml::testing::TinyModelBuilder;
  TinyModelBuilder builder("Decoder");
  builder.buffer("embed", {vocabulary, 640}, randomValues(static_cast<std::size_t>(vocabulary) * 640, 0.3f, generator));
  builder.buffer("w_ih", {640, 2560}, randomValues(640 * 2560, 0.03f, generator));
  builder.buffer("w_hh", {640, 2560}, randomValues(640 * 2560, 0.03f, generator));
  builder.buffer("calls", {1}, {0.0f});
  builder.define("\ndef forward(self, " + token + ": Tensor, " + tokenLength + R"(: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    x = self.embed[)" + token + R"(.reshape(1).long()]
    gates = torch.mm(x, self.w_ih) + torch.mm(h_in[1], self.w_hh)
    i, f, g, o = gates.chunk(4, 1)
    c = torch.sigmoid(f) * c_in[1] + torch.sigmoid(i) * torch.tanh(g)
    h = torch.sigmoid(o) * torch.tanh(c)
    return {")" + output + R"(": h.reshape(1, 640, 1), "h_out": torch.stack([h_in[0], h]), "c_out": torch.stack([c_in[0], c]),
            "calls": self.calls * 1.0}
)");
  builder.description(TinyModelBuilder::single(
      {TinyModelBuilder::array(token, {1, 1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array(tokenLength, {1}, MLMultiArrayDataType::int32),
       TinyModelBuilder::array("h_in", {2, 1, 640}), TinyModelBuilder::array("c_in", {2, 1, 640})},
      {TinyModelBuilder::array(output, {1, 640, 1}), TinyModelBuilder::array("h_out", {2, 1, 640}),
       TinyModelBuilder::array("c_out", {2, 1, 640})}));
  builder.save(path);
}

}  // namespace vantrel::bench
