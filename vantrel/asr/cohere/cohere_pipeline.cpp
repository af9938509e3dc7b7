/*
 * Turns speech samples into text with an encoder model and a decoder model that keeps its
 * attention cache outside itself. loadModels opens both models and the vocabulary and checks their
 * inputs and outputs; the caller then passes the result to each transcription. One window of audio
 * runs through mel features, encode and generate, which picks the best scoring token step by step
 * and hands the caches from one step to the next. Long audio is cut into windows whose token lists
 * are merged before being turned into text. Transcription holds mutex_ throughout, and failures
 * travel back as result values.
 */
#include "vantrel/asr/cohere/cohere_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "platform/clock/system_clock.h"
#include "platform/core/half.h"
#include "platform/ml/ml_feature_provider.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/model_contract.h"

namespace vantrel {

namespace fs = std::filesystem;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

namespace {

// The function-local static is built on first use, and the language makes that initialisation
// thread-safe.
const AppLogger& logger() {
  static const AppLogger instance("CoherePipeline");
  return instance;
}

// Masks hold 0 where attention is allowed and this value where it is not. It stays finite as a
// 16-bit float, whose largest magnitude is 65504.
constexpr float kMasked = -10000.0f;
constexpr int kLayers = CohereAsrConfig::decoderLayerCount;
// Both the contract check and the cache allocation in generate read this shape, so a decoder that
// passes the check gets arrays of the size it declared. The third dimension is the number of
// positions, which is why generate caps its steps at the same constant.
constexpr std::int64_t kCacheShape[] = {1, CohereAsrConfig::decoderHeadCount, CohereAsrConfig::maxDecoderPositions,
                                        CohereAsrConfig::decoderHeadDim};

CoherePipelineError failure(CohereAsrError::Case kind, std::string message) {
  return CoherePipelineError{CohereAsrError{kind, std::move(message)}};
}

// Wraps an allocation error in the pipeline's own error type so that callers can return it
// unchanged. The contents are not set here, so each caller must fill the array before a model
// reads it.
CohereResult<MLMultiArrayPtr> makeArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
  auto array = MLMultiArray::make(std::move(shape), type);
  if (!array) return platform::fail(CoherePipelineError{std::move(array).error()});
  return *array;
}

// Writes element 0 only, so the shape must hold exactly one element, as {1} and {1, 1} do. A
// larger shape would leave the other elements unset.
CohereResult<MLMultiArrayPtr> int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
  auto array = makeArray(std::move(shape), MLMultiArrayDataType::int32);
  if (!array) return array;
  static_cast<std::int32_t*>((*array)->dataPointer())[0] = value;
  return array;
}

// Writes the mask value at element i of a [1, 1, 1, n] array of any type.
void setMasked(MLMultiArray& array, std::int64_t i) {
  if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float16) {
    // The array stores half floats as raw 16-bit patterns, so the value has to be converted to
    // bits first; assigning the float directly would convert it to an integer.
    static_cast<std::uint16_t*>(array.dataPointer())[i] = platform::floatToHalf(kMasked);
  } else if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float32) {
    static_cast<float*>(array.dataPointer())[i] = kMasked;
  } else {
    // Slow path for strided arrays and other element types, where a plain offset from the data
    // pointer could hit the wrong element. The four indices are why the array must have the shape
    // [1, 1, 1, n].
    array.setValue({0, 0, 0, i}, kMasked);
  }
}

}  // namespace

// Visits whichever error the variant holds. A new alternative that is not named here falls to the
// last branch, so it must offer localizedDescription() or this will not compile.
std::string CoherePipelineError::localizedDescription() const {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, CohereAsrError>) return value.errorDescription();
        else if constexpr (std::is_same_v<T, platform::ml::MLModelError>) return value.description;
        else return value.localizedDescription();
      },
      error);
}

