/*
 * Turns a clip into text by passing it through four models in turn: waveform to features, padded
 * features to encoder frames, frames to firing weights, and acoustic vectors to logits. Between
 * the last two, plain C++ code gathers weighted frames into one vector per token, and the best id
 * at each position then becomes text. `run` drives the stages through the virtual methods, and the
 * first error ends the run and is returned. Those methods and `transcribe` share one recursive
 * mutex, and the decoder call counter is the one member they change.
 */
#include "vantrel/asr/paraformer/paraformer_manager.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/ml/ml_feature_provider.h"
#include "vantrel/asr/context-biasing/ctc_beam_search.h"
#include "vantrel/shared/app_logger.h"

namespace vantrel {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

namespace {

// Built on first use, which the language makes thread-safe, so it does not depend on the order of
// static initialisation.
const AppLogger& paraformerManagerLog() {
  static const AppLogger instance("ParaformerManager");
  return instance;
}

SecondaryAsrError processingFailedParaformerManager(std::string message) {
  return SecondaryAsrError{ASRError::processingFailed(std::move(message))};
}

}  // namespace

namespace secondary_asr {

// With the scale of 32768 that `preprocess` passes, a sample of 0.5 becomes 16384, so audio in -1
// to 1 lands in the range of 16-bit samples.
SecondaryAsrResult<MLMultiArrayPtr> scaledWaveform(const std::vector<float>& samples, float scale) {
  auto array = MLMultiArray::make({1, std::int64_t(samples.size())}, MLMultiArrayDataType::float32);
  if (!array) return platform::fail(SecondaryAsrError{std::move(array).error()});
  float* out = static_cast<float*>((*array)->dataPointer());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = samples[i] * scale;
  return *array;
}

// Frames past the bucket are cut. With 3 frames, a bucket of 4 and a width of 2, six values are
// copied and the last two stay zero.
SecondaryAsrResult<MLMultiArrayPtr> paddedFeatures(const MLMultiArray& features, std::int64_t frames,
                                                   std::int64_t bucket, std::int64_t width) {
  auto array = MLMultiArray::make({1, bucket, width}, MLMultiArrayDataType::float32);
  if (!array) return platform::fail(SecondaryAsrError{std::move(array).error()});
  float* out = static_cast<float*>((*array)->dataPointer());
  // Cleared first because the copy below may stop short, and what is left must read as silence
  // rather than old memory.
  std::memset(out, 0, std::size_t(bucket * width) * sizeof(float));
  // The count is bounded by the frames asked for, by what the source holds and by what the
  // destination can take.
  const std::int64_t count = std::min(frames * width, std::min(features.count(), bucket * width));
  // Raw memory can be copied only if it is float32 without gaps; other layouts are read and
  // converted one value at a time.
  if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
    std::memcpy(out, features.dataPointer(), std::size_t(count) * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < count; ++i) out[i] = float(features.value(i));
  }
  return *array;
}

// The value is narrowed to 32 bits, so it must fit; `run` passes at most 512 frames or 128 tokens.
SecondaryAsrResult<MLMultiArrayPtr> int32Scalar(std::int64_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  if (!array) return platform::fail(SecondaryAsrError{std::move(array).error()});
  static_cast<std::int32_t*>((*array)->dataPointer())[0] = std::int32_t(value);
  return *array;
}

// Takes the inputs by value so that their pointers can be moved into the feature map. An output
// that does not exist and one that is not an array give the same `missing` error, while a failed
// prediction keeps the model's own error.
SecondaryAsrResult<MLMultiArrayPtr> predictOne(const platform::ml::MLModel& model,
                                               std::map<std::string, MLMultiArrayPtr> inputs,
                                               const std::string& output, const std::string& missing) {
  std::map<std::string, platform::ml::MLFeatureValue> features;
  for (auto& [name, array] : inputs) features.emplace(name, platform::ml::MLFeatureValue(std::move(array)));
  platform::ml::MLDictionaryFeatureProvider provider(std::move(features));
  auto result = model.prediction(provider);
  if (!result) return platform::fail(SecondaryAsrError{std::move(result).error()});
  auto value = (*result)->featureValue(output);
  if (!value || !value->multiArrayValue()) return platform::fail(processingFailedParaformerManager(missing));
  return value->multiArrayValue();
}

}  // namespace secondary_asr

