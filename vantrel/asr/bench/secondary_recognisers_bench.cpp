// The secondary recognisers' own work, apart from model predictions: the Cohere log-mel
// front end over one hour of audio, the Cohere decoder loop's host work per step at the real
// shapes (vocabulary 16,384, 16 caches [1, 8, 108, 128] in half precision), and the Paraformer
// CIF and text step and the SenseVoice CTC reading of one full clip. "prediction" benchmarks
// time one stand-in prediction of the same shapes, a lower bound of the real models' time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "vantrel/asr/cohere/cohere_asr_config.h"
#include "vantrel/asr/cohere/cohere_mel_spectrogram.h"
#include "vantrel/asr/cohere/cohere_pipeline.h"
#include "vantrel/asr/paraformer/paraformer_manager.h"
#include "vantrel/asr/sensevoice/sense_voice_manager.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;
using platform::ml::testing::TinyModelBuilder;

std::vector<float> noise(std::size_t count) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> samples(count);
  for (auto& sample : samples) sample = uniform(random);
  return samples;
}

MLMultiArrayPtr randomArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
  auto array = *MLMultiArray::make(std::move(shape), type);
  std::mt19937 random(9);
  std::uniform_real_distribution<float> uniform(-4.0f, 4.0f);
  for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, uniform(random));
  return array;
}

void BM_CohereMelOneHour(benchmark::State& state) {
  namespace M = CohereAsrConfig::MelSpec;
  const CohereMelSpectrogram mel({CohereAsrConfig::sampleRate, 400, M::hopLength, M::nMels, M::fMin, M::fMax,
                                  M::preemphasis, 2.0f, 5.960464e-8f, 1e-5f});
  const auto audio = noise(std::size_t(3600) * 16000);
  for (auto _ : state) {
    auto out = mel.compute(audio);
    benchmark::DoNotOptimize(out.mel.data());
  }
  state.counters["audio_s"] = 3600;
}
BENCHMARK(BM_CohereMelOneHour)->Unit(benchmark::kMillisecond)->Iterations(2);

// What one decoder step does besides the prediction: the step's inputs, the scores to float,
// both processors over a 60-id history and the argmax.
void BM_CohereDecoderStepHost(benchmark::State& state) {
  const auto logits = randomArray({1, 1, 16384}, MLMultiArrayDataType::float16);
  std::vector<std::int64_t> history;
  for (int i = 0; i < 60; ++i) history.push_back((i * 37) % 500);
  for (auto _ : state) {
    auto mask = CoherePipeline::makeAttentionMask(40, true, MLMultiArrayDataType::float16);
    auto id = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    auto position = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    std::map<std::string, MLFeatureValue> inputs;
    inputs.emplace("attention_mask", MLFeatureValue(*mask));
    inputs.emplace("input_id", MLFeatureValue(*id));
    inputs.emplace("position_id", MLFeatureValue(*position));
    auto scores = CoherePipeline::logitsToFloats(*logits);
    CoherePipeline::applyRepetitionPenalty(scores, history, 1.1f);
    CoherePipeline::applyNoRepeatNgram(scores, history, 3);
    benchmark::DoNotOptimize(std::max_element(scores.begin(), scores.end()));
  }
}
BENCHMARK(BM_CohereDecoderStepHost)->Unit(benchmark::kMicrosecond);