std::string CoherePipeline::fileName(DecoderVariant variant) {
  return variant == DecoderVariant::v2 ? "cohere_decoder_cache_external_v2.mlmodelc"
                                       : "cohere_decoder_cache_external.mlmodelc";
}
// This flag decides two things that must agree: the attention_mask width that contractProblem
// demands at load time and the width makeAttentionMask builds at each step.
bool CoherePipeline::hasFixedLengthMask(DecoderVariant variant) { return variant == DecoderVariant::v2; }
std::string CoherePipeline::text(DecoderVariant variant) { return variant == DecoderVariant::v2 ? "v2" : "v1"; }

// A null clock selects the shared system clock. A clock passed in is held as a plain pointer and
// not owned, so it must outlive the pipeline.
CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> melExtractor, platform::Clock* clock)
    : melExtractor_(std::move(melExtractor)), clock_(clock != nullptr ? clock : &platform::SystemClock::shared()) {}

// Reads uptime rather than the time of day, so a change to the wall clock does not distort the
// measured durations. Only differences between two readings are used.
double CoherePipeline::now() const { return platform::toSeconds(clock_->now(platform::ClockKind::uptime)); }

// Succeeds only when both models and the vocabulary have loaded and the contract holds; the first
// failure ends the load, and nothing is stored in the pipeline.
CohereResult<CoherePipeline::LoadedModels> CoherePipeline::loadModels(const fs::path& encoderDirectory,
                                                                      const fs::path& decoderDirectory,
                                                                      const fs::path& vocabularyDirectory,
                                                                      DecoderVariant variant,
                                                                      platform::ml::MLComputeUnits computeUnits) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  const fs::path encoderPath = encoderDirectory / "cohere_encoder.mlmodelc";
  const fs::path decoderPath = decoderDirectory / fileName(variant);
  std::error_code error;
  // Checked before the encoder is loaded, so a wrong variant or directory fails early with a
  // message that names the variant. The error_code overload reports file system trouble as "not
  // found" instead of throwing.
  if (!fs::exists(decoderPath, error)) {
    return platform::fail(failure(CohereAsrError::Case::modelNotFound, "Decoder not found at " + decoderPath.string() +
                                                                            " (variant: " + text(variant) + ")."));
  }
  logger().info("Loading encoder from " + encoderPath.string());
  auto encoder = MLModel::load(encoderPath, configuration);
  if (!encoder) return platform::fail(CoherePipelineError{std::move(encoder).error()});
  logger().info("Loading decoder from " + decoderPath.string());
  auto decoder = MLModel::load(decoderPath, configuration);
  if (!decoder) return platform::fail(CoherePipelineError{std::move(decoder).error()});
  const auto& inputs = (*decoder)->modelDescription().inputDescriptionsByName;
  // Comes before the general contract check so that a decoder without external caches gets this
  // specific message rather than a list of shape problems.
  if (inputs.empty() || !inputs.count("k_cache_0")) {
    return platform::fail(failure(CohereAsrError::Case::decodingFailed,
                                  "Decoder at " + decoderPath.string() + " is not cache-external (missing k_cache_0)."));
  }
  if (auto problem = contractProblem(**encoder, **decoder, variant)) {
    return platform::fail(failure(CohereAsrError::Case::decodingFailed, *problem));
  }
  auto vocabulary = CohereVocabularyReader::loadVocabulary(vocabularyDirectory);
  if (!vocabulary) return platform::fail(CoherePipelineError{std::move(vocabulary).error()});
  return LoadedModels{*encoder, *decoder, std::move(*vocabulary), variant};
}

