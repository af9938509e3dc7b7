/*
 * Turns one text into a waveform by running four models in a fixed order and reshaping the arrays
 * passed between them. The predicted duration drives the rest: it sets the number of latent
 * frames, which selects the estimator and its run length, and at the end it sets where the
 * waveform is cut. Values travel as flat row-major vectors and become model arrays through
 * makeTensor, while supertonic3Floats brings results back. Every step returns a result, and
 * synthesize stops at the first error. The one member that changes during synthesis is the running
 * total of prediction time.
 */
#include "vantrel/tts/supertonic3/supertonic3_synthesizer.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace vantrel {

using platform::fail;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;
namespace C = Supertonic3Constants;

namespace {

// Copies the values into a new array after checking that they fill the shape: {1, 2, 3} needs
// exactly 6 values, and an empty shape needs 1. The copy is bytewise, so Value must have the same
// layout as the given type; the two wrappers below pair float with float32 and int32_t with int32.
// The stage is only used to label the error.
template <typename Value>
Supertonic3Result<MLMultiArrayPtr> make(const std::vector<Value>& values, const std::vector<std::int64_t>& shape,
                                        MLMultiArrayDataType type, const char* stage) {
  std::int64_t product = 1;
  for (auto dimension : shape) product *= dimension;
  if (product != static_cast<std::int64_t>(values.size())) {
    return fail(Supertonic3Error::invalidTensorShape(stage, std::to_string(product) + " (shape " +
                                                                supertonic3ListText(shape) + ")",
                                                     std::to_string(values.size())));
  }
  auto array = MLMultiArray::make(shape, type);
  if (!array) return fail(array.error());
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy((*array)->dataPointer(), values.data(), values.size() * sizeof(Value));
  return std::move(*array);
}

// The engine is per thread and seeded once per thread, so concurrent callers do not share its
// state. Dropping 8 of the 32 bits leaves at most 16777215, which a float holds exactly; the
// result therefore stays below 1, where a full 32-bit value could round up to it.
float systemUniform() {
  static thread_local std::mt19937 engine{std::random_device{}()};
  // 24 random bits, as the platform's unit draw.
  return static_cast<float>(engine() >> 8) / 16777216.0f;
}

// Rounds towards zero: 1.5 seconds at a rate of 1001 is 1501.5 and gives 1501. Non-finite and
// non-positive products give 0, and that test must come before the cast, because converting NaN or
// infinity to an integer is undefined.
std::int64_t samplesOf(float seconds, std::int64_t sampleRate) {
  const float product = seconds * static_cast<float>(sampleRate);
  if (!std::isfinite(product) || product <= 0) return 0;
  return static_cast<std::int64_t>(product);
}

}  // namespace

namespace Supertonic3MultiArray {
Supertonic3Result<MLMultiArrayPtr> makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
  return make(values, shape, MLMultiArrayDataType::float32, "makeFloat32");
}
Supertonic3Result<MLMultiArrayPtr> makeInt32(const std::vector<std::int32_t>& values,
                                             const std::vector<std::int64_t>& shape) {
  return make(values, shape, MLMultiArrayDataType::int32, "makeInt32");
}
}  // namespace Supertonic3MultiArray

// A contiguous float32 array is copied in one block. Other types and strided layouts go through
// value(i), which is slower but yields the elements by logical index, so padding in memory does
// not end up in the result.
std::vector<float> supertonic3Floats(const MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(std::max<std::int64_t>(array.count(), 0)));
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
    if (!values.empty()) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    return values;
  }
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
  return values;
}

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor)
    : store_(std::move(store)), processor_(std::move(processor)) {}

