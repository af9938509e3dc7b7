/*
 * Turns token ids and two style vectors into audio samples by running seven models in a fixed
 * order. Each stage takes named arrays, and its outputs are copied into new arrays of the number
 * type that the next stage is given. Between the second and third stage the predicted durations
 * are rounded on the CPU, which fixes the length of the audio and is checked against a cap. Models
 * come from the store one stage at a time, timings gather in the result, and the first failure or
 * cancellation ends the run without partial audio.
 */
#include "vantrel/tts/kokoro/kokoro_synthesizer.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/core/half.h"
#include "platform/ml/ml_input_binding.h"
#include "vantrel/shared/models/download_types.h"
#include "vantrel/tts/kokoro/kokoro_model_store.h"

namespace vantrel {

using platform::fail;
using platform::ml::MLMultiArrayDataType;

// Hands out a reference so that predict can write the time of a stage straight into the result. A
// new stage needs its own case here, or its time would overwrite that of albert through the final
// return.
double& KokoroStageTimings::field(KokoroStage stage) {
  switch (stage) {
    case KokoroStage::albert: return albert;
    case KokoroStage::postAlbert: return postAlbert;
    case KokoroStage::alignment: return alignment;
    case KokoroStage::prosody: return prosody;
    case KokoroStage::noise: return noise;
    case KokoroStage::vocoder: return vocoder;
    case KokoroStage::tail: return tail;
  }
  return albert;
}

namespace KokoroSynthesizer {
namespace {

// Turns the platform's allocation error into a KokoroFailure, so the array builders can pass the
// result on as it is.
KokoroResult<MLMultiArrayPtr> makeArray(const std::vector<int64_t>& shape, MLMultiArrayDataType type) {
  auto array = MLMultiArray::make(shape, type);
  if (!array) return fail(array.error());
  return *array;
}

// Half values are held as their raw 16 bits in uint16_t; 1.0f is stored as 0x3C00. The target must
// have room for count elements.
void halfRow(const float* source, std::uint16_t* target, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) target[i] = platform::floatToHalf(source[i]);
}

// Every half value has an exact float32 equivalent, so this direction loses nothing.
void floatRow(const std::uint16_t* source, float* target, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) target[i] = platform::halfToFloat(source[i]);
}

KokoroFailure cancelled() { return cancellationError(); }

// The named output converted to a new array of its own shape.
template <typename Convert>
KokoroResult<MLMultiArrayPtr> convertOutput(const platform::ml::MLFeatureProvider& outputs, const std::string& name,
                                            KokoroStage stage, Convert convert) {
  // The raw output is looked up first, so a missing name is reported for the stage that should
  // have produced it and not as an input error of the next one.
  auto array = outputArray(outputs, name, stage);
  if (!array) return fail(array.error());
  return convert((*array)->shape(), **array);
}

}  // namespace

// Tells whether the elements lie in row-major order without gaps, which is what permits a plain
// block copy. Shape {1, 3, 4} with strides {12, 4, 1} passes; with strides {24, 8, 1} each row of
// 4 is padded to 8 and the check fails.
bool isContiguous(const MLMultiArray& array) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  if (shape.size() != strides.size()) return false;
  int64_t expected = 1;
  // Goes from the last axis to the first, with expected as the product of the sizes already
  // passed. The stride of an axis of size 1 is ignored because no step is ever taken along it.
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (shape[i] > 1 && strides[i] != expected) return false;
    expected *= std::max<int64_t>(shape[i], 1);
  }
  return true;
}

// The shape must hold exactly as many elements as values; the copy length comes from values, not
// from the shape.
KokoroResult<MLMultiArrayPtr> makeInt32Array(const std::vector<int64_t>& shape, const std::vector<int32_t>& values) {
  auto array = makeArray(shape, MLMultiArrayDataType::int32);
  if (!array) return array;
  std::memcpy((*array)->dataPointer(), values.data(), values.size() * sizeof(int32_t));
  return array;
}

// Converts while filling, so values stay float32 on the caller's side. As with the int32 builder,
// the element count of the shape must match values.
KokoroResult<MLMultiArrayPtr> makeFloat16Array(const std::vector<int64_t>& shape, const std::vector<float>& values) {
  auto array = makeArray(shape, MLMultiArrayDataType::float16);
  if (!array) return array;
  halfRow(values.data(), static_cast<std::uint16_t*>((*array)->dataPointer()), values.size());
  return array;
}

KokoroResult<MLMultiArrayPtr> makeFloat32Array(const std::vector<int64_t>& shape, const std::vector<float>& values) {
  auto array = makeArray(shape, MLMultiArrayDataType::float32);
  if (!array) return array;
  std::memcpy((*array)->dataPointer(), values.data(), values.size() * sizeof(float));
  return array;
}