// Returns the first mismatch as text, or nullopt when both models fit. It covers the names that
// encode and generate use, so that a wrong model is refused at load time instead of failing in the
// middle of a transcription. A name added there should be added here too.
std::optional<std::string> CoherePipeline::contractProblem(const MLModel& encoder, const MLModel& decoder,
                                                           DecoderVariant variant) {
  namespace C = ModelContract;
  const std::string decoderName = fs::path(fileName(variant)).stem().string();
  const std::vector<std::int64_t> cache{kCacheShape[0], kCacheShape[1], kCacheShape[2], kCacheShape[3]};
  std::optional<std::string> problem = C::firstProblem({
      C::arrayInputProblem(encoder, "cohere_encoder", "input_features", {1, CohereAsrConfig::melBinCount, kEncoderFrames}),
      C::arrayInputProblem(encoder, "cohere_encoder", "feature_length", {1}),
      C::outputProblem(encoder, "cohere_encoder", "hidden_states"),
      C::arrayInputProblem(decoder, decoderName, "input_id", {1, 1}),
      C::arrayInputProblem(decoder, decoderName, "position_id", {1, 1}),
      C::arrayInputProblem(decoder, decoderName, "encoder_hidden_states", {1, C::any, C::any}),
      C::arrayInputProblem(decoder, decoderName, "cross_attention_mask", {1, 1, 1, C::any}),
      C::arrayInputProblem(decoder, decoderName, "attention_mask",
                           {1, 1, 1, hasFixedLengthMask(variant) ? CohereAsrConfig::maxDecoderPositions : C::any}),
      C::outputProblem(decoder, decoderName, "logits"),
  });
  // The loop stops at the first layer with a problem, and does not start if the checks above
  // already found one. Each layer needs four names: key and value going in, and the same two with
  // "_out" coming back.
  for (int l = 0; l < kLayers && !problem; ++l) {
    const std::string layer = std::to_string(l);
    problem = C::firstProblem({
        C::arrayInputProblem(decoder, decoderName, "k_cache_" + layer, cache),
        C::arrayInputProblem(decoder, decoderName, "v_cache_" + layer, cache),
        C::outputProblem(decoder, decoderName, "k_cache_" + layer + "_out"),
        C::outputProblem(decoder, decoderName, "v_cache_" + layer + "_out"),
    });
  }
  return problem;
}

// Scales the count of valid mel frames to encoder output frames, rounding up so that a partly
// filled last frame still counts. With one output frame per eight mel frames, 9 valid frames give
// 1.125 and so 2. The result is capped at the frames the encoder returned, then raised to at least
// 1, so the floor wins even when encoderFrames is 0.
int CoherePipeline::encoderLength(int validFrames, std::int64_t encoderFrames) {
  const double scaled = std::ceil(double(validFrames) * kEncodedFrames / double(kEncoderFrames));
  return int(std::max<double>(1.0, std::min<double>(double(encoderFrames), scaled)));
}

// The element type comes from the first cache input and generate uses it for all caches and both
// masks. If that input is absent or is not an array, half floats are assumed.
MLMultiArrayDataType CoherePipeline::cacheDataType(const MLModel& decoder) {
  const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
  auto found = inputs.find("k_cache_0");
  if (found != inputs.end() && found->second.type == platform::ml::MLFeatureType::multiArray) {
    return found->second.dataType;
  }
  return MLMultiArrayDataType::float16;
}

void CoherePipeline::zeroFill(MLMultiArray& array) {
  const auto type = array.dataType();
  // For these types a value of zero is all zero bits, so clearing the bytes is enough. That
  // requires contiguous storage, because count times element size spans the data only when there
  // are no gaps; other arrays are cleared element by element.
  if (array.isContiguous() && (type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32 ||
                               type == MLMultiArrayDataType::int32)) {
    std::memset(array.dataPointer(), 0, std::size_t(array.count()) * platform::ml::elementSize(type));
    return;
  }
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0);
}

// Hides the encoder frames that come from padding. With length 6 and validLength 4, elements 0 to
// 3 stay 0 and elements 4 and 5 are masked. A negative validLength masks everything, and one at or
// beyond length masks nothing.
CohereResult<MLMultiArrayPtr> CoherePipeline::makeCrossAttentionMask(std::int64_t length, std::int64_t validLength,
                                                                     MLMultiArrayDataType type) {
  auto mask = makeArray({1, 1, 1, length}, type);
  if (!mask) return mask;
  zeroFill(**mask);
  for (std::int64_t i = std::max<std::int64_t>(validLength, 0); i < length; ++i) setMasked(**mask, i);
  return mask;
}