// Whatever the factory reports is wrapped in one invalidTensorShape error that carries the
// requested shape, the number of values and the original message.
template <typename Value>
Supertonic3Result<MLMultiArrayPtr> Supertonic3Synthesizer::makeTensor(
    const std::vector<Value>& values, const std::vector<std::int64_t>& shape,
    const std::function<Supertonic3Result<MLMultiArrayPtr>(const std::vector<Value>&, const std::vector<std::int64_t>&)>&
        factory) {
  auto array = factory(values, shape);
  if (!array) {
    return fail(Supertonic3Error::invalidTensorShape("tensor", supertonic3ListText(shape),
                                                     "len=" + std::to_string(values.size()) + " (" +
                                                         array.error().localizedDescription() + ")"));
  }
  return std::move(*array);
}

// The template body lives in this source file, so other source files can link only against the
// instantiations listed here. A new value type needs its own entry.
template Supertonic3Result<MLMultiArrayPtr> Supertonic3Synthesizer::makeTensor<float>(
    const std::vector<float>&, const std::vector<std::int64_t>&,
    const std::function<Supertonic3Result<MLMultiArrayPtr>(const std::vector<float>&, const std::vector<std::int64_t>&)>&);
template Supertonic3Result<MLMultiArrayPtr> Supertonic3Synthesizer::makeTensor<std::int32_t>(
    const std::vector<std::int32_t>&, const std::vector<std::int64_t>&,
    const std::function<Supertonic3Result<MLMultiArrayPtr>(const std::vector<std::int32_t>&,
                                                          const std::vector<std::int64_t>&)>&);

// The stage names the model in the error text and does not affect the call. Time is added before
// the output is checked, so failed predictions count towards predictionSeconds too.
Supertonic3Result<std::shared_ptr<platform::ml::MLFeatureProvider>> Supertonic3Synthesizer::predict(
    const std::string& stage, const platform::ml::MLModel& model, const Inputs& inputs) const {
  std::map<std::string, platform::ml::MLFeatureValue> features;
  for (const auto& [name, array] : inputs) features.emplace(name, platform::ml::MLFeatureValue(array));
  platform::ml::MLDictionaryFeatureProvider provider(std::move(features));
  const auto start = std::chrono::steady_clock::now();
  auto output = model.prediction(provider);
  predictionSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!output) return fail(Supertonic3Error::inferenceFailed(stage, output.error().description));
  return std::move(*output);
}

// Lets the estimator's output serve as its next input. Only the element count has to agree, so an
// output of shape {4, 10} is accepted for {1, 4, 10} and copied into that shape. An array that
// already has the right shape, type and layout is returned as it is, without a copy.
Supertonic3Result<MLMultiArrayPtr> Supertonic3Synthesizer::normalizeDenoisedLatent(const MLMultiArrayPtr& array,
                                                                                    const std::vector<std::int64_t>& shape) {
  std::int64_t product = 1;
  for (auto dimension : shape) product *= dimension;
  if (array->count() != product) {
    return fail(Supertonic3Error::invalidTensorShape("vector_estimator", supertonic3ListText(shape),
                                                     "count=" + std::to_string(array->count())));
  }
  if (array->shape() == shape && array->dataType() == MLMultiArrayDataType::float32 && array->isContiguous()) return array;
  return Supertonic3MultiArray::makeFloat32(supertonic3Floats(*array), shape);
}

// Writes one row per length, with 1 for real frames and 0 for padding. Lengths {2, 4} with
// latentLength 3 give 1 1 0 and 1 1 1, the 4 being capped at 3.
std::vector<float> Supertonic3Synthesizer::latentMask(const std::vector<std::int64_t>& lengths, std::int64_t latentLength) {
  std::vector<float> mask;
  for (auto length : lengths) {
    for (std::int64_t f = 0; f < latentLength; ++f) mask.push_back(f < std::min(length, latentLength) ? 1.0f : 0.0f);
  }
  return mask;
}

