// The multilingual recogniser's blank-window skipping and next-chunk preparation, over
// stand-ins of the real shapes: encoder output [1, 1024, 14] with its projection [1, 14, 640],
// a two-layer LSTM of 640, a joint 1024 + 640 -> 13088 (blank 13087) and its batched form over
// windows of 8 projected frames. Speech is marked by the encoder in channel 0 of a frame (and
// column 0 of its projection); the joints let blank lose only there.
//
// BM_SpeculativeMostlySilent: 60 s of audio with speech in one second of ten; joint calls
// (per-frame and batched) per second of audio with the blank-window path off and on, and
// whether both give the same tokens.
// BM_PreparedNextChunk: wall time per chunk with the next chunk's features and encoder run
// while a chunk decodes, and without; the encoder is made to cost about as much as a chunk's
// decoding. Needs two cores (taskset -c 6,7, VANTREL_ML_THREADS=1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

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

// The blank is the last id, 13087. The decoder's embedding has a row for each of the 13088 ids,
// the blank included.
constexpr int kVocabulary = 13088;
// The streaming loops below take whole blocks with no check for a short last one, so the sample
// count has to divide by both block sizes: 960000 samples make 600 blocks of 1600 or 6 blocks of
// 160000.
constexpr std::size_t kSeconds = 60;

struct Models {
  fs::path dir;
  std::shared_ptr<MLModel> encoder, decoder, joint, batched;
  std::vector<float> audio;