// A variable-width mask covers just the positions up to the current one, so nothing in it needs
// hiding: position 3 gives four zeros. A fixed mask always has the full cache width, so the slots
// after the current position must be masked; at position 3 that is index 4 onward.
CohereResult<MLMultiArrayPtr> CoherePipeline::makeAttentionMask(std::int64_t position, bool fixed,
                                                                MLMultiArrayDataType type) {
  const std::int64_t width = fixed ? CohereAsrConfig::maxDecoderPositions : position + 1;
  auto mask = makeArray({1, 1, 1, width}, type);
  if (!mask) return mask;
  zeroFill(**mask);
  if (fixed) {
    for (std::int64_t i = position + 1; i < width; ++i) setMasked(**mask, i);
  }
  return mask;
}

// Flattens the array into 32-bit floats in element order. generate takes the flat index as the
// token id, so the logits must hold a single row of vocabulary scores.
std::vector<float> CoherePipeline::logitsToFloats(const MLMultiArray& array) {
  std::vector<float> scores(std::size_t(array.count()));
  if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float16) {
    const auto* half = static_cast<const std::uint16_t*>(array.dataPointer());
    for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = platform::halfToFloat(half[i]);
  } else if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(scores.data(), array.dataPointer(), scores.size() * sizeof(float));
  } else {
    for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = float(array.value(std::int64_t(i)));
  }
  return scores;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int64_t>& history,
                                            float penalty) {
  if (penalty == 1.0f || history.empty()) return;
  // The set makes each id count once, however often it occurs in the history; otherwise the
  // penalty would compound with every repeat.
  const std::set<std::int64_t> distinct(history.begin(), history.end());
  for (std::int64_t id : distinct) {
    if (id < 0 || id >= std::int64_t(scores.size())) continue;
    float& score = scores[std::size_t(id)];
    // The sign decides the operation so that a penalty above 1 lowers the score either way. With a
    // penalty of 2, a score of 3 becomes 1.5 and a score of -3 becomes -6; dividing the negative
    // one would have raised it.
    score = score >= 0 ? score / penalty : score * penalty;
  }
}

// Bans each token that would complete an n-gram already in the history. With n = 3 and history 5 6
// 7 5 6, the last two tokens match the pair at the start, so 7 is banned. An n below 1 turns the
// rule off, and a history shorter than n - 1 has no prefix to compare.
void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int64_t>& history, int n) {
  const std::int64_t h = std::int64_t(history.size());
  if (n < 1 || h < n - 1) return;
  std::set<std::int64_t> banned;
  if (n == 1) {
    banned.insert(history.begin(), history.end());
  } else {
    const std::int64_t prefixStart = h - (n - 1);
    // The bound i + n <= h guarantees that a follower exists at i + n - 1, so the closing prefix
    // is not matched against itself.
    for (std::int64_t i = 0; i + n <= h; ++i) {
      bool same = true;
      for (std::int64_t k = 0; k < n - 1 && same; ++k) same = history[i + k] == history[prefixStart + k];
      if (same) banned.insert(history[i + n - 1]);
    }
  }
  for (std::int64_t id : banned) {
    // The score is very low but finite, so it still beats the negative infinity that generate
    // starts its search from. Even if every token were banned, one of them would be picked.
    if (id >= 0 && id < std::int64_t(scores.size())) scores[std::size_t(id)] = -1e9f;
  }
}