// Sizes the latent for the longest duration in the batch and fills it with Gaussian noise. With
// 100 × 4 = 400 samples per frame and a rate of 1000, durations of 1.0 and 0.5 seconds are 1000
// and 500 samples, so 3 and 2 frames: length is 3 and the second row's last frame is masked. An
// empty batch gives empty noise of length 0.
Supertonic3Result<Supertonic3Synthesizer::Noise> Supertonic3Synthesizer::sampleNoisyLatent(
    const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
    std::int64_t chunkCompressFactor, std::int64_t latentDim, const std::function<float()>& uniform) {
  const std::int64_t perFrame = baseChunkSize * chunkCompressFactor;
  // A configuration without samples per frame cannot size a latent.
  if (perFrame <= 0 || chunkCompressFactor <= 0 || latentDim <= 0) {
    return fail(Supertonic3Error::invalidTensorShape("tensor", "a positive samples-per-frame and latent size",
                                                     std::to_string(perFrame) + " samples per frame"));
  }
  // This has to run before max_element, because NaN breaks the ordering that the search for the
  // longest duration relies on.
  for (float d : durations) {
    if (!std::isfinite(d)) return fail(Supertonic3Error::inferenceFailed("duration_predictor", "non-finite duration"));
  }
  const float longest = durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
  const std::int64_t samples = samplesOf(longest, sampleRate);
  // Rounds up so that a partly filled frame is still covered: at 400 samples per frame, 400
  // samples need 1 frame and 401 need 2.
  auto frames = [&](std::int64_t w) { return w <= 0 ? 0 : (w + perFrame - 1) / perFrame; };
  Noise noise;
  noise.batch = static_cast<std::int64_t>(durations.size());
  noise.channels = chunkCompressFactor * latentDim;
  noise.length = frames(samples);
  const auto draw = uniform ? uniform : std::function<float()>(systemUniform);
  noise.values.resize(static_cast<std::size_t>(noise.batch * noise.channels * noise.length));
  // Box-Muller transform, using the cosine value of each pair. It takes two draws per value, u1
  // first, so a repeatable uniform source gives repeatable noise only while this order stays.
  // Raising u1 to at least 0.0001 avoids the logarithm of zero and limits the magnitude to about
  // 4.29.
  for (auto& value : noise.values) {
    const float u1 = draw();
    const float u2 = draw();
    value = std::cos(6.2831855f * u2) * std::sqrt(-2.0f * std::log(std::max(u1, 0.0001f)));
  }
  std::vector<std::int64_t> lengths;
  for (float d : durations) lengths.push_back(frames(samplesOf(d, sampleRate)));
  noise.mask = latentMask(lengths, noise.length);
  // Clears the noise past each item's own length so that the values agree with the mask. The flat
  // index follows batch, channel, frame: with 2 channels and length 3, item 1, channel 0, frame 2
  // is (1 × 2 + 0) × 3 + 2 = 8.
  for (std::int64_t b = 0; b < noise.batch; ++b) {
    for (std::int64_t c = 0; c < noise.channels; ++c) {
      for (std::int64_t f = lengths[static_cast<std::size_t>(b)]; f < noise.length; ++f) {
        noise.values[static_cast<std::size_t>((b * noise.channels + c) * noise.length + f)] = 0.0f;
      }
    }
  }
  return noise;
}