// Each vector is a sum of frames whose weights add up to the threshold, and a frame that crosses
// it is split between two vectors. For alphas 0.6, 0.6, 0.4 the second frame brings the weight to
// 1.2, so 0.6 h0 + 0.4 h1 fires and 0.2 h1 is carried over. The third brings the weight to 0.6,
// and the tail of 0.45 lifts it to 1.05, so 0.2 h1 + 0.4 h2 fires as well.
std::vector<std::vector<float>> paraformerCif(const std::vector<std::vector<float>>& frames,
                                              const std::vector<float>& alphas) {
  using namespace ParaformerConfig;
  // The first frame sets the width for the whole call; shorter rows add nothing past their end and
  // longer ones are cut.
  const std::size_t width = frames.empty() ? std::size_t(encoderWidth) : frames.front().size();
  std::vector<float> accumulator(width, 0.0f);
  float weight = 0;
  std::vector<std::vector<float>> fired;
  // Frames without an alpha, and alphas without a frame, are ignored.
  const std::size_t count = std::min(frames.size(), alphas.size());
  for (std::size_t i = 0; i < count; ++i) {
    const float a = alphas[i];
    const std::vector<float>& h = frames[i];
    weight += a;
    if (weight < cifThreshold) {
      for (std::size_t d = 0; d < width && d < h.size(); ++d) accumulator[d] += a * h[d];
      continue;
    }
    // The part of this frame's weight beyond the threshold belongs to the next vector. A frame
    // fires at most once, so there are never more vectors than frames plus one for the tail.
    const float remainder = weight - cifThreshold;
    const float used = a - remainder;
    for (std::size_t d = 0; d < width && d < h.size(); ++d) accumulator[d] += used * h[d];
    fired.push_back(accumulator);
    // Assigned, not added: this drops the vector just fired and starts the next one from the rest
    // of the same frame.
    for (std::size_t d = 0; d < width; ++d) accumulator[d] = d < h.size() ? (a - used) * h[d] : 0.0f;
    weight = remainder;
  }
  // The tail weight only decides whether the leftover fires, which takes a remainder of about
  // 0.55. It brings no frame with it, and the vector is pushed without rescaling.
  weight += cifTailWeight;
  if (weight >= cifThreshold) fired.push_back(accumulator);
  return fired;
}

// Reads the logits as [1, positions, v] and picks one id per position. `tokens` must not exceed
// the number of positions. With fewer than three dimensions v is 0, so each position keeps id 0
// and is dropped, leaving no ids.
std::string paraformerTextFromLogits(const MLMultiArray& logits, std::int64_t tokens,
                                     const ParaformerVocabulary& vocabulary) {
  const auto& shape = logits.shape();
  const std::int64_t v = shape.size() >= 3 ? shape[2] : 0;
  const bool raw = logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous();
  const float* data = static_cast<const float*>(logits.dataPointer());
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 0; i < tokens; ++i) {
    std::int64_t best = 0;
    float bestScore = -std::numeric_limits<float>::infinity();
    for (std::int64_t j = 0; j < v; ++j) {
      const float score = raw ? data[i * v + j] : float(logits.value({0, i, j}));
      // The strict comparison gives a tie to the lowest id, and a NaN score never wins.
      if (score > bestScore) {
        bestScore = score;
        best = j;
      }
    }
    // The filter runs after the choice, so a position won by one of the low ids yields nothing
    // instead of its runner-up.
    if (best > 2) ids.push_back(best);
  }
  return ctcTokensToText(ids, vocabulary);
}

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

// Passes `force` as false, so a complete set already on disk is reused. The same precision goes to
// both steps, so the files looked for are the ones loaded.
SecondaryAsrResult<std::unique_ptr<ParaformerManager>> ParaformerManager::downloadAndCreate(
    ParaformerPrecision precision, const ProgressHandler& progress, const std::filesystem::path& cacheDirectory) {
  auto folder = ParaformerModels::download(precision, false, progress, cacheDirectory);
  if (!folder) return platform::fail(std::move(folder).error());
  auto models = ParaformerModels::load(*folder, precision);
  if (!models) return platform::fail(std::move(models).error());
  return std::make_unique<ParaformerManager>(std::move(*models));
}

