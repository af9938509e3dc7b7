/*
 * Turns encoder frames into token ids by running the prediction and joint networks, separately or
 * fused, and taking the token they name at each step. decodeInto() walks the frames and owns all
 * changes to the carried state; the two step functions only run models and return a candidate
 * token with its new state. That state is adopted just for an emitted token, so blanks, the end of
 * utterance and failures leave it as it was. It outlives the call, so consecutive chunks continue
 * one utterance until reset().
 */
#include "vantrel/asr/streaming/rnnt_decoder.h"

#include <cstdlib>

namespace vantrel {
namespace {

using platform::fail;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

MLMultiArrayPtr makeArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type) {
  auto array = MLMultiArray::make(shape, type);
  // The shapes are fixed and small: without them the decoder cannot work at all.
  if (!array) std::abort();
  return *array;
}

// Element [0, i, t] for i < n of a rank-3 array into a contiguous float32 array, by strides.
void copyColumn(const MLMultiArray& from, std::int64_t t, std::int64_t n, MLMultiArray& into) {
  // Strides locate the elements, so padded arrays work too. In a contiguous [1, 640, 4] array the
  // last two strides are 4 and 1, and channel 3 at time 2 is element 14.
  const auto& strides = from.strides();
  auto* out = static_cast<float*>(into.dataPointer());
  if (from.dataType() == MLMultiArrayDataType::float32) {
    const auto* data = static_cast<const float*>(from.dataPointer());
    for (std::int64_t i = 0; i < n; ++i) out[i] = data[i * strides[1] + t * strides[2]];
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(from.valueAtOffset(i * strides[1] + t * strides[2]));
}

const std::string kDecoder = "decoder", kTokenId = "token_id", kHOut = "h_out", kCOut = "c_out";

// A missing output and one that is not an array give the same error, which carries the output's
// name.
ASRResultOf<MLMultiArrayPtr> output(const platform::ml::MLFeatureProvider& provider, const std::string& name) {
  auto value = provider.featureValue(name);
  if (!value || !value->multiArrayValue()) {
    return fail(RnntDecoderError{RnntDecoderError::Case::missingOutput, name});
  }
  return value->multiArrayValue();
}

}  // namespace

// With a fused model the other two are never called. The target length is set once to 1, because
// each step feeds exactly one token.
RnntDecoder::RnntDecoder(ModelPtr decoderModel, ModelPtr jointModel, ModelPtr fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
  targets_ = makeArray({1, 1}, MLMultiArrayDataType::int32);
  targetLength_ = makeArray({1}, MLMultiArrayDataType::int32);
  targetLength_->setValue(0, 1);
  reset();
}

// Makes new arrays instead of clearing the old ones, since after an emitted token the state
// pointers refer to arrays the model returned. Blank stands in as the previous token at the start.
void RnntDecoder::reset() {
  hState_ = makeZeroState(layers, hiddenSize);
  cState_ = makeZeroState(layers, hiddenSize);
  lastToken_ = blankId;
}

MLMultiArrayPtr RnntDecoder::makeZeroState(std::int64_t layerCount, std::int64_t width) {
  // Arrays are made zero-filled.
  return makeArray({layerCount, 1, width}, MLMultiArrayDataType::float32);
}

MLMultiArrayPtr RnntDecoder::encoderFrame(const MLMultiArray& encoderOutput, std::int64_t t, std::int64_t channels) {
  auto frame = makeArray({1, channels, 1}, MLMultiArrayDataType::float32);
  copyColumn(encoderOutput, t, channels, *frame);
  return frame;
}

// Expects rank 3 with at least one time step, and allocates a new array per call, whereas
// referenceStep() refills a kept one.
MLMultiArrayPtr RnntDecoder::lastDecoderStep(const MLMultiArray& decoderOutput) {
  const std::int64_t h = decoderOutput.shape()[1];
  auto step = makeArray({1, h, 1}, MLMultiArrayDataType::float32);
  copyColumn(decoderOutput, decoderOutput.shape()[2] - 1, h, *step);
  return step;
}

// Runs the prediction network on the last token and state, then the joint on its output and the
// current frame. frame_ must be filled beforehand. Slot numbers follow the order of the names
// given to each ReusableInputs in the header.
ASRResultOf<RnntDecoder::Step> RnntDecoder::referenceStep() {
  static_cast<std::int32_t*>(targets_->dataPointer())[0] = lastToken_;
  decoderInputs_.set(0, targets_);
  decoderInputs_.set(1, targetLength_);
  decoderInputs_.set(2, hState_);
  decoderInputs_.set(3, cState_);
  auto decoded = decoderModel_->prediction(decoderInputs_);
  if (!decoded) return fail(decoded.error());
  auto decoderOut = output(**decoded, kDecoder);
  if (!decoderOut) return fail(decoderOut.error());
  MLMultiArrayPtr step = *decoderOut;
  // A single time step goes to the joint as it is; of several, only the last is used. A [1, 640,
  // 2] output is cut to its step 1, as [1, 640, 1].
  if (step->shape().size() == 3 && step->shape()[2] >= 2) {
    const std::int64_t h = step->shape()[1];
    // Allocated on first use and again only if the width changes.
    if (!decoderStep_ || decoderStep_->shape()[1] != h) decoderStep_ = makeArray({1, h, 1}, MLMultiArrayDataType::float32);
    copyColumn(*step, step->shape()[2] - 1, h, *decoderStep_);
    step = decoderStep_;
  }
  jointInputs_.set(0, frame_);
  jointInputs_.set(1, step);
  auto joined = jointModel_->prediction(jointInputs_);
  if (!joined) return fail(joined.error());
  auto token = output(**joined, kTokenId);
  if (!token) return fail(token.error());
  auto h = output(**decoded, kHOut);
  if (!h) return fail(h.error());
  auto c = output(**decoded, kCOut);
  if (!c) return fail(c.error());
  return Step{static_cast<std::int32_t>((*token)->value(0)), *h, *c};
}

// Gives the same kind of Step from one prediction; this model has no target length input, so its
// slots differ from the decoder's.
ASRResultOf<RnntDecoder::Step> RnntDecoder::fusedStep() {
  static_cast<std::int32_t*>(targets_->dataPointer())[0] = lastToken_;
  fusedInputs_.set(0, targets_);
  fusedInputs_.set(1, hState_);
  fusedInputs_.set(2, cState_);
  fusedInputs_.set(3, frame_);
  auto result = fusedModel_->prediction(fusedInputs_);
  if (!result) return fail(result.error());
  auto token = output(**result, kTokenId);
  if (!token) return fail(token.error());
  auto h = output(**result, kHOut);
  if (!h) return fail(h.error());
  auto c = output(**result, kCOut);
  if (!c) return fail(c.error());
  return Step{static_cast<std::int32_t>((*token)->value(0)), *h, *c};
}

// On failure the tokens found so far are dropped with the local result, yet the decoder state has
// already moved past them.
ASRResultOf<RnntDecoder::DecodeResult> RnntDecoder::decode(const MLMultiArray& encoderOutput, std::int64_t startFrame,
                                                           std::int64_t frameLimit, bool decodeAllFrames) {
  DecodeResult result;
  if (auto decoded = decodeInto(encoderOutput, startFrame, frameLimit, decodeAllFrames, result); !decoded) {
    return fail(decoded.error());
  }
  return result;
}

// On failure, result keeps the tokens emitted before the failing step, and the carried state
// matches the last of them.
ASRResultOf<void> RnntDecoder::decodeInto(const MLMultiArray& encoderOutput, std::int64_t startFrame,
                                          std::int64_t frameLimit, bool decodeAllFrames, DecodeResult& result) {
  result.tokenIds.clear();
  result.tokenFrames.clear();
  result.eouDetected = false;
  const std::int64_t channels = encoderOutput.shape()[1];
  const std::int64_t frames = encoderOutput.shape()[2];
  // With 10 frames, a start of 2 and a limit of 8, frames 2 to 7 are decoded. A start at or beyond
  // the end decodes nothing and leaves the state alone.
  const std::int64_t end = decodeAllFrames ? frames : std::min(frames, frameLimit);
  if (startFrame < end && (!frame_ || frame_->shape()[1] != channels)) {
    frame_ = makeArray({1, channels, 1}, MLMultiArrayDataType::float32);
  }
  for (std::int64_t t = startFrame; t < end; ++t) {
    copyColumn(encoderOutput, t, channels, *frame_);
    // Caps the tokens per frame, so a model that never answers blank still moves on: after two
    // tokens the next frame begins without waiting for one.
    for (std::int64_t symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
      auto step = fusedModel_ ? fusedStep() : referenceStep();
      if (!step) return fail(step.error());
      // The end token is not recorded, and the remaining frames are skipped. State and last token
      // stay as they were, so starting the next utterance afresh takes a reset().
      if (step->token == eouId) {
        result.eouDetected = true;
        return {};
      }
      // Blank ends the frame without adopting its state; the next frame is tried with the same
      // token and state.
      if (step->token == blankId) break;
      result.tokenIds.push_back(step->token);
      // Counts from the start of this encoder output, not of the stream. Two tokens may share a
      // frame.
      result.tokenFrames.push_back(t);
      // Token and both state arrays advance together, as the next step must feed the token that
      // follows this state.
      lastToken_ = step->token;
      hState_ = step->hOut;
      cState_ = step->cOut;
    }
  }
  return {};
}

}  // namespace vantrel