// Copies the mel rows into one fixed-size input and returns the hidden states with the number of
// encoder frames that carry audio. Missing rows and short rows are filled with zeros, and surplus
// rows or columns are ignored. validFrames is passed on as given, so the caller must already have
// capped it at kEncoderFrames.
CohereResult<std::pair<MLMultiArrayPtr, int>> CoherePipeline::encode(const MelRows& mel, int validFrames,
                                                                     const MLModel& encoder) {
  // transcribe already holds this mutex on the same thread when it gets here through runWindow, so
  // the mutex type must allow recursive locking; a plain one would deadlock.
  std::lock_guard lock(mutex_);
  constexpr int bins = CohereAsrConfig::melBinCount;
  auto features = makeArray({1, bins, kEncoderFrames}, MLMultiArrayDataType::float32);
  if (!features) return platform::fail(std::move(features).error());
  float* out = static_cast<float*>((*features)->dataPointer());
  for (int b = 0; b < bins; ++b) {
    float* row = out + std::size_t(b) * kEncoderFrames;
    if (b < int(mel.size())) {
      const std::size_t count = std::min<std::size_t>(mel[b].size(), kEncoderFrames);
      std::memcpy(row, mel[b].data(), count * sizeof(float));
      std::fill(row + count, row + kEncoderFrames, 0.0f);
    } else {
      std::fill(row, row + kEncoderFrames, 0.0f);
    }
  }
  auto length = int32Array({1}, validFrames);
  if (!length) return platform::fail(std::move(length).error());
  std::map<std::string, MLFeatureValue> inputs;
  inputs.emplace("input_features", MLFeatureValue(*features));
  inputs.emplace("feature_length", MLFeatureValue(*length));
  // Counted before the prediction, so calls that fail are included.
  ++encoderCalls_;
  auto result = encoder.prediction(platform::ml::MLDictionaryFeatureProvider(std::move(inputs)));
  if (!result) return platform::fail(CoherePipelineError{std::move(result).error()});
  auto hidden = (*result)->featureValue("hidden_states");
  if (!hidden || !hidden->multiArrayValue()) {
    return platform::fail(failure(CohereAsrError::Case::encodingFailed, "Encoder output missing 'hidden_states'"));
  }
  const MLMultiArrayPtr& states = hidden->multiArrayValue();
  // The second dimension is read as the frame axis. An output with fewer than two dimensions
  // counts as 0 frames, which encoderLength turns into 1.
  const std::int64_t s = states->shape().size() >= 2 ? states->shape()[1] : 0;
  return std::make_pair(states, encoderLength(validFrames, s));
}

