// The anchor of the Whisper engine's figures: the same model run bare through plain libtorch (its
// own operators and BLAS threading, no engine of ours), on the same windows and weights:
// BM_TorchEncoderWindow against BM_WhisperEncoderWindow and BM_TorchDecoderToken against
// BM_WhisperDecoderToken. VANTREL_WHISPER_SET names the set's folder; the argument is the
// thread count.
#include <benchmark/benchmark.h>
#include <ATen/Parallel.h>
#include <torch/torch.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "vantrel/asr/whisper/whisper_config.h"
#include "vantrel/asr/whisper/whisper_features.h"
#include "vantrel/shared/safetensors_file.h"

namespace {

using torch::Tensor;

// The weights under their checkpoint names, with the few layer operations both passes are built
// from. Tensors carry no batch dimension: a row is one frame or one token.
struct Bare {
  vantrel::WhisperConfig config;
  std::map<std::string, Tensor> w;

  // A missing name throws here instead of adding an empty tensor to the map.
  const Tensor& operator[](const std::string& name) const { return w.at(name); }

  // The key projections are called with bias false, so no bias weight is looked up for them; a
  // lookup of an absent name would throw.
  Tensor linear(const Tensor& x, const std::string& prefix, bool bias = true) const {
    return bias ? torch::linear(x, w.at(prefix + ".weight"), w.at(prefix + ".bias"))
                : torch::linear(x, w.at(prefix + ".weight"));
  }
  // Normalises over the last dimension, so each row is treated on its own.
  Tensor norm(const Tensor& x, const std::string& prefix) const {
    return torch::layer_norm(x, {config.modelWidth}, w.at(prefix + ".weight"), w.at(prefix + ".bias"));
  }
  // q: [T, d], k, v: [S, d]; heads split the width.
  Tensor attend(const Tensor& q, const Tensor& k, const Tensor& v, int heads, bool causal) const {
    const auto d = q.size(1), width = d / heads;
    // Turns [T, d] into [heads, T, width], so that one batched product handles all heads. With d =
    // 384 and 6 heads, each head is 64 wide.
    auto split = [&](const Tensor& t) { return t.view({t.size(0), heads, width}).transpose(0, 1); };
    // Scaling the queries before the product gives the same scores as dividing the product by the
    // root of the width, on a smaller tensor when there are many keys.
    auto scores = torch::matmul(split(q) * (1.0 / std::sqrt(double(width))), split(k).transpose(1, 2));
    // A single query row is the newest token and may see all the keys, so it needs no mask.
    if (causal && q.size(0) > 1) {
      // The keys may start with cached rows that each query may see. With 3 queries and 5 keys the
      // offset is 2, and triu(3) hides keys 3 and 4 from the first query, key 4 from the second
      // and none from the third.
      const auto offset = k.size(0) - q.size(0);
      auto mask = torch::ones({q.size(0), k.size(0)}, torch::kBool).triu(offset + 1);
      scores = scores.masked_fill(mask, -std::numeric_limits<float>::infinity());
    }
    // After the transpose the heads are no longer contiguous in memory, so reshape is used where
    // view would fail.
    return torch::matmul(torch::softmax(scores, -1), split(v)).transpose(0, 1).reshape({q.size(0), d});
  }
};

// Loads the set on the first call and shares it between the benchmarks. Both reach it before their
// timed loops, so loading is not measured.
const Bare& bare() {
  static const Bare model = [] {
    const char* folder = std::getenv("VANTREL_WHISPER_SET");
    if (folder == nullptr) {
      std::fprintf(stderr, "Set VANTREL_WHISPER_SET to a Whisper set's folder.\n");
      std::exit(2);
    }
    Bare bare;
    bare.config = *vantrel::WhisperConfig::read(folder);
    auto file = vantrel::SafetensorsFile::open(std::string(folder) + "/model.safetensors");
    for (const auto& [name, tensor] : file->tensors()) {
      auto values = vantrel::SafetensorsFile::floats(tensor);
      // from_blob only borrows the memory of values, which ends with this iteration; clone gives
      // the map its own copy.
      bare.w[name] = torch::from_blob(values.data(), tensor.shape, torch::kFloat32).clone();
    }
    return bare;
  }();
  return model;
}

// Runs one window of [mel bins, frames] to [positions, width].
Tensor encode(const Tensor& features) {
  const auto& m = bare();
  auto x = torch::gelu(
      torch::conv1d(features.unsqueeze(0), m["model.encoder.conv1.weight"], m["model.encoder.conv1.bias"], 1, 1));
  // Stride 2 halves the frames: a window of 3000 becomes 1500 positions. The sum with the position
  // table below needs that count to match its rows, so the input has to be a full window.
  x = torch::gelu(torch::conv1d(x, m["model.encoder.conv2.weight"], m["model.encoder.conv2.bias"], 2, 1));
  x = x.squeeze(0).transpose(0, 1) + m["model.encoder.embed_positions.weight"];
  for (int i = 0; i < m.config.encoderLayers; ++i) {
    const std::string p = "model.encoder.layers." + std::to_string(i);
    // The norm comes before each sublayer and the result is added to the unnormalised x, which is
    // why a last norm follows the loop.
    auto h = m.norm(x, p + ".self_attn_layer_norm");
    x = x + m.linear(m.attend(m.linear(h, p + ".self_attn.q_proj"), m.linear(h, p + ".self_attn.k_proj", false),
                              m.linear(h, p + ".self_attn.v_proj"), m.config.encoderHeads, false),
                     p + ".self_attn.out_proj");
    h = m.norm(x, p + ".final_layer_norm");
    x = x + m.linear(torch::gelu(m.linear(h, p + ".fc1")), p + ".fc2");
  }
  return m.norm(x, "model.encoder.layer_norm");
}

// The fixed seed gives the same 480,000 samples, 30 s at 16 kHz, on each call, so runs are
// measured on equal input.
Tensor features() {
  vantrel::WhisperFeatures extractor(bare().config);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> samples(16000 * 30);
  for (auto& sample : samples) sample = noise(random);
  auto values = extractor.compute(samples);
  // The clone is needed because values is destroyed on return.
  return torch::from_blob(values.data(), {bare().config.melBins, bare().config.windowFrames()}, torch::kFloat32).clone();
}

void BM_TorchEncoderWindow(benchmark::State& state) {
  // The thread count is a setting of libtorch, not of this benchmark, and would carry over from
  // the previous run if it were not set here.
  at::set_num_threads(int(state.range(0)));
  torch::NoGradGuard noGrad;
  const auto input = features();
  for (auto _ : state) {
    auto out = encode(input);
    benchmark::DoNotOptimize(out.data_ptr());
  }
}

// One token step at about the 40th token, with the cross-attention's keys and values computed
// once per window and the self-attention's cached, as a decoder with a cache runs.
void BM_TorchDecoderToken(benchmark::State& state) {
  at::set_num_threads(int(state.range(0)));
  torch::NoGradGuard noGrad;
  const auto& m = bare();
  const auto audio = encode(features());
  const int layers = m.config.decoderLayers;
  std::vector<Tensor> crossK, crossV, selfK, selfV;
  for (int i = 0; i < layers; ++i) {
    const std::string p = "model.decoder.layers." + std::to_string(i) + ".encoder_attn";
    // These depend only on the audio, so they stay outside the timed loop.
    crossK.push_back(m.linear(audio, p + ".k_proj", false));
    crossV.push_back(m.linear(audio, p + ".v_proj"));
    // Forty cached rows per layer. Random numbers will do, because the amount of work follows from
    // the shapes.
    selfK.push_back(torch::randn({40, m.config.modelWidth}));
    selfV.push_back(torch::randn({40, m.config.modelWidth}));
  }
  for (auto _ : state) {
    // Position 40 is the first after the cached rows 0 to 39. The unsqueeze makes the single token
    // a [1, width] row, as attend expects.
    auto x = (m["model.decoder.embed_tokens.weight"][1000] + m["model.decoder.embed_positions.weight"][40]).unsqueeze(0);
    for (int i = 0; i < layers; ++i) {
      const std::string p = "model.decoder.layers." + std::to_string(i);
      auto h = m.norm(x, p + ".self_attn_layer_norm");
      // Gives 41 keys. The longer tensors are not stored back, so each iteration measures the same
      // step and the cache does not grow.
      auto k = torch::cat({selfK[std::size_t(i)], m.linear(h, p + ".self_attn.k_proj", false)});
      auto v = torch::cat({selfV[std::size_t(i)], m.linear(h, p + ".self_attn.v_proj")});
      x = x + m.linear(m.attend(m.linear(h, p + ".self_attn.q_proj"), k, v, m.config.decoderHeads, true),
                       p + ".self_attn.out_proj");
      h = m.norm(x, p + ".encoder_attn_layer_norm");
      x = x + m.linear(m.attend(m.linear(h, p + ".encoder_attn.q_proj"), crossK[std::size_t(i)],
                                crossV[std::size_t(i)], m.config.decoderHeads, false),
                       p + ".encoder_attn.out_proj");
      h = m.norm(x, p + ".final_layer_norm");
      x = x + m.linear(torch::gelu(m.linear(h, p + ".fc1")), p + ".fc2");
    }
    // The output layer reuses the token embedding table as its weight and has no bias.
    auto logits = torch::linear(m.norm(x, "model.decoder.layer_norm"), m["model.decoder.embed_tokens.weight"]);
    // Reading the index out as a number makes the choice of the token part of the step.
    benchmark::DoNotOptimize(logits.argmax().item<long>());
  }
}

}  // namespace

// Wall time is used because the work is spread over worker threads, whose time the main thread's
// CPU clock does not count.
BENCHMARK(BM_TorchEncoderWindow)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TorchDecoderToken)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
