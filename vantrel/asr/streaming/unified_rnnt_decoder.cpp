#include "vantrel/asr/streaming/unified_rnnt_decoder.h"

#include <limits>

#include "vantrel/asr/streaming/encoder_cache.h"

namespace vantrel {

using platform::fail;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

namespace {

const std::string kUnifiedRnntDecoderDecoder = "decoder", kUnifiedRnntDecoderHOut = "h_out", kUnifiedRnntDecoderCOut = "c_out", kUnifiedRnntDecoderTokenId = "token_id",
                  kTokenProb = "token_prob";

MLMultiArrayPtr decoderOutput(const MLFeatureProvider& provider, const std::string& name) {
  auto value = provider.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<const platform::ml::MLModel> decoderModel,
                                       std::shared_ptr<const platform::ml::MLModel> jointModel,
                                       const UnifiedConfig& config)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), config_(config) {}

ASRResultOf<std::unique_ptr<UnifiedRnntDecoder>> UnifiedRnntDecoder::make(
    std::shared_ptr<const platform::ml::MLModel> decoderModel, std::shared_ptr<const platform::ml::MLModel> jointModel,
    const UnifiedConfig& config) {
  if (config.blankIdx < std::numeric_limits<std::int32_t>::min() ||
      config.blankIdx > std::numeric_limits<std::int32_t>::max()) {
    return fail(ASRError::processingFailed("Unified blank id " + std::to_string(config.blankIdx) +
                                           " does not fit the decoder's token input"));
  }
  std::unique_ptr<UnifiedRnntDecoder> decoder(
      new UnifiedRnntDecoder(std::move(decoderModel), std::move(jointModel), config));
  if (auto fresh = decoder->reset(); !fresh) return fail(fresh.error());
  auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  if (!targets) return fail(targets.error());
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  if (!length) return fail(length.error());
  decoder->targets_ = *targets;
  decoder->targetLength_ = *length;
  return decoder;
}

ASRResultOf<MLMultiArrayPtr> UnifiedRnntDecoder::makeZeroState() const {
  auto state = EncoderCacheManager::makeZeroArray({config_.decoderLayers, 1, config_.decoderHidden},
                                                  MLMultiArrayDataType::float32);
  if (!state) return fail(state.error());
  return *state;
}

ASRResultOf<void> UnifiedRnntDecoder::reset() {
  auto h = makeZeroState();
  if (!h) return fail(h.error());
  hState_ = *h;
  auto c = makeZeroState();
  if (!c) return fail(c.error());
  cState_ = *c;
  lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
  return {};
}

ASRResultOf<UnifiedRnntDecoder::DecoderRun> UnifiedRnntDecoder::runDecoder(std::int32_t token, const MLMultiArrayPtr& h,
                                                                           const MLMultiArrayPtr& c) {
  static_cast<std::int32_t*>(targets_->dataPointer())[0] = token;
  static_cast<std::int32_t*>(targetLength_->dataPointer())[0] = 1;
  decoderInputs_.targets = targets_;
  decoderInputs_.targetLength = targetLength_;
  decoderInputs_.hIn = h;
  decoderInputs_.cIn = c;
  auto result = decoderModel_->prediction(decoderInputs_);
  if (!result) return fail(result.error());
  DecoderRun run{decoderOutput(**result, kUnifiedRnntDecoderDecoder), decoderOutput(**result, kUnifiedRnntDecoderHOut), decoderOutput(**result, kUnifiedRnntDecoderCOut)};
  if (!run.output || !run.h || !run.c) return fail(ASRError::processingFailed("Unified decoder failed"));
  return run;
}

ASRResultOf<void> UnifiedRnntDecoder::copyEncoderFrame(const MLMultiArray& encoderOutput, std::int64_t t) {
  const std::int64_t D = encoderOutput.shape()[1];
  if (!frame_ || frame_->shape()[1] != D) {
    auto made = MLMultiArray::make({1, D, 1}, MLMultiArrayDataType::float32);
    if (!made) return fail(made.error());
    frame_ = *made;
  }
  const auto& strides = encoderOutput.strides();
  auto* into = static_cast<float*>(frame_->dataPointer());
  if (encoderOutput.dataType() == MLMultiArrayDataType::float32) {
    const auto* data = static_cast<const float*>(encoderOutput.dataPointer());
    for (std::int64_t i = 0; i < D; ++i) into[i] = data[t * strides[2] + i * strides[1]];
  } else {
    for (std::int64_t i = 0; i < D; ++i) {
      into[i] = static_cast<float>(encoderOutput.valueAtOffset(t * strides[2] + i * strides[1]));
    }
  }
  return {};
}

ASRResultOf<std::vector<UnifiedRnntDecoder::Emission>> UnifiedRnntDecoder::decode(const MLMultiArray& encoderOutput,
                                                                                  std::int64_t startFrame,
                                                                                  std::int64_t endFrame,
                                                                                  std::int64_t frameOffset) {
  if (encoderOutput.shape().size() != 3 || startFrame < 0 || endFrame < startFrame ||
      endFrame > encoderOutput.shape()[2]) {
    return fail(ASRError::processingFailed("Unified decoder frames out of range"));
  }
  MLMultiArrayPtr h = hState_, c = cState_;
  std::int32_t last = lastToken_;
  auto next = runDecoder(last, h, c);
  if (!next) return fail(next.error());
  std::vector<Emission> emissions;
  if (startFrame == endFrame) return emissions;
  DecoderRun g = std::move(*next);
  for (std::int64_t t = startFrame; t < endFrame; ++t) {
    if (auto copied = copyEncoderFrame(encoderOutput, t); !copied) return fail(copied.error());
    for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
      jointInputs_.encoderStep = frame_;
      jointInputs_.decoderStep = g.output;
      auto joint = jointModel_->prediction(jointInputs_);
      if (!joint) return fail(joint.error());
      auto tokenId = decoderOutput(**joint, kUnifiedRnntDecoderTokenId);
      if (!tokenId || tokenId->count() < 1) {
        return fail(ASRError::processingFailed("Unified joint decision missing token_id"));
      }
      const auto k = static_cast<std::int32_t>(tokenId->value(0));
      if (k == config_.blankIdx) break;
      auto probability = decoderOutput(**joint, kTokenProb);
      const float p = probability && probability->count() > 0 ? static_cast<float>(probability->value(0)) : 0.0f;
      emissions.push_back(Emission{k, frameOffset + t, p});
      h = g.h;
      c = g.c;
      last = k;
      auto advanced = runDecoder(k, g.h, g.c);
      if (!advanced) return fail(advanced.error());
      g = std::move(*advanced);
    }
  }
  jointInputs_.decoderStep.reset();
  hState_ = h;
  cState_ = c;
  lastToken_ = last;
  return emissions;
}

}  // namespace vantrel