// Feeds the prompt one token at a time to fill the caches, then feeds back its own choices until
// the end token or the step limit. Step, position id and attention mask move together, so changing
// one means changing all three. Any failed step discards the tokens found so far.
CohereResult<std::vector<std::int64_t>> CoherePipeline::generate(const MLMultiArrayPtr& encoderHiddenStates,
                                                                 int encoderLength, CohereAsrConfig::Language language,
                                                                 int maxNewTokens, int noRepeatNgramSize,
                                                                 const MLModel& decoder, bool fixedMask,
                                                                 float repetitionPenalty) {
  std::lock_guard lock(mutex_);
  const auto type = cacheDataType(decoder);
  std::vector<MLMultiArrayPtr> keys(kLayers);
  std::vector<MLMultiArrayPtr> values(kLayers);
  for (int l = 0; l < kLayers; ++l) {
    auto key = makeArray({kCacheShape[0], kCacheShape[1], kCacheShape[2], kCacheShape[3]}, type);
    if (!key) return platform::fail(std::move(key).error());
    auto value = makeArray({kCacheShape[0], kCacheShape[1], kCacheShape[2], kCacheShape[3]}, type);
    if (!value) return platform::fail(std::move(value).error());
    // The caches start from zeros because the first step passes them to the model before anything
    // has been computed.
    zeroFill(**key);
    zeroFill(**value);
    keys[l] = *key;
    values[l] = *value;
  }
  const std::int64_t s = encoderHiddenStates->shape().size() >= 2 ? encoderHiddenStates->shape()[1] : 0;
  // Built once and reused, because the audio behind the cross attention stays the same for all
  // steps; the attention mask is rebuilt at each step instead.
  auto crossMask = makeCrossAttentionMask(s, encoderLength, type);
  if (!crossMask) return platform::fail(std::move(crossMask).error());

  const auto prompt = CohereAsrConfig::promptTokens(language);
  const int promptLength = int(prompt.size());
  // The cap keeps the largest step at maxDecoderPositions - 1, the last slot of the cache. A
  // sufficiently negative maxNewTokens makes the limit zero or less, and the result is then an
  // empty list, not an error.
  const int maxSteps = std::min(promptLength + maxNewTokens, CohereAsrConfig::maxDecoderPositions);
  std::vector<std::int64_t> generated;
  if (maxSteps <= 0) return generated;
  std::vector<std::int64_t> history;
  std::int64_t current = prompt[0];
  for (int step = 0;;) {
    auto inputId = int32Array({1, 1}, std::int32_t(current));
    if (!inputId) return platform::fail(std::move(inputId).error());
    auto positionId = int32Array({1, 1}, step);
    if (!positionId) return platform::fail(std::move(positionId).error());
    auto mask = makeAttentionMask(step, fixedMask, type);
    if (!mask) return platform::fail(std::move(mask).error());
    std::map<std::string, MLFeatureValue> inputs;
    inputs.emplace("input_id", MLFeatureValue(*inputId));
    inputs.emplace("position_id", MLFeatureValue(*positionId));
    inputs.emplace("encoder_hidden_states", MLFeatureValue(encoderHiddenStates));
    inputs.emplace("cross_attention_mask", MLFeatureValue(*crossMask));
    inputs.emplace("attention_mask", MLFeatureValue(*mask));
    for (int l = 0; l < kLayers; ++l) {
      inputs.emplace("k_cache_" + std::to_string(l), MLFeatureValue(keys[l]));
      inputs.emplace("v_cache_" + std::to_string(l), MLFeatureValue(values[l]));
    }
    ++decoderCalls_;
    auto result = decoder.prediction(platform::ml::MLDictionaryFeatureProvider(std::move(inputs)));
    if (!result) return platform::fail(CoherePipelineError{std::move(result).error()});
    auto logits = (*result)->featureValue("logits");
    if (!logits || !logits->multiArrayValue()) {
      return platform::fail(failure(CohereAsrError::Case::decodingFailed, "Decoder output missing 'logits'"));
    }
    std::vector<float> scores = logitsToFloats(*logits->multiArrayValue());
    applyRepetitionPenalty(scores, history, repetitionPenalty);
    applyNoRepeatNgram(scores, history, noRepeatNgramSize);
    std::int64_t next = 0;
    float best = -std::numeric_limits<float>::infinity();
    // The strict comparison gives ties to the lowest id and passes over NaN, which never compares
    // greater. If no score beats negative infinity, id 0 remains.
    for (std::size_t j = 0; j < scores.size(); ++j) {
      if (scores[j] > best) {
        best = scores[j];
        next = std::int64_t(j);
      }
    }
    history.push_back(current);
    // While prompt tokens are still being fed, the prediction is ignored. With a prompt of 10
    // tokens, the output at step 9, which has read the last of them, is the first to be kept.
    if (step >= promptLength - 1) {
      // Returns before the push, so the end token never appears in the ids that are merged or
      // turned into text.
      if (next == CohereAsrConfig::SpecialTokens::endOfTranscriptId) return generated;
      generated.push_back(next);
    }
    for (int l = 0; l < kLayers; ++l) {
      auto key = (*result)->featureValue("k_cache_" + std::to_string(l) + "_out");
      auto value = (*result)->featureValue("v_cache_" + std::to_string(l) + "_out");
      if (!key || !key->multiArrayValue() || !value || !value->multiArrayValue()) {
        return platform::fail(
            failure(CohereAsrError::Case::decodingFailed, "Missing updated cache for layer " + std::to_string(l)));
      }
      // The updated caches become the next step's inputs. Without this handover the decoder would
      // see none of the earlier tokens, so a missing output is treated as a failure.
      keys[l] = key->multiArrayValue();
      values[l] = value->multiArrayValue();
    }
    ++step;
    if (step == maxSteps) return generated;
    // Inside the prompt the next input is the given token, whatever the model predicted; after it,
    // the model's own choice is fed back.
    current = step < promptLength ? prompt[std::size_t(step)] : next;
  }
}