// Gives a new array even when the source is already float16, so the result never shares memory
// with a model's output. The shape must have the same element count as the source, because the
// loop bounds come from the source. Narrowing from float32 rounds to half precision.
KokoroResult<MLMultiArrayPtr> toFloat16(const std::vector<int64_t>& shape, const MLMultiArray& source) {
  auto target = makeArray(shape, MLMultiArrayDataType::float16);
  if (!target) return target;
  const auto count = static_cast<std::size_t>(source.count());
  auto* out = static_cast<std::uint16_t*>((*target)->dataPointer());
  if (isContiguous(source) && source.dataType() == MLMultiArrayDataType::float16) {
    std::memcpy(out, source.dataPointer(), count * sizeof(std::uint16_t));
  } else if (isContiguous(source) && source.dataType() == MLMultiArrayDataType::float32) {
    halfRow(static_cast<const float*>(source.dataPointer()), out, count);
  } else {
    // Padded arrays and other number types are read one element at a time; a block copy would take
    // the padding along and shift everything after it.
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = platform::floatToHalf(static_cast<float>(source.value(static_cast<int64_t>(i))));
    }
  }
  return target;
}

// Mirror of toFloat16, with the same three paths and the same demand on the shape. The block copy
// is now the float32 case and the half case is widened.
KokoroResult<MLMultiArrayPtr> toFloat32(const std::vector<int64_t>& shape, const MLMultiArray& source) {
  auto target = makeArray(shape, MLMultiArrayDataType::float32);
  if (!target) return target;
  const auto count = static_cast<std::size_t>(source.count());
  auto* out = static_cast<float*>((*target)->dataPointer());
  if (isContiguous(source) && source.dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(out, source.dataPointer(), count * sizeof(float));
  } else if (isContiguous(source) && source.dataType() == MLMultiArrayDataType::float16) {
    floatRow(static_cast<const std::uint16_t*>(source.dataPointer()), out, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(source.value(static_cast<int64_t>(i)));
  }
  return target;
}

// Drops shape and padding and leaves the values in one flat row, for results that the CPU uses
// itself: the durations and the final audio.
std::vector<float> toFloatArray(const MLMultiArray& source) {
  const auto count = static_cast<std::size_t>(source.count());
  std::vector<float> values(count);
  if (isContiguous(source) && source.dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(values.data(), source.dataPointer(), count * sizeof(float));
  } else if (isContiguous(source) && source.dataType() == MLMultiArrayDataType::float16) {
    floatRow(static_cast<const std::uint16_t*>(source.dataPointer()), values.data(), count);
  } else {
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(source.value(static_cast<int64_t>(i)));
  }
  return values;
}

// Each duration becomes a whole number of frames, at least 1, so no token vanishes from the
// alignment. For example 0.2 gives 1, 2.5 gives 3 because halves round away from zero, and a
// negative value gives 1.
KokoroResult<std::vector<int32_t>> wholeFrameDurations(const std::vector<float>& durations) {
  std::vector<int32_t> frames;
  frames.reserve(durations.size());
  for (float value : durations) {
    const double rounded = std::round(static_cast<double>(value));
    // Must come before the cast, since converting NaN, infinity or a value out of range to int32_t
    // is undefined. The comparison is done in double, which holds both int32 limits exactly.
    if (!std::isfinite(rounded) || rounded > std::numeric_limits<int32_t>::max() ||
        rounded < std::numeric_limits<int32_t>::min()) {
      return fail(KokoroErrors::predictionFailed(KokoroStages::rawValue(KokoroStage::postAlbert),
                                                 "duration " + std::to_string(value) + " is no frame count"));
    }
    frames.push_back(std::max<int32_t>(1, static_cast<int32_t>(rounded)));
  }
  return frames;
}

// An output that is missing and one that is not an array give the same error, which names the
// stage and the output.
KokoroResult<MLMultiArrayPtr> outputArray(const platform::ml::MLFeatureProvider& outputs, const std::string& name,
                                          KokoroStage stage) {
  auto value = outputs.featureValue(name);
  if (!value || !value->multiArrayValue()) {
    return fail(KokoroErrors::unexpectedOutputShape(KokoroStages::rawValue(stage),
                                                    "MLMultiArray for '" + name + "'", "nil"));
  }
  return value->multiArrayValue();
}

// Checks the inputs, runs one stage and stores its time in milliseconds. The timing is written
// only after success; a failed stage leaves it untouched.
KokoroResult<std::shared_ptr<platform::ml::MLFeatureProvider>> predict(
    KokoroStage stage, const platform::ml::MLModel& model, const std::map<std::string, MLMultiArrayPtr>& inputs,
    double& timing) {
  const std::string stageName = KokoroStages::rawValue(stage);
  // Each input's shape must be one the description admits, enumerated shapes included.
  const auto& described = model.modelDescription().inputDescriptionsByName;
  std::map<std::string, platform::ml::MLFeatureValue> features;
  for (const auto& [name, array] : inputs) {
    // An input that the model does not describe skips the shape check and is still passed on,
    // which leaves the verdict to the prediction itself.
    if (auto feature = described.find(name); feature != described.end()) {
      std::vector<platform::ml::MLDimensionNeed> needs;
      for (auto size : array->shape()) needs.push_back(platform::ml::MLDimensionNeed::exactly(size));
      auto binding = platform::ml::MLInputBinding::resolve(feature->second, needs, KokoroStages::modelFileName(stage));
      if (!binding) return fail(KokoroErrors::predictionFailed(stageName, binding.error().description));
    }
    features.emplace(name, platform::ml::MLFeatureValue(array));
  }
  const platform::ml::MLDictionaryFeatureProvider provider(std::move(features));
  // The clock starts after the inputs are checked and packed, so the time covers the prediction
  // alone. A steady clock is used because changes of the system time do not affect it.
  const auto start = std::chrono::steady_clock::now();
  auto outputs = model.asyncPrediction(provider);
  if (!outputs) return fail(KokoroErrors::predictionFailed(stageName, outputs.error().description));
  timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return *outputs;
}

KokoroResult<KokoroSynthesisResult> synthesize(const std::vector<int32_t>& tokenIds,
                                               const std::vector<float>& styleS,
                                               const std::vector<float>& styleTimbre, KokoroModelStore& store,
                                               float speed, const platform::CancellationToken& token) {
  // Both vectors have the same length, so this check cannot notice that they were swapped. The
  // order is that of the pair from KokoroVoicePack::styleVectors: styleS first, then styleTimbre.
  if (styleS.size() != 128) {
    return fail(KokoroErrors::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size())));
  }
  if (styleTimbre.size() != 128) {
    return fail(KokoroErrors::invalidVoicePack("style_timbre must be length 128, got " +
                                               std::to_string(styleTimbre.size())));
  }
  if (token.isCancelled()) return fail(cancelled());
  KokoroSynthesisResult result;
  const auto t = static_cast<int64_t>(tokenIds.size());
  auto inputIds = makeInt32Array({1, t}, tokenIds);
  if (!inputIds) return fail(inputIds.error());
  // The mask is all ones because the arrays are exactly as long as the token list and hold no
  // padding.
  auto mask = makeInt32Array({1, t}, std::vector<int32_t>(tokenIds.size(), 1));
  if (!mask) return fail(mask.error());
  auto styleS16 = makeFloat16Array({1, 128}, styleS);
  if (!styleS16) return fail(styleS16.error());
  // The timbre is built in two precisions: the noise stage gets float32, the vocoder stage
  // float16.
  auto timbre32 = makeFloat32Array({1, 128}, styleTimbre);
  if (!timbre32) return fail(timbre32.error());
  auto timbre16 = makeFloat16Array({1, 128}, styleTimbre);
  if (!timbre16) return fail(timbre16.error());
  auto speed16 = makeFloat16Array({1}, {speed});
  if (!speed16) return fail(speed16.error());

  using Outputs = std::shared_ptr<platform::ml::MLFeatureProvider>;
  // Fetches the model, predicts and then looks at the token. The local shared pointer keeps the
  // model alive during the prediction even if the store lets go of it meanwhile.
  auto run = [&](KokoroStage stage, const std::map<std::string, MLMultiArrayPtr>& inputs) -> KokoroResult<Outputs> {
    auto model = store.model(stage);
    if (!model) return fail(model.error());
    auto outputs = predict(stage, **model, inputs, result.timings.field(stage));
    if (!outputs) return outputs;
    // Cancellation takes effect between stages; a running prediction is not interrupted. After the
    // tail stage the token is no longer checked, so finished audio is returned even if a
    // cancellation arrived during that stage.
    if (stage != KokoroStage::tail && token.isCancelled()) return fail(cancelled());
    return outputs;
  };
  auto half = [](const std::vector<int64_t>& shape, const MLMultiArray& a) { return toFloat16(shape, a); };
  auto single = [](const std::vector<int64_t>& shape, const MLMultiArray& a) { return toFloat32(shape, a); };

  auto albert = run(KokoroStage::albert, {{"input_ids", *inputIds}, {"attention_mask", *mask}});
  if (!albert) return fail(albert.error());
  auto bertDur = convertOutput(**albert, "bert_dur", KokoroStage::albert, half);
  if (!bertDur) return fail(bertDur.error());

  auto post = run(KokoroStage::postAlbert, {{"bert_dur", *bertDur},
                                            {"input_ids", *inputIds},
                                            {"style_s", *styleS16},
                                            {"speed", *speed16},
                                            {"attention_mask", *mask}});
  if (!post) return fail(post.error());
  // Taken unconverted, since the durations go to the CPU for rounding and not directly into a
  // model.
  auto duration = outputArray(**post, "duration", KokoroStage::postAlbert);
  if (!duration) return fail(duration.error());
  auto d = convertOutput(**post, "d", KokoroStage::postAlbert, half);
  if (!d) return fail(d.error());
  auto tEn = convertOutput(**post, "t_en", KokoroStage::postAlbert, half);
  if (!tEn) return fail(tEn.error());

  auto frames = wholeFrameDurations(toFloatArray(**duration));
  if (!frames) return fail(frames.error());
  // Summed in 64 bits, as durations that each fit int32 could overflow together. Durations 0.2,
  // 2.5 and 3.4 give 1 + 3 + 3 = 7 frames.
  int64_t acousticFrames = 0;
  for (auto frame : *frames) acousticFrames += frame;
  // Checked before the alignment stage, so text that is too long fails before the five remaining
  // models are run. A sum equal to the cap is accepted.
  if (acousticFrames > KokoroConstants::maxAcousticFrames) {
    return fail(KokoroErrors::acousticFramesExceedCap(acousticFrames, KokoroConstants::maxAcousticFrames));
  }
  auto predDur = makeInt32Array({1, static_cast<int64_t>(frames->size())}, *frames);
  if (!predDur) return fail(predDur.error());

  auto alignment = run(KokoroStage::alignment, {{"pred_dur", *predDur}, {"d", *d}, {"t_en", *tEn}});
  if (!alignment) return fail(alignment.error());
  auto en = convertOutput(**alignment, "en", KokoroStage::alignment, half);
  if (!en) return fail(en.error());
  auto asr = convertOutput(**alignment, "asr", KokoroStage::alignment, half);
  if (!asr) return fail(asr.error());

  auto prosody = run(KokoroStage::prosody, {{"en", *en}, {"style_s", *styleS16}});
  if (!prosody) return fail(prosody.error());
  auto f0 = outputArray(**prosody, "F0", KokoroStage::prosody);
  if (!f0) return fail(f0.error());
  auto n = outputArray(**prosody, "N", KokoroStage::prosody);
  if (!n) return fail(n.error());
  // Both copies are made from the raw output: float32 for the noise stage and float16 for the
  // vocoder stage. Making the first from the second would carry the rounding of half precision
  // into the noise stage.
  auto f0Single = toFloat32((*f0)->shape(), **f0);
  if (!f0Single) return fail(f0Single.error());
  auto f0Half = toFloat16((*f0)->shape(), **f0);
  if (!f0Half) return fail(f0Half.error());
  auto nHalf = toFloat16((*n)->shape(), **n);
  if (!nHalf) return fail(nHalf.error());

  auto noise = run(KokoroStage::noise, {{"F0_curve", *f0Single}, {"style_timbre", *timbre32}});
  if (!noise) return fail(noise.error());
  auto source0 = convertOutput(**noise, "x_source_0", KokoroStage::noise, half);
  if (!source0) return fail(source0.error());
  auto source1 = convertOutput(**noise, "x_source_1", KokoroStage::noise, half);
  if (!source1) return fail(source1.error());

  auto vocoder = run(KokoroStage::vocoder, {{"asr", *asr},
                                            {"F0_curve", *f0Half},
                                            {"N_pred", *nHalf},
                                            {"x_source_0", *source0},
                                            {"x_source_1", *source1},
                                            {"style_timbre", *timbre16}});
  if (!vocoder) return fail(vocoder.error());
  // The one stage output besides F0 that is passed on as float32; the tail stage receives it in
  // that precision.
  auto xPre = convertOutput(**vocoder, "x_pre", KokoroStage::vocoder, single);
  if (!xPre) return fail(xPre.error());

  auto tail = run(KokoroStage::tail, {{"x_pre", *xPre}});
  if (!tail) return fail(tail.error());
  auto audio = outputArray(**tail, "audio", KokoroStage::tail);
  if (!audio) return fail(audio.error());

  // Flattens the audio whatever its shape and number type, so the sample count is the full element
  // count of the output.
  result.samples = toFloatArray(**audio);
  result.sampleRate = KokoroConstants::sampleRate;
  // Counts the ids exactly as passed in, including any special tokens that the caller put among
  // them.
  result.encoderTokens = t;
  result.acousticFrames = acousticFrames;
  return result;
}

}  // namespace KokoroSynthesizer

}  // namespace vantrel
