#include "vantrel/asr/streaming/rnnt_decoder.h"

#include <cstdlib>

namespace vantrel {
namespace {

using platform::fail;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

MLMultiArrayPtr makeArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type) {
  auto array = MLMultiArray::make(shape, type);
  // The shapes are fixed and small: without them the decoder cannot work at all.
  if (!array) std::abort();
  return *array;
}

ASRResultOf<MLMultiArrayPtr> output(const platform::ml::MLFeatureProvider& provider,
                                                             const std::string& name) {
  auto value = provider.featureValue(name);
  if (!value || !value->multiArrayValue()) {
    return fail(RnntDecoderError{RnntDecoderError::Case::missingOutput, name});
  }
  return value->multiArrayValue();
}

}  // namespace

RnntDecoder::RnntDecoder(ModelPtr decoderModel, ModelPtr jointModel, ModelPtr fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
  reset();
}

void RnntDecoder::reset() {
  hState_ = makeZeroState(layers, hiddenSize);
  cState_ = makeZeroState(layers, hiddenSize);
  lastToken_ = blankId;
}

MLMultiArrayPtr RnntDecoder::makeZeroState(std::int64_t layerCount, std::int64_t width) {
  auto state = makeArray({layerCount, 1, width}, MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < state->count(); ++i) state->setValue(i, 0.0);
  return state;
}

MLMultiArrayPtr RnntDecoder::encoderFrame(const MLMultiArray& encoderOutput, std::int64_t t, std::int64_t channels) {
  auto frame = makeArray({1, channels, 1}, MLMultiArrayDataType::float32);
  for (std::int64_t c = 0; c < channels; ++c) frame->setValue(c, encoderOutput.value({0, c, t}));
  return frame;
}

MLMultiArrayPtr RnntDecoder::lastDecoderStep(const MLMultiArray& decoderOutput) {
  const std::int64_t h = decoderOutput.shape()[1];
  const std::int64_t last = decoderOutput.shape()[2] - 1;
  auto step = makeArray({1, h, 1}, MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < h; ++i) step->setValue(i, decoderOutput.value({0, i, last}));
  return step;
}

std::shared_ptr<MLDictionaryFeatureProvider> RnntDecoder::stateInputs(bool withLength) const {
  auto targets = makeArray({1, 1}, MLMultiArrayDataType::int32);
  targets->setValue(0, lastToken_);
  std::map<std::string, MLFeatureValue> features{{"targets", MLFeatureValue(targets)},
                                                 {"h_in", MLFeatureValue(hState_)},
                                                 {"c_in", MLFeatureValue(cState_)}};
  if (withLength) {
    auto length = makeArray({1}, MLMultiArrayDataType::int32);
    length->setValue(0, 1);
    features.emplace("target_length", MLFeatureValue(length));
  }
  return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

ASRResultOf<RnntDecoder::Step> RnntDecoder::referenceStep(const MLMultiArrayPtr& frame) {
  auto decoded = decoderModel_->prediction(*stateInputs(true));
  if (!decoded) return fail(decoded.error());
  auto decoderOut = output(**decoded, "decoder");
  if (!decoderOut) return fail(decoderOut.error());
  MLMultiArrayPtr step = *decoderOut;
  if (step->shape().size() == 3 && step->shape()[2] >= 2) step = lastDecoderStep(*step);
  MLDictionaryFeatureProvider jointInput({{"encoder_step", MLFeatureValue(frame)}, {"decoder_step", MLFeatureValue(step)}});
  auto joined = jointModel_->prediction(jointInput);
  if (!joined) return fail(joined.error());
  auto token = output(**joined, "token_id");
  if (!token) return fail(token.error());
  auto h = output(**decoded, "h_out");
  if (!h) return fail(h.error());
  auto c = output(**decoded, "c_out");
  if (!c) return fail(c.error());
  return Step{static_cast<std::int32_t>((*token)->value(0)), *h, *c};
}

ASRResultOf<RnntDecoder::Step> RnntDecoder::fusedStep(const MLMultiArrayPtr& frame) {
  auto inputs = stateInputs(false);
  std::map<std::string, MLFeatureValue> features = inputs->features();
  features.emplace("encoder_step", MLFeatureValue(frame));
  auto result = fusedModel_->prediction(MLDictionaryFeatureProvider(std::move(features)));
  if (!result) return fail(result.error());
  auto token = output(**result, "token_id");
  if (!token) return fail(token.error());
  auto h = output(**result, "h_out");
  if (!h) return fail(h.error());
  auto c = output(**result, "c_out");
  if (!c) return fail(c.error());
  return Step{static_cast<std::int32_t>((*token)->value(0)), *h, *c};
}

ASRResultOf<RnntDecoder::DecodeResult> RnntDecoder::decode(const MLMultiArray& encoderOutput,
                                                                                   std::int64_t startFrame,
                                                                                   std::int64_t frameLimit,
                                                                                   bool decodeAllFrames) {
  const std::int64_t channels = encoderOutput.shape()[1];
  const std::int64_t frames = encoderOutput.shape()[2];
  const std::int64_t end = decodeAllFrames ? frames : std::min(frames, frameLimit);
  DecodeResult result;
  for (std::int64_t t = startFrame; t < end; ++t) {
    const auto frame = encoderFrame(encoderOutput, t, channels);
    for (std::int64_t symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
      auto step = fusedModel_ ? fusedStep(frame) : referenceStep(frame);
      if (!step) return fail(step.error());
      if (step->token == eouId) {
        result.eouDetected = true;
        return result;
      }
      if (step->token == blankId) break;
      result.tokenIds.push_back(step->token);
      result.tokenFrames.push_back(t);
      lastToken_ = step->token;
      hState_ = step->hOut;
      cState_ = step->cOut;
    }
  }
  return result;
}

}  // namespace vantrel