// Takes no lock itself: both callers hold the mutex. The two timings cover encode and generate
// alone, while mel extraction happens before the first reading and shows up only in the callers'
// total.
CohereResult<CoherePipeline::Window> CoherePipeline::runWindow(const std::vector<float>& audio,
                                                               const LoadedModels& models,
                                                               CohereAsrConfig::Language language, int maxNewTokens,
                                                               float repetitionPenalty, int noRepeatNgramSize) {
  auto mel = melExtractor_->compute(audio);
  if (mel.validFrames > kEncoderFrames) {
    // Only the first 35 s reach the encoder; say so rather than lose the rest silently.
    logger().warning("audio too long (" + std::to_string(audio.size()) + " samples); truncating to " +
                     std::to_string(CohereAsrConfig::maxAudioSamples) + " samples");
  }
  auto [features, frames] = padOrTruncate(std::move(mel.mel), mel.validFrames, kEncoderFrames);
  // Audio without a single valid frame stops here. Further on it would not be noticed, since
  // encoderLength never returns less than 1.
  if (frames < 1) {
    return platform::fail(failure(CohereAsrError::Case::invalidInput, "Audio too short to extract mel features"));
  }
  Window window;
  const double t1 = now();
  auto encoded = encode(features, frames, *models.encoder);
  if (!encoded) return platform::fail(std::move(encoded).error());
  const double t2 = now();
  auto ids = generate(encoded->first, encoded->second, language, maxNewTokens, noRepeatNgramSize, *models.decoder,
                      hasFixedLengthMask(models.decoderVariant), repetitionPenalty);
  if (!ids) return platform::fail(std::move(ids).error());
  const double t3 = now();
  window.ids = std::move(*ids);
  window.encoderSeconds = t2 - t1;
  window.decoderSeconds = t3 - t2;
  return window;
}

CohereResult<CoherePipeline::TranscriptionResult> CoherePipeline::transcribe(
    const std::vector<float>& audio, const LoadedModels& models, CohereAsrConfig::Language language, int maxNewTokens,
    float repetitionPenalty, int noRepeatNgramSize) {
  std::lock_guard lock(mutex_);
  const double t0 = now();
  auto window = runWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgramSize);
  if (!window) return platform::fail(std::move(window).error());
  TranscriptionResult result;
  // Must run before the next line, which moves the ids out of the window.
  result.text = CohereVocabularyReader::detokenize(window->ids, models.vocabulary);
  result.tokenIds = std::move(window->ids);
  result.encoderSeconds = window->encoderSeconds;
  result.decoderSeconds = window->decoderSeconds;
  result.totalSeconds = now() - t0;
  return result;
}

// Returns half-open [start, end) sample ranges that cover the audio. With a length of 100, a
// stride of 80 and 250 samples, the ranges are 0 to 100, 80 to 180 and 160 to 250. The stride must
// be positive or the loop would not advance, and no larger than the length or samples would fall
// between windows.
std::vector<std::pair<std::size_t, std::size_t>> CoherePipeline::longAudioWindows(std::size_t sampleCount) {
  const std::size_t length = CohereAsrConfig::maxAudioSamples;
  const std::size_t stride =
      std::size_t(CohereAsrConfig::strideSeconds) * std::size_t(CohereAsrConfig::sampleRate);
  std::vector<std::pair<std::size_t, std::size_t>> windows;
  if (sampleCount <= length) return {{0, sampleCount}};
  for (std::size_t start = 0;; start += stride) {
    windows.emplace_back(start, std::min(sampleCount, start + length));
    // Stops at the first window that reaches the end, so no further window is made from audio
    // already covered. The last one is therefore longer than length minus stride.
    if (start + length >= sampleCount) break;
  }
  return windows;
}