SecondaryAsrResult<std::string> ParaformerManager::transcribe(const std::filesystem::path& audioFile) {
  // `run` calls stage methods that lock this mutex again on the same thread, which is why it has
  // to be recursive; a plain mutex would deadlock here.
  std::lock_guard lock(mutex_);
  const AudioConverter converter(AudioFormat::monoFloat(ParaformerConfig::sampleRate));
  auto samples = converter.resampleAudioFile(audioFile);
  if (!samples) return platform::fail(SecondaryAsrError{std::move(samples).error()});
  return run(*samples);
}

// No resampling happens on this path, so the samples must already be mono at 16 kHz.
SecondaryAsrResult<std::string> ParaformerManager::transcribe(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  return run(samples);
}

SecondaryAsrResult<MLMultiArrayPtr> ParaformerManager::preprocess(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  auto waveform = secondary_asr::scaledWaveform(samples, ParaformerConfig::waveformScale);
  if (!waveform) return platform::fail(std::move(waveform).error());
  return secondary_asr::predictOne(*models_.preprocessor, {{"waveform", *waveform}}, "features",
                                   "Paraformer preprocessor produced no `features`");
}

// `speech_lengths` carries the real frame count, not the bucket, which lets the model tell speech
// from padding. Keep `frames` within `bucket`: the features are cut to the bucket but the length
// is passed as given.
SecondaryAsrResult<MLMultiArrayPtr> ParaformerManager::encode(const MLMultiArray& features, std::int64_t frames,
                                                              std::int64_t bucket) {
  std::lock_guard lock(mutex_);
  auto speech = secondary_asr::paddedFeatures(features, frames, bucket, ParaformerConfig::featureWidth);
  if (!speech) return platform::fail(std::move(speech).error());
  auto lengths = secondary_asr::int32Scalar(frames);
  if (!lengths) return platform::fail(std::move(lengths).error());
  return secondary_asr::predictOne(*models_.encoder, {{"speech", *speech}, {"speech_lengths", *lengths}}, "enc_out",
                                   "Paraformer encoder produced no `enc_out`");
}

SecondaryAsrResult<std::vector<float>> ParaformerManager::alphas(const MLMultiArrayPtr& encoderOutput,
                                                                 std::int64_t frames) {
  std::lock_guard lock(mutex_);
  auto output = secondary_asr::predictOne(*models_.cifAlphas, {{"enc_out", encoderOutput}}, "alphas",
                                          "Paraformer CifAlphas produced no `alphas`");
  if (!output) return platform::fail(std::move(output).error());
  const MLMultiArray& array = **output;
  // The result always has exactly `frames` values, with zeros where the model gave fewer, and a
  // zero weight adds nothing in paraformerCif. A negative count gives an empty vector.
  std::vector<float> values(std::size_t(std::max<std::int64_t>(frames, 0)), 0.0f);
  const std::int64_t available = std::min(frames, array.count());
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
    std::memcpy(values.data(), array.dataPointer(), std::size_t(std::max<std::int64_t>(available, 0)) * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < available; ++i) values[i] = float(array.value({0, i}));
  }
  return values;
}