// Works on a batch of one, which is why the leading dimension is 1 throughout and only the first
// row of the encoded text is used. The duration model must run before the noise is drawn, and the
// noise length must be known before the store is asked for an estimator.
Supertonic3Result<std::pair<std::vector<float>, float>> Supertonic3Synthesizer::synthesize(
    const std::string& text, const std::string& language, const Supertonic3VoiceStyle& voiceStyle, std::int64_t steps,
    float speed) {
  // Zero steps are accepted: the refinement loop is then skipped and the vocoder receives the
  // initial noise.
  if (steps < 0) return fail(Supertonic3Error::inferenceFailed("vector_estimator", "negative step count"));
  auto encoded = processor_.process({text}, {language});
  if (!encoded) return fail(encoded.error());
  // The front() calls below depend on these three checks.
  if (encoded->textIds.empty() || encoded->textMask.empty() || encoded->textMask.front().empty()) {
    return fail(Supertonic3Error::emptyText());
  }
  std::vector<std::int32_t> ids;
  // The model input is 32-bit, so an id outside that range is held at the nearest limit instead of
  // wrapping round to some other id.
  for (auto id : encoded->textIds.front()) {
    ids.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                     std::numeric_limits<std::int32_t>::max())));
  }
  const auto& maskRow = encoded->textMask.front().front();
  const std::function<Supertonic3Result<MLMultiArrayPtr>(const std::vector<float>&, const std::vector<std::int64_t>&)>
      floats = Supertonic3MultiArray::makeFloat32;
  const std::function<Supertonic3Result<MLMultiArrayPtr>(const std::vector<std::int32_t>&,
                                                         const std::vector<std::int64_t>&)>
      ints = Supertonic3MultiArray::makeInt32;
  auto textIds = makeTensor(ids, {1, static_cast<std::int64_t>(ids.size())}, ints);
  if (!textIds) return fail(textIds.error());
  auto textMask = makeTensor(maskRow, {1, 1, static_cast<std::int64_t>(maskRow.size())}, floats);
  if (!textMask) return fail(textMask.error());
  // Replaces the first dimension with 1 and keeps the rest, so {1, 8, 16} stays as it is. The
  // value count must still fill the result, or makeTensor fails.
  auto styleShape = [](const std::vector<std::int64_t>& dims) {
    std::vector<std::int64_t> shape = {1};
    if (dims.size() > 1) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
  };
  auto styleTtl = makeTensor(voiceStyle.ttlValues, styleShape(voiceStyle.ttlDims), floats);
  if (!styleTtl) return fail(styleTtl.error());
  auto styleDp = makeTensor(voiceStyle.dpValues, styleShape(voiceStyle.dpDims), floats);
  if (!styleDp) return fail(styleDp.error());

  auto durationModel = store_->durationPredictor();
  if (!durationModel) return fail(durationModel.error());
  auto durationOutput =
      predict("duration_predictor", **durationModel, {{"text_ids", *textIds}, {"text_mask", *textMask}, {"style_dp", *styleDp}});
  if (!durationOutput) return fail(durationOutput.error());
  auto durationValue = (*durationOutput)->featureValue("duration");
  if (!durationValue || !durationValue->multiArrayValue()) {
    return fail(Supertonic3Error::inferenceFailed("duration_predictor", "missing 'duration' output"));
  }
  std::vector<float> durations = supertonic3Floats(*durationValue->multiArrayValue());
  // Speed divides the duration: at speed 2, a predicted 3 seconds becomes 1.5. Both the divisor
  // and the result are held at durationFloor or above, and the scaled value sets the latent length
  // as well as the final cut.
  const float divisor = speed <= C::durationFloor ? C::durationFloor : speed;
  for (auto& d : durations) d = std::max(d / divisor, C::durationFloor);

  auto encoderModel = store_->textEncoder();
  if (!encoderModel) return fail(encoderModel.error());
  auto encoderOutput =
      predict("text_encoder", **encoderModel, {{"text_ids", *textIds}, {"text_mask", *textMask}, {"style_ttl", *styleTtl}});
  if (!encoderOutput) return fail(encoderOutput.error());
  auto textEmb = (*encoderOutput)->featureValue("text_emb");
  if (!textEmb || !textEmb->multiArrayValue()) {
    return fail(Supertonic3Error::inferenceFailed("text_encoder", "missing 'text_emb' output"));
  }

  const auto config = store_->config();
  auto noise = sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                 config.ttl.chunkCompressFactor, config.ttl.latentDim);
  if (!noise) return fail(noise.error());
  const std::int64_t channels = noise->channels, length = noise->length;
  auto estimator = store_->vectorEstimator(length);
  if (!estimator) return fail(estimator.error());
  const std::int64_t runLength = estimator->second;
  std::vector<float> latentValues = noise->values;
  std::vector<float> mask = noise->mask;
  // An estimator may run at a longer length than the latent has. Each channel is then padded on
  // its own, since frames are the innermost dimension: with 2 channels, length 3 and run length 4,
  // a b c d e f becomes a b c 0 d e f 0. Appending zeros at the end of the flat vector would shift
  // every channel after the first.
  if (runLength != length) {
    std::vector<float> padded(static_cast<std::size_t>(channels * runLength), 0.0f);
    for (std::int64_t c = 0; c < channels; ++c) {
      std::copy_n(latentValues.begin() + c * length, length, padded.begin() + c * runLength);
    }
    latentValues = std::move(padded);
    // The mask is a single row, so extending its end is enough to mark the padded frames as
    // unused.
    mask.resize(static_cast<std::size_t>(runLength), 0.0f);
  }
  const std::vector<std::int64_t> latentShape = {1, channels, runLength};
  auto latent = makeTensor(latentValues, latentShape, floats);
  if (!latent) return fail(latent.error());
  auto latentMaskArray = makeTensor(mask, {1, 1, runLength}, floats);
  if (!latentMaskArray) return fail(latentMaskArray.error());
  MLMultiArrayPtr current = *latent;
  // Each pass feeds the previous output back as noisy_latent, while the text, style and mask
  // inputs stay the same. current_step counts from 0, so with 4 steps the model sees 0, 1, 2 and 3
  // against a total_step of 4.
  for (std::int64_t step = 0; step < steps; ++step) {
    auto currentStep = makeTensor(std::vector<float>{static_cast<float>(step)}, {1}, floats);
    auto totalStep = makeTensor(std::vector<float>{static_cast<float>(steps)}, {1}, floats);
    if (!currentStep) return fail(currentStep.error());
    if (!totalStep) return fail(totalStep.error());
    auto output = predict("vector_estimator", *estimator->first,
                          {{"noisy_latent", current},
                           {"text_emb", textEmb->multiArrayValue()},
                           {"style_ttl", *styleTtl},
                           {"latent_mask", *latentMaskArray},
                           {"text_mask", *textMask},
                           {"current_step", *currentStep},
                           {"total_step", *totalStep}});
    if (!output) return fail(output.error());
    auto denoised = (*output)->featureValue("denoised_latent");
    if (!denoised || !denoised->multiArrayValue()) {
      return fail(Supertonic3Error::inferenceFailed("vector_estimator", "missing 'denoised_latent' output"));
    }
    auto normalized = normalizeDenoisedLatent(denoised->multiArrayValue(), latentShape);
    if (!normalized) return fail(normalized.error());
    current = *normalized;
  }
  // Undoes the padding channel by channel, so the vocoder gets only the frames that belong to the
  // utterance.
  if (runLength != length) {
    const auto values = supertonic3Floats(*current);
    std::vector<float> cropped(static_cast<std::size_t>(channels * length));
    for (std::int64_t c = 0; c < channels; ++c) {
      std::copy_n(values.begin() + c * runLength, length, cropped.begin() + c * length);
    }
    auto croppedArray = makeTensor(cropped, {1, channels, length}, floats);
    if (!croppedArray) return fail(croppedArray.error());
    current = *croppedArray;
  }

  auto vocoderModel = store_->vocoder();
  if (!vocoderModel) return fail(vocoderModel.error());
  auto vocoderOutput = predict("vocoder", **vocoderModel, {{"latent", current}});
  if (!vocoderOutput) return fail(vocoderOutput.error());
  auto wav = (*vocoderOutput)->featureValue("wav");
  if (!wav || !wav->multiArrayValue()) return fail(Supertonic3Error::inferenceFailed("vocoder", "missing 'wav' output"));
  std::vector<float> samples = supertonic3Floats(*wav->multiArrayValue());
  const float duration = durations.empty() ? 0.0f : durations.front();
  // Frames were rounded up, so the waveform can run past the predicted duration. In the case of
  // 1000 samples held in 3 frames of 400, a waveform of 1200 samples is cut to 1000. A shorter
  // waveform is not extended, and a cut to zero samples is not applied.
  const std::int64_t kept = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()),
                                                   samplesOf(duration, config.ae.sampleRate));
  if (kept >= 1) samples.resize(static_cast<std::size_t>(kept));
  return std::pair{std::move(samples), duration};
}

}  // namespace vantrel