// A stand-in decoder step of the real shapes: 16 half caches in and out, 16,384 logits.
void BM_CohereDecoderStepPrediction(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / "cohere-bench-decoder.mlmodelc";
  TinyModelBuilder builder("Decoder");
  std::string signature = "def forward(self, input_id: Tensor";
  std::string body = "    out = {\"logits\": torch.zeros(1, 1, 16384)}\n";
  std::vector<platform::ml::MLFeatureDescription> ins{TinyModelBuilder::array("input_id", {1, 1}, MLMultiArrayDataType::int32)};
  std::vector<platform::ml::MLFeatureDescription> outs{TinyModelBuilder::array("logits", {1, 1, 16384})};
  for (int l = 0; l < 8; ++l) {
    for (const char* kind : {"k", "v"}) {
      const std::string name = std::string(kind) + "_cache_" + std::to_string(l);
      signature += ", " + name + ": Tensor";
      body += "    out[\"" + name + "_out\"] = " + name + " * 1.0\n";
      ins.push_back(TinyModelBuilder::array(name, {1, 8, 108, 128}, MLMultiArrayDataType::float16));
      outs.push_back(TinyModelBuilder::array(name + "_out", {1, 8, 108, 128}, MLMultiArrayDataType::float16));
    }
  }
  builder.define(signature + ") -> Dict[str, Tensor]:\n" + body + "    return out\n");
  builder.description(TinyModelBuilder::single(ins, outs));
  builder.save(folder);
  auto model = *platform::ml::MLModel::load(folder);
  std::map<std::string, MLFeatureValue> inputs;
  inputs.emplace("input_id", MLFeatureValue(*MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32)));
  for (int l = 0; l < 8; ++l) {
    for (const char* kind : {"k", "v"}) {
      auto cache = *MLMultiArray::make({1, 8, 108, 128}, MLMultiArrayDataType::float16);
      CoherePipeline::zeroFill(*cache);
      inputs.emplace(std::string(kind) + "_cache_" + std::to_string(l), MLFeatureValue(cache));
    }
  }
  const platform::ml::MLDictionaryFeatureProvider provider(inputs);
  for (auto _ : state) {
    auto out = model->prediction(provider);
    benchmark::DoNotOptimize(out);
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_CohereDecoderStepPrediction)->Unit(benchmark::kMicrosecond);

// One full Paraformer clip: 512 encoder frames of 512 values through CIF (alphas of 0.3 fire
// about 150 tokens, cut to 128), the decoder inputs, and the text from [1, 128, 8404] logits.
void BM_ParaformerHostWorkPerClip(benchmark::State& state) {
  std::vector<std::vector<float>> frames(512, std::vector<float>(512, 0.1f));
  const std::vector<float> alphas(512, 0.3f);
  const auto logits = randomArray({1, 128, 8404}, MLMultiArrayDataType::float32);
  ParaformerVocabulary vocabulary;
  for (int id = 0; id < 8404; ++id) vocabulary[id] = "字";
  for (auto _ : state) {
    auto acoustic = paraformerCif(frames, alphas);
    if (acoustic.size() > 128) acoustic.resize(128);
    auto enc = *MLMultiArray::make({1, 512, 512}, MLMultiArrayDataType::float32);
    auto ac = *MLMultiArray::make({1, 128, 512}, MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      std::copy(frames[i].begin(), frames[i].end(), static_cast<float*>(enc->dataPointer()) + i * 512);
    }
    for (std::size_t i = 0; i < acoustic.size(); ++i) {
      std::copy(acoustic[i].begin(), acoustic[i].end(), static_cast<float*>(ac->dataPointer()) + i * 512);
    }
    benchmark::DoNotOptimize(paraformerTextFromLogits(*logits, 128, vocabulary));
  }
}
BENCHMARK(BM_ParaformerHostWorkPerClip)->Unit(benchmark::kMicrosecond);

// One full SenseVoice clip: 1,804 frames of CTC scores over a 25,055-id vocabulary.
void BM_SenseVoiceHostWorkPerClip(benchmark::State& state) {
  const auto scores = randomArray({1, 1804, 25055}, MLMultiArrayDataType::float32);
  ParaformerVocabulary vocabulary;
  for (int id = 0; id < 25055; ++id) vocabulary[id] = id % 97 == 0 ? "<|tag|>" : "\u2581w";
  for (auto _ : state) {
    const auto ids = senseVoiceCtcIds(*scores, 1804);
    std::string text;
    for (auto id : ids) text += vocabulary[id];
    benchmark::DoNotOptimize(stripSenseVoiceTags(text));
  }
}
BENCHMARK(BM_SenseVoiceHostWorkPerClip)->Unit(benchmark::kMillisecond);

}  // namespace