// The decoder's inputs have fixed sizes, [1, 512, 512] for the encoder frames and [1, 128, 512]
// for the acoustic vectors, so both are copied into zeroed arrays of that shape. The counts go in
// unclamped as `elen` and `tn`, so the caller must already have brought them within those limits.
SecondaryAsrResult<MLMultiArrayPtr> ParaformerManager::decode(const std::vector<std::vector<float>>& encoderFrames,
                                                              std::int64_t frames,
                                                              const std::vector<std::vector<float>>& acoustic,
                                                              std::int64_t tokens) {
  std::lock_guard lock(mutex_);
  using namespace ParaformerConfig;
  auto enc = MLMultiArray::make({1, maxEncoderFrames, encoderWidth}, MLMultiArrayDataType::float32);
  if (!enc) return platform::fail(SecondaryAsrError{std::move(enc).error()});
  auto ac = MLMultiArray::make({1, maxTokens, encoderWidth}, MLMultiArrayDataType::float32);
  if (!ac) return platform::fail(SecondaryAsrError{std::move(ac).error()});
  float* encData = static_cast<float*>((*enc)->dataPointer());
  float* acData = static_cast<float*>((*ac)->dataPointer());
  std::memset(encData, 0, std::size_t(maxEncoderFrames * encoderWidth) * sizeof(float));
  std::memset(acData, 0, std::size_t(maxTokens * encoderWidth) * sizeof(float));
  // Stops at the stated count, the array's capacity or the rows present, whichever comes first;
  // the acoustic loop below does the same.
  for (std::int64_t i = 0; i < std::min<std::int64_t>(frames, maxEncoderFrames) && i < std::int64_t(encoderFrames.size()); ++i) {
    const auto& row = encoderFrames[i];
    std::memcpy(encData + i * encoderWidth, row.data(), std::min<std::size_t>(row.size(), encoderWidth) * sizeof(float));
  }
  for (std::int64_t i = 0; i < std::min<std::int64_t>(tokens, maxTokens) && i < std::int64_t(acoustic.size()); ++i) {
    const auto& row = acoustic[i];
    std::memcpy(acData + i * encoderWidth, row.data(), std::min<std::size_t>(row.size(), encoderWidth) * sizeof(float));
  }
  auto elen = secondary_asr::int32Scalar(frames);
  if (!elen) return platform::fail(std::move(elen).error());
  auto tn = secondary_asr::int32Scalar(tokens);
  if (!tn) return platform::fail(std::move(tn).error());
  // Counted just before the prediction, so a failed prediction is included but a failed allocation
  // above is not.
  ++decoderCalls_;
  return secondary_asr::predictOne(*models_.decoder, {{"enc", *enc}, {"elen", *elen}, {"ac", *ac}, {"tn", *tn}},
                                   "logits", "Paraformer decoder produced no `logits`");
}

// Called with the mutex held by `transcribe`. It settles the frame count once, right after the
// features, and the later stages all use that same number.
SecondaryAsrResult<std::string> ParaformerManager::run(const std::vector<float>& samples) {
  using namespace ParaformerConfig;
  auto features = preprocess(samples);
  if (!features) return platform::fail(std::move(features).error());
  const auto& shape = (*features)->shape();
  // Features with fewer than two dimensions count as no frames; the encoder and alphas models
  // still run, and the text comes out empty.
  std::int64_t frames = shape.size() >= 2 ? shape[1] : 0;
  if (frames > maxEncoderFrames) {
    paraformerManagerLog().warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                     std::to_string(maxEncoderFrames));
    frames = maxEncoderFrames;
  }
  // Chosen after the cut, so the bucket is picked for the number of frames that is really encoded.
  const std::int64_t bucket = secondary_asr::frameBucket(frames);
  auto encoded = encode(**features, frames, bucket);
  if (!encoded) return platform::fail(std::move(encoded).error());
  auto weights = alphas(*encoded, frames);
  if (!weights) return platform::fail(std::move(weights).error());

  const MLMultiArray& output = **encoded;
  const bool raw = output.dataType() == MLMultiArrayDataType::float32 && output.isContiguous();
  const float* data = static_cast<const float*>(output.dataPointer());
  // Copied into rows because both paraformerCif and `decode` take them. The rows start as zeros,
  // so an encoder output that ends early leaves silence instead of a read past its end.
  std::vector<std::vector<float>> encoderFrames(std::size_t(frames), std::vector<float>(encoderWidth, 0.0f));
  for (std::int64_t i = 0; i < frames; ++i) {
    for (std::int64_t j = 0; j < encoderWidth; ++j) {
      // The raw path assumes rows of exactly 512 values: frame 2, column 3 is value 1027.
      const std::int64_t index = i * encoderWidth + j;
      if (index >= output.count()) break;
      encoderFrames[i][j] = raw ? data[index] : float(output.value({0, i, j}));
    }
  }
  auto acoustic = paraformerCif(encoderFrames, *weights);
  std::int64_t tokens = std::int64_t(acoustic.size());
  // Nothing fired, so the decoder is skipped and its call count does not change.
  if (tokens == 0) return std::string();
  // The decoder has 128 token places, so of 130 vectors the last two are dropped and their text is
  // lost, without a log line.
  if (tokens > maxTokens) {
    tokens = maxTokens;
    acoustic.resize(std::size_t(maxTokens));
  }
  auto logits = decode(encoderFrames, frames, acoustic, tokens);
  if (!logits) return platform::fail(std::move(logits).error());
  return paraformerTextFromLogits(**logits, tokens, models_.vocabulary);
}

}  // namespace vantrel