CohereResult<CoherePipeline::TranscriptionResult> CoherePipeline::transcribeLong(
    const std::vector<float>& audio, const LoadedModels& models, CohereAsrConfig::Language language, int maxNewTokens,
    float repetitionPenalty, int noRepeatNgramSize) {
  std::lock_guard lock(mutex_);
  // Audio that fits one window takes the plain path, which locks the mutex a second time on this
  // thread.
  if (audio.size() <= std::size_t(CohereAsrConfig::maxAudioSamples)) {
    return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgramSize);
  }
  const double t0 = now();
  TranscriptionResult result;
  std::vector<std::int64_t> ids;
  for (const auto& [start, end] : longAudioWindows(audio.size())) {
    const std::vector<float> slice(audio.begin() + std::ptrdiff_t(start), audio.begin() + std::ptrdiff_t(end));
    auto window = runWindow(slice, models, language, maxNewTokens, repetitionPenalty, noRepeatNgramSize);
    // One failed window fails the whole call; the text of earlier windows is not returned.
    if (!window) return platform::fail(std::move(window).error());
    result.encoderSeconds += window->encoderSeconds;
    result.decoderSeconds += window->decoderSeconds;
    // Neighbouring windows can transcribe the same stretch of audio twice, and the merge drops the
    // repeated tokens. The first pass merges into an empty list and simply yields that window's
    // ids.
    ids = mergeTokenSequences(ids, window->ids, kMergeWindow, kMergeMinOverlap);
  }
  result.text = CohereVocabularyReader::detokenize(ids, models.vocabulary);
  result.tokenIds = std::move(ids);
  result.totalSeconds = now() - t0;
  return result;
}

// Joins two token lists by finding the longest run shared by the end of a and the start of b. For
// 1 2 3 4 and 3 4 5 with a minimum overlap of 2, the shared run is 3 4, so only 5 is appended. All
// of a is kept; tokens are dropped from b alone.
std::vector<std::int64_t> CoherePipeline::mergeTokenSequences(const std::vector<std::int64_t>& a,
                                                              const std::vector<std::int64_t>& b, int window,
                                                              int minOverlap) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  // A negative window counts as 0, which leaves nothing to compare and results in plain
  // concatenation.
  const std::size_t tailLength = std::min<std::size_t>(std::size_t(std::max(window, 0)), a.size());
  const std::size_t headLength = std::min<std::size_t>(std::size_t(std::max(window, 0)), b.size());
  const std::int64_t* tail = a.data() + (a.size() - tailLength);
  const std::int64_t* head = b.data();
  // Cell [i][j] holds the length of the common run that ends at tail[i - 1] and head[j - 1]. The
  // extra row and column of zeros let the first tokens look back without a bounds check, and a
  // mismatch leaves its cell at 0, which breaks the run.
  std::vector<std::vector<int>> run(tailLength + 1, std::vector<int>(headLength + 1, 0));
  int best = 0;
  std::size_t bestEnd = 0;
  for (std::size_t i = 1; i <= tailLength; ++i) {
    for (std::size_t j = 1; j <= headLength; ++j) {
      if (tail[i - 1] != head[j - 1]) continue;
      run[i][j] = run[i - 1][j - 1] + 1;
      // Only a strictly longer run replaces the best one, so among equal runs the first found in
      // the tail is kept.
      if (run[i][j] > best) {
        best = run[i][j];
        bestEnd = j;
      }
    }
  }
  std::vector<std::int64_t> merged = a;
  // A run shorter than minOverlap is treated as chance, and b is then appended whole. Otherwise
  // everything in b up to the end of the run is skipped, including tokens that come before the
  // run.
  const std::size_t skip = best >= minOverlap ? bestEnd : 0;
  merged.insert(merged.end(), b.begin() + std::ptrdiff_t(skip), b.end());
  return merged;
}

}  // namespace vantrel