  // `encoderRounds` extra 1024 x 1024 layers make the encoder as slow as needed.
  explicit Models(int encoderRounds) {
    char pattern[] = "/tmp/vantrel-multilingual-decode-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::mt19937 generator(7);
    // One matrix serves both the encoder's own projection and the per-frame joint's. That keeps
    // the projected frames seen by the batched joint equal to what the per-frame joint works out
    // for itself.
    auto wEnc = randomValues(1024 * 640, 0.03f, generator);
    // The speech mark and the frame parity (rows 0, 1 in; columns 0, 1 out) stay apart from
    // the projected features.
    for (int j = 0; j < 2 * 640; ++j) wEnc[static_cast<std::size_t>(j)] = 0.0f;
    // The matrix is stored row by row, so index i * 640 is row i, column 0, and the next index is
    // column 1.
    for (int i = 0; i < 1024; ++i) wEnc[static_cast<std::size_t>(i) * 640] = wEnc[static_cast<std::size_t>(i) * 640 + 1] = 0.0f;
    {
      TinyModelBuilder builder("Encoder");
      builder.buffer("w", {128, 1024}, randomValues(128 * 1024, 0.05f, generator));
      // Saved for each encoder, but used only when encoderRounds is above zero.
      builder.buffer("w_deep", {1024, 1024}, randomValues(1024 * 1024, 0.03f, generator));
      builder.buffer("w_enc", {1024, 640}, wEnc);
      // Of the 121 mel columns the first 9 are dropped, and the other 112 make 14 frames of 8. A
      // frame counts as speech when any mel value in its 8 columns is above -14. The two marks are
      // written after the tanh layers, so extra rounds change the encoder's cost but not where
      // speech is found. Parity alternates over 14 frames, an even number, so it goes on
      // alternating from one chunk to the next.
      builder.define(R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor,
            cache_len: Tensor, prompt_id: Tensor) -> Dict[str, Tensor]:
    h = torch.tanh(torch.mm(mel[0].t(), self.w))[9:121]
    for _ in range()" + std::to_string(encoderRounds) + R"():
        h = torch.tanh(torch.mm(h, self.w_deep))
    frames = h.reshape(14, 8, 1024).mean(1)
    speech = (mel[0, :, 9:121].reshape(128, 14, 8).amax(0).amax(1) > -14.0).float()
    parity = (torch.arange(14) % 2).float()
    frames[:, 0] = speech
    frames[:, 1] = parity
    proj = torch.mm(frames, self.w_enc)
    proj[:, 0] = speech
    proj[:, 1] = parity
    return {"encoded": frames.t().reshape(1, 1024, 14), "encoder_proj": proj.reshape(1, 14, 640),
            "cache_channel_out": cache_channel * 0.5, "cache_time_out": cache_time * 0.5, "cache_len_out": cache_len + 1}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("mel", {1, 128, 121}),
           TinyModelBuilder::array("mel_length", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("cache_channel", {1, 24, 56, 1024}),
           TinyModelBuilder::array("cache_time", {1, 24, 1024, 8}),
           TinyModelBuilder::array("cache_len", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("prompt_id", {1}, MLMultiArrayDataType::int32)},
          {TinyModelBuilder::array("encoded", {1, 1024, 14}), TinyModelBuilder::array("encoder_proj", {1, 14, 640}),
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
      // Only the second layer is computed; the first layer's state passes through unchanged. The
      // multiplication by 1.0 makes a copy: without it, writing the token id into the output would
      // also write it into h, and so into the state returned for the next step.
      builder.define(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    x = self.embed[token.reshape(1).long()]
    gates = torch.mm(x, self.w_ih) + torch.mm(h_in[1], self.w_hh)
    i, f, g, o = gates.chunk(4, 1)
    c = torch.sigmoid(f) * c_in[1] + torch.sigmoid(i) * torch.tanh(g)
    h = torch.sigmoid(o) * torch.tanh(c)
    out = h.reshape(1, 640, 1) * 1.0
    out[0, 0, 0] = token.reshape(1)[0].float()
    return {"decoder_out": out, "h_out": torch.stack([h_in[0], h]), "c_out": torch.stack([c_in[0], c])}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("token", {1, 1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("token_length", {1}, MLMultiArrayDataType::int32),
           TinyModelBuilder::array("h_in", {2, 1, 640}), TinyModelBuilder::array("c_in", {2, 1, 640})},
          {TinyModelBuilder::array("decoder_out", {1, 640, 1}), TinyModelBuilder::array("h_out", {2, 1, 640}),
           TinyModelBuilder::array("c_out", {2, 1, 640})}));
      builder.save(dir / "decoder.mlmodelc");
    }
    auto wDec = randomValues(640 * 640, 0.03f, generator);
    // Column 0 of the decoder output is a token id, as large as 13087. A zero row keeps that
    // number out of the hidden sum, where it would swamp the other terms.
    for (int j = 0; j < 640; ++j) wDec[static_cast<std::size_t>(j)] = 0.0f;  // row 0 carries the last token
    const auto wOut = randomValues(640 * kVocabulary, 0.05f, generator);
    // Outside speech blank wins; in speech a frame gives token 5 or 6 by its parity, once,
    // then blank, as a recogniser's greedy loop sees speech.
    const std::string blank = std::to_string(kVocabulary - 1);
    // Takes p, the projected frames, one row in the per-frame joint and eight in the batched one;
    // the single last token is compared with each row. For a speech frame of parity 1 after token
    // 5, wanted is 6, the gap is 1, and token 6 gains 100. On the next step the last token is 6,
    // the gap is 0, emit is 0 and the blank gains 50, so the loop leaves the frame. In silence
    // p[:, 0] is 0, which gives the blank its 50 whatever the last token was.
    const std::string rule =
        "    last = decoder.reshape(1, 640)[:, 0]\n"
        "    wanted = 5.0 + p[:, 1]\n"
        "    emit = p[:, 0] * ((last - wanted).abs() > 0.5).float()\n"
        "    z[:, " + blank + "] = z[:, " + blank + "] + 50.0 * (1.0 - emit)\n"
        "    z[:, 5] = z[:, 5] + 100.0 * emit * (1.0 - p[:, 1])\n"
        "    z[:, 6] = z[:, 6] + 100.0 * emit * p[:, 1]\n";
    {
      TinyModelBuilder builder("Joint");
      builder.buffer("w_enc", {1024, 640}, wEnc);
      builder.buffer("w_dec", {640, 640}, wDec);
      builder.buffer("w_out", {640, kVocabulary}, wOut);
      // The count lives in the loaded model, so it runs on over all recognisers that share it;
      // callers have to take differences.
      builder.buffer("calls", {1}, {0.0f});
      // Columns 0 and 1 of the projection are zero by the weights, so the marks are copied from
      // the raw frame, as the encoder does for its own projection.
      builder.define(R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    p = torch.mm(encoder.reshape(1, 1024), self.w_enc)
    p[:, 0] = encoder.reshape(1, 1024)[:, 0]
    p[:, 1] = encoder.reshape(1, 1024)[:, 1]
    z = torch.mm(torch.relu(p + torch.mm(decoder.reshape(1, 640), self.w_dec)), self.w_out)
)" + rule + R"(    return {"logits": z.reshape(1, 1, 1, )" + std::to_string(kVocabulary) + R"(), "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("encoder", {1, 1024, 1}), TinyModelBuilder::array("decoder", {1, 640, 1})},
          {TinyModelBuilder::array("logits", {1, 1, 1, kVocabulary})}));
      builder.save(dir / "joint.mlmodelc");
    }
    {
      TinyModelBuilder builder("BatchedJoint");
      builder.buffer("w_dec", {640, 640}, wDec);
      builder.buffer("w_out", {640, kVocabulary}, wOut);
      builder.buffer("calls", {1}, {0.0f});
      // The frames arrive already projected, with the marks in place, so there is no w_enc here.
      // One call scores eight frames but raises the count by one, which is where the saving in
      // calls shows.
      builder.define(R"(
def forward(self, encoder_proj: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    self.calls[0] = self.calls[0] + 1.0
    p = encoder_proj.reshape(8, 640)
    z = torch.mm(torch.relu(p + torch.mm(decoder.reshape(1, 640), self.w_dec)), self.w_out)
)" + rule + R"(    return {"logits": z.reshape(1, 8, 1, )" + std::to_string(kVocabulary) + R"(), "calls": self.calls * 1.0}
)");
      builder.description(TinyModelBuilder::single(
          {TinyModelBuilder::array("encoder_proj", {1, 8, 640}), TinyModelBuilder::array("decoder", {1, 640, 1})},
          {TinyModelBuilder::array("logits", {1, 8, 1, kVocabulary})}));
      builder.save(dir / "batched.mlmodelc");
    }
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    encoder = *MLModel::load(dir / "encoder.mlmodelc", configuration);
    decoder = *MLModel::load(dir / "decoder.mlmodelc", configuration);
    joint = *MLModel::load(dir / "joint.mlmodelc", configuration);
    batched = *MLModel::load(dir / "batched.mlmodelc", configuration);
    // Speech in one second of ten, silence elsewhere.
    audio.assign(16000 * kSeconds, 0.0f);
    // Speech falls in seconds 3, 13, 23, 33, 43 and 53; the first fills samples 48000 to 63999. A
    // step of 0.05 radians a sample is a tone of about 127 Hz at 16 kHz.
    for (std::size_t s = 3; s < kSeconds; s += 10) {
      for (std::size_t i = s * 16000; i < (s + 1) * 16000; ++i) audio[i] += 0.3f * std::sin(0.05f * static_cast<float>(i));
    }
  }
  // The error_code form of remove_all reports failure without a filesystem exception, which must
  // not leave a destructor.
  ~Models() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Gives a new manager over the shared models, so that tokens and counters start afresh for each
  // run. Without the batched joint its slot in the set is left as it was constructed.
  std::unique_ptr<StreamingNemotronMultilingualAsrManager> recogniser(bool withBatched) const {
    NemotronMultilingualModelSet set;
    set.encoder = encoder;
    set.decoder = decoder;
    set.joint = joint;
    if (withBatched) set.jointNoEncProjBatched = batched;
    set.melExtractor = NemotronMelExtractor::make(128);
    std::string vocabulary = "{";
    for (int id = 0; id < kVocabulary - 1; ++id) {
      vocabulary += (id ? ", \"" : "\"") + std::to_string(id) + "\": \"\\u2581t" + std::to_string(id) + "\"";
    }
    set.tokenizer = std::make_shared<NemotronMultilingualTokenizer>(*Tokenizer::fromJsonText(vocabulary + "}"),
                                                                    std::set<std::int64_t>{});
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    auto manager = std::make_unique<StreamingNemotronMultilingualAsrManager>(configuration);
    manager->setVoiceGate({});
    if (!manager->attachModels(set)) std::abort();
    return manager;
  }
};

// Reads a joint's call count by running it once on zero inputs and taking that call off the
// result. The reading itself still raises the count by one, which the next reading will include.
std::int64_t callsOf(const MLModel& model) {
  std::map<std::string, MLFeatureValue> inputs;
  for (const auto& [name, feature] : model.modelDescription().inputDescriptionsByName) {
    inputs.emplace(name, MLFeatureValue(*EncoderCacheManager::makeZeroArray(feature.shape, feature.dataType)));
  }
  auto out = model.prediction(MLDictionaryFeatureProvider(inputs));
  return static_cast<std::int64_t>((*out)->featureValue("calls")->multiArrayValue()->value(0)) - 1;
}

// A null value removes the variable. The environment belongs to the whole process, so each
// benchmark clears its switches before it ends.
void setSwitch(const char* name, const char* value) {
  if (value) ::setenv(name, value, 1); else ::unsetenv(name);
}

void BM_SpeculativeMostlySilent(benchmark::State& state) {
  // Static, so the models are built and saved once even if the library enters this function again.
  static Models models(0);
  auto& m = models;
  double ratio = 0, offPerSecond = 0, onPerSecond = 0, same = 0;
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto run = [&](const char* value) {
      // Set before the manager is made, so the switch is in place for its construction as well as
      // its streaming.
      setSwitch("VANTREL_ENABLE_SMART_SPECULATIVE", value);
      auto manager = m.recogniser(true);
      const auto jointBefore = callsOf(*m.joint), batchedBefore = callsOf(*m.batched);
      // The clock starts after the models are attached and the counts read, so only streaming is
      // timed.
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t at = 0; at < m.audio.size(); at += 1600) {
        if (!manager->processBufferedAudio(std::span<const float>(m.audio.data() + at, 1600))) std::abort();
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The extra 1 is the first reading's own call. From a count of 0, the first reading returns
      // 0 and leaves 1; ten calls make 11; the second reading returns 11, and 11 - 0 - 1 gives 10.
      const auto calls = (callsOf(*m.joint) - jointBefore - 1) + (callsOf(*m.batched) - batchedBefore - 1);
      return std::make_tuple(manager->accumulatedTokenIds(), calls, seconds);
    };
    const auto [offTokens, offCalls, offSeconds] = run("0");
    const auto [onTokens, onCalls, onSeconds] = run(nullptr);
    setSwitch("VANTREL_ENABLE_SMART_SPECULATIVE", nullptr);
    offPerSecond = static_cast<double>(offCalls) / kSeconds;
    onPerSecond = static_cast<double>(onCalls) / kSeconds;
    ratio = offPerSecond / onPerSecond;
    same = offTokens == onTokens ? 1 : 0;
    tokens = onTokens.size();
    // Only the run with the path on is the benchmark's reported time; the other goes into the
    // wall_off_s counter.
    state.SetIterationTime(onSeconds);
    state.counters["wall_off_s"] = offSeconds;
  }
  state.counters["joint_calls_per_s_off"] = offPerSecond;
  state.counters["joint_calls_per_s_on"] = onPerSecond;
  state.counters["fewer_x"] = ratio;
  state.counters["same_tokens"] = same;
  state.counters["tokens"] = static_cast<double>(tokens);
}
// Manual time makes the library use SetIterationTime. One iteration already streams the whole
// audio twice.
BENCHMARK(BM_SpeculativeMostlySilent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PreparedNextChunk(benchmark::State& state) {
  // Holds for the calibration and both runs, so that decoding costs the same kind of joint calls
  // throughout.
  setSwitch("VANTREL_ENABLE_SMART_SPECULATIVE", "0");
  // Calibrate: the encoder's extra layers until it costs what a chunk's decoding costs.
  static const auto models = [] {
    Models probe(0);
    auto manager = probe.recogniser(false);
    setSwitch("VANTREL_DISABLE_TRIPLE_STAGE", "1");
    // The first ten seconds warm the models up and the second ten are measured by difference. Each
    // half holds one second of speech.
    const std::size_t n = 16000 * 10;
    if (!manager->processBufferedAudio(std::span<const float>(probe.audio.data(), n))) std::abort();
    const auto before = manager->counters();
    if (!manager->processBufferedAudio(std::span<const float>(probe.audio.data() + n, n))) std::abort();
    const auto after = manager->counters();
    // These are sums over the second ten seconds, not divided by the chunk count. The layer's cost
    // below is summed over the same audio, so the quotient still comes out in layers.
    const double perChunkDecode = static_cast<double>(after.decNanos - before.decNanos);
    const double perChunkEncode = static_cast<double>(after.encNanos - before.encNanos);
    Models layer(1);
    auto timed = layer.recogniser(false);
    if (!timed->processBufferedAudio(std::span<const float>(layer.audio.data(), n))) std::abort();
    const auto b = timed->counters();
    if (!timed->processBufferedAudio(std::span<const float>(layer.audio.data() + n, n))) std::abort();
    // The encoder's time with one extra layer less its time with none.
    const double perLayer = static_cast<double>(timed->counters().encNanos - b.encNanos) - perChunkEncode;
    // Adding 0.5 before the cast rounds to the nearest layer: decoding 900, encoding 300 and a
    // layer 200 give 3.5, cut to 3. The inner max guards the division when timing noise makes a
    // layer seem free or negative; the outer one keeps 0 when encoding is already the dearer.
    const int rounds = std::max(0, static_cast<int>((perChunkDecode - perChunkEncode) / std::max(perLayer, 1.0) + 0.5));
    return std::make_unique<Models>(rounds);
  }();
  auto& m = *models;
  double onMs = 0, offMs = 0, encodeMs = 0, decodeMs = 0, same = 0;
  for (auto _ : state) {
    // Streams the whole audio through a new recogniser and returns its tokens, its wall
    // milliseconds per chunk and its counters.
    auto run = [&](const char* disable) {
      setSwitch("VANTREL_DISABLE_TRIPLE_STAGE", disable);
      auto manager = m.recogniser(false);
      const std::size_t block = 16000 * 10;  // ten seconds at a time, so the next chunk is there
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t at = 0; at < m.audio.size(); at += block) {
        if (!manager->processBufferedAudio(std::span<const float>(m.audio.data() + at, block))) std::abort();
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const auto counters = manager->counters();
      return std::make_tuple(manager->accumulatedTokenIds(), 1000.0 * seconds / static_cast<double>(counters.chunkCount),
                             counters);
    };
    const auto [offTokens, off, offCounters] = run("1");
    const auto [onTokens, on, onCounters] = run(nullptr);
    setSwitch("VANTREL_DISABLE_TRIPLE_STAGE", nullptr);
    offMs = off;
    onMs = on;
    // Stage costs come from the run without preparation, to show how near the calibration came to
    // equal halves. The factor turns nanoseconds into milliseconds.
    encodeMs = 1e-6 * static_cast<double>(offCounters.encNanos) / static_cast<double>(offCounters.chunkCount);
    decodeMs = 1e-6 * static_cast<double>(offCounters.decNanos) / static_cast<double>(offCounters.chunkCount);
    same = offTokens == onTokens ? 1 : 0;
    // Turns milliseconds per chunk back into the seconds of the whole run, which is what the
    // library expects.
    state.SetIterationTime(on * 1e-3 * static_cast<double>(onCounters.chunkCount));
  }
  setSwitch("VANTREL_ENABLE_SMART_SPECULATIVE", nullptr);
  state.counters["ms_per_chunk_off"] = offMs;
  state.counters["ms_per_chunk_on"] = onMs;
  // With 100 ms off and 60 ms on this is 0.4. When encoding and decoding cost the same and make up
  // nearly all the time, overlapping them can save at most about half.
  state.counters["saved_fraction"] = 1.0 - onMs / offMs;
  state.counters["encode_ms_per_chunk"] = encodeMs;
  state.counters["decode_ms_per_chunk"] = decodeMs;
  state.counters["same_tokens"] = same;
}
BENCHMARK(BM_PreparedNextChunk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
