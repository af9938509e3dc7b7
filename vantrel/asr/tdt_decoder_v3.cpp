/*
 * Turns encoder frames into tokens with frame positions, durations and confidences, using a greedy
 * loop over a prediction network and a joint model. decodeWithTimings works out the start frame,
 * then repeats: project the predictor output, ask the joint at a frame, filter the token by
 * language, and either skip ahead on a blank or record the token and feed it back. The request's
 * TdtDecoderState is changed in place, and the frames overrun at the end are left in it for the
 * next call. A Workspace made per call holds the arrays that the steps reuse.
 */
#include "vantrel/asr/tdt_decoder_v3.h"

#include <algorithm>
#include <cmath>

#include "vantrel/shared/asr_constants.h"

namespace vantrel {
namespace {

using platform::fail;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLPredictionOptions;

bool isBoundaryToken(std::int64_t token) {
  const auto& ids = ASRConstants::boundaryTokenIds;
  return std::find(ids.begin(), ids.end(), token) != ids.end();
}

// The shape a one-element joint output is declared with, so that its backing matches it.
std::vector<std::int64_t> backingShape(const platform::ml::MLModel& joint, const std::string& name) {
  const auto& outputs = joint.modelDescription().outputDescriptionsByName;
  const auto found = outputs.find(name);
  if (found != outputs.end() && !found->second.shape.empty()) {
    const auto& shape = found->second.shape;
    const bool single = std::all_of(shape.begin(), shape.end(), [](std::int64_t d) { return d == 1; });
    if (single) return shape;
  }
  return {1, 1, 1};
}

// The per-call arrays, created once and reused by every step.
struct Workspace {
  MLMultiArrayPtr targets;
  MLMultiArrayPtr targetLength;
  MLMultiArrayPtr encoderStep;
  MLMultiArrayPtr decoderStep;
  std::unique_ptr<ReusableJointInputProvider> jointInput;
  JointBackings backings;
  float* encoderStepPointer = nullptr;
  std::int64_t encoderStepStride = 1;
  // Decoder input over the state arrays, rebuilt only when those arrays change.
  std::unique_ptr<MLDictionaryFeatureProvider> decoderInput;
  MLMultiArrayPtr inputHidden;
  MLMultiArrayPtr inputCell;
  MLPredictionOptions decoderOptions;
};

ASRResultOf<Workspace> makeWorkspace(std::int64_t hiddenSize, std::int64_t width, const platform::ml::MLModel& joint) {
  Workspace work;
  auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  if (!targets) return fail(targets.error());
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  if (!length) return fail(length.error());
  // One token is fed per run, so the length is set here once and stays 1.
  static_cast<std::int32_t*>((*length)->dataPointer())[0] = 1;
  auto encoderStep = alignedContiguousArray({1, hiddenSize, 1}, MLMultiArrayDataType::float32);
  if (!encoderStep) return fail(encoderStep.error());
  auto decoderStep = alignedContiguousArray({1, width, 1}, MLMultiArrayDataType::float32);
  if (!decoderStep) return fail(decoderStep.error());
  auto tokenId = MLMultiArray::make(backingShape(joint, "token_id"), MLMultiArrayDataType::int32);
  if (!tokenId) return fail(tokenId.error());
  auto probability = MLMultiArray::make(backingShape(joint, "token_prob"), MLMultiArrayDataType::float32);
  if (!probability) return fail(probability.error());
  auto duration = MLMultiArray::make(backingShape(joint, "duration"), MLMultiArrayDataType::int32);
  if (!duration) return fail(duration.error());
  work.targets = *targets;
  work.targetLength = *length;
  work.encoderStep = *encoderStep;
  work.decoderStep = *decoderStep;
  work.jointInput = std::make_unique<ReusableJointInputProvider>(work.encoderStep, work.decoderStep);
  work.backings = {*tokenId, *probability, *duration};
  work.encoderStepPointer = static_cast<float*>(work.encoderStep->dataPointer());
  work.encoderStepStride = work.encoderStep->strides()[1];
  return work;
}

}  // namespace

float TdtDecoderV3::clampedConfidence(float probability) {
  // A NaN would pass through both comparisons below, and positive infinity would become 1, so they
  // are sent to 0 first.
  if (!std::isfinite(probability)) return 0;
  const float capped = std::min(probability, 1.0f);
  return capped < 0 ? 0 : capped;
}

platform::Result<std::int64_t, ASRError> TdtDecoderV3::durationValue(const std::vector<std::int64_t>& bins,
                                                                     std::int64_t durationClass) {
  // The class is an index, not a frame count: with bins {0, 1, 2, 4}, class 3 gives 4 frames and
  // class 4 is an error.
  if (durationClass < 0 || durationClass >= static_cast<std::int64_t>(bins.size())) {
    return fail(ASRError::processingFailed("Duration bin index out of range: " + std::to_string(durationClass)));
  }
  return bins[static_cast<std::size_t>(durationClass)];
}

platform::Result<MLMultiArrayPtr, ASRError> TdtDecoderV3::requireMultiArray(
    const platform::ml::MLFeatureProvider& prediction, const std::string& name, const std::string& message) {
  auto value = prediction.featureValue(name);
  if (!value || !value->multiArrayValue()) return fail(ASRError::processingFailed(message));
  return value->multiArrayValue();
}

ASRResultOf<TdtHypothesis> TdtDecoderV3::decodeWithTimings(const TdtDecodeRequest& request,
                                                           const platform::CancellationToken& cancel) const {
  TdtDecoderState& state = *request.decoderState;
  const TdtConfig& tdt = config_.tdtConfig;
  const std::int64_t blank = tdt.blankId;
  // Too few frames to decode: the hypothesis is empty and the state keeps its token and time jump.
  if (request.encoderSequenceLength < 2) return TdtHypothesis(state);

  auto viewResult = EncoderFrameView::make(request.encoderOutput, request.encoderSequenceLength,
                                           config_.encoderHiddenSize);
  if (!viewResult) return fail(viewResult.error());
  const EncoderFrameView& view = *viewResult;

  TdtHypothesis hypothesis(state);
  hypothesis.lastToken = state.lastToken;
  std::int64_t t = request.startFrame;
  if (request.usesTimeJump) {
    t = request.contextFrameAdjustment;
    // A jump of 3 with an adjustment of -1 starts at frame 2, and a jump of 2 with -5 is held at
    // 0. When both are 0 the start is defaultStartFrame, 25. Without a stored jump the adjustment
    // alone is the start.
    if (state.timeJump) {
      t = (*state.timeJump == 0 && request.contextFrameAdjustment == 0)
              ? defaultStartFrame
              : std::max<std::int64_t>(0, *state.timeJump + request.contextFrameAdjustment);
    }
  }
  // Neither padding frames nor frames beyond the encoder's length are decoded; L is the last index
  // that may be read.
  const std::int64_t E = std::min(request.actualAudioFrames, request.encoderSequenceLength);
  const std::int64_t L = E - 1;
  if (t >= E) return TdtHypothesis(state);
  // Room for a token on most frames, so that recording seldom reallocates.
  const auto expected = static_cast<std::size_t>(std::clamp<std::int64_t>(E - t, 1, 4096));
  hypothesis.ySequence.reserve(expected);
  hypothesis.timestamps.reserve(expected);
  hypothesis.tokenDurations.reserve(expected);
  hypothesis.tokenConfidences.reserve(expected);

  // The prediction network's width is its state's.
  const auto& stateShape = state.hiddenState->shape();
  const std::int64_t width = stateShape.empty() ? TdtDecoderState::predictionWidth : stateShape.back();
  auto workResult = makeWorkspace(config_.encoderHiddenSize, width, *request.jointModel);
  if (!workResult) return fail(workResult.error());
  Workspace& work = *workResult;
  auto* targetData = static_cast<std::int32_t*>(work.targets->dataPointer());
  const bool readTopK = request.language.has_value();
  const bool restrictedFilterApplies = request.language && script(*request.language) == Script::latin &&
                                       *request.language != Language::english && request.vocabulary != nullptr;

  // One prediction-network run: the new LSTM state lands in the state's own arrays.
  auto decoderStep = [&](std::int64_t label) -> ASRResultOf<MLMultiArrayPtr> {
    targetData[0] = static_cast<std::int32_t>(label);
    // As long as the state keeps the same arrays, compared by pointer, the provider and the
    // backings stay valid and only targetData changes.
    if (!work.decoderInput || work.inputHidden != state.hiddenState || work.inputCell != state.cellState) {
      work.decoderInput = std::make_unique<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
          {"targets", MLFeatureValue(work.targets)},
          {"target_length", MLFeatureValue(work.targetLength)},
          {"h_in", MLFeatureValue(state.hiddenState)},
          {"c_in", MLFeatureValue(state.cellState)}});
      // The outputs are backed by the input arrays themselves, so a run overwrites the state it
      // has just read.
      work.decoderOptions.outputBackings = {{"h_out", state.hiddenState}, {"c_out", state.cellState}};
      work.inputHidden = state.hiddenState;
      work.inputCell = state.cellState;
    }
    auto prediction = request.decoderModel->prediction(*work.decoderInput, work.decoderOptions);
    if (!prediction) return fail(prediction.error());
    // Also covers a model that returns arrays of its own: the state then points to those, and the
    // next run sees the difference above and rebuilds its input.
    state.update(**prediction);
    static const std::string kDecoderName = "decoder";
    static const std::string kInvalidDecoderOutput = "Invalid decoder output";
    auto output = requireMultiArray(**prediction, kDecoderName, kInvalidDecoderOutput);
    if (!output) return fail(output.error());
    return *output;
  };

  // Joint decision at frame f on the prepared decoder step; the probability comes back clamped.
  auto jointStep = [&](std::int64_t f) -> ASRResultOf<JointDecision> {
    // Reads work.decoderStep through jointInput, so prepareDecoder must already have filled it for
    // the current token.
    auto decision = modelInference_.runJointPrepared(view, f, *request.jointModel, work.encoderStepPointer,
                                                     work.encoderStepStride, *work.jointInput, work.backings, readTopK);
    if (!decision) return decision;
    decision->probability = clampedConfidence(decision->probability);
    return decision;
  };

  // Runs before the loop tests for a blank, so the loop acts on the filtered token; the duration
  // class stays the one the joint gave.
  auto applyHints = [&](JointDecision& decision) {
    if (!request.language) return;
    applyScriptFilter(decision.token, decision.probability, decision.topKIds, decision.topKLogits, request.language,
                      request.vocabulary, blank);
    if (restrictedFilterApplies && decision.topKIds && decision.topKLogits) {
      replaceRestrictedToken(decision.token, decision.probability, *decision.topKIds, *decision.topKLogits,
                             *request.vocabulary, blank);
    }
  };

  auto record = [&](const JointDecision& decision, std::int64_t globalFrame, std::int64_t duration) {
    // Only the lists and the score skip the token: it is still fed to the predictor and still
    // becomes lastToken.
    if (!request.recordAllTokens && globalFrame < request.recordFromGlobalFrame) return;
    hypothesis.ySequence.push_back(decision.token);
    hypothesis.score += decision.probability;
    hypothesis.timestamps.push_back(globalFrame);
    hypothesis.tokenConfidences.push_back(decision.probability);
    hypothesis.tokenDurations.push_back(duration);
  };

  auto emitToDecoder = [&](std::int64_t tokenId, MLMultiArrayPtr& cached) -> ASRResultOf<void> {
    auto output = decoderStep(tokenId);
    if (!output) return fail(output.error());
    cached = *output;
    state.predictorOutput = cached;
    return {};
  };

  auto prepareDecoder = [&](MLMultiArrayPtr& cached) -> ASRResultOf<void> {
    // The output is absent when, for example, the previous call ended on a boundary token; the
    // last token is then run again to get one.
    if (!cached) {
      auto output = decoderStep(hypothesis.lastToken.value_or(blank));
      if (!output) return fail(output.error());
      cached = *output;
    }
    auto projected = TdtModelInference::prepareDecoderProjection(*cached, work.decoderStep);
    if (!projected) return fail(projected.error());
    return {};
  };

  // A fresh or reset state: the network reads a blank from zeroed arrays, which yields the first
  // output the joint needs.
  if (!state.lastToken && !state.predictorOutput) {
    zeroFloatArray(*state.hiddenState);
    zeroFloatArray(*state.cellState);
    auto primed = decoderStep(blank);
    if (!primed) return fail(primed.error());
    state.predictorOutput = *primed;
  }
  MLMultiArrayPtr cached = state.predictorOutput;
  std::int64_t lastEmissionFrame = -1;
  std::int64_t symbolsAtFrame = 0;

  // The model's reference greedy decode: a blank moves on at least one frame, a token stays
  // where its duration puts it (0 included) and is kept even when that is past the end, and
  // only the last of maxSymbolsPerStep tokens in a row on one frame that would stay there is
  // moved on by one frame.
  while (t < E) {
    if (cancel.isCancelled()) return fail(platform::CancellationError());
    // Projecting once per outer pass is enough: blanks leave the predictor output as it is, so the
    // inner loop reuses the prepared step.
    if (auto prepared = prepareDecoder(cached); !prepared) return fail(prepared.error());
    auto decision = jointStep(std::min(t, L));
    if (!decision) return fail(decision.error());
    applyHints(*decision);
    auto duration = durationValue(tdt.durationBins, decision->durationClass);
    if (!duration) return fail(duration.error());
    std::int64_t d = *duration;
    // A blank with duration 0 would put the same question to the joint at the same frame again and
    // again.
    if (decision->token == blank) d = std::max<std::int64_t>(d, 1);
    std::int64_t emissionFrame = t;
    std::int64_t next = t + d;

    // Blanks are skipped without a run of the prediction network. With E = 10, a blank of 2 at
    // frame 4 moves to 6; a token of 1 there leaves emissionFrame 6 and next 7.
    while (next < E && decision->token == blank) {
      if (cancel.isCancelled()) return fail(platform::CancellationError());
      t = next;
      decision = jointStep(std::min(t, L));
      if (!decision) return fail(decision.error());
      applyHints(*decision);
      duration = durationValue(tdt.durationBins, decision->durationClass);
      if (!duration) return fail(duration.error());
      d = *duration;
      if (decision->token == blank) d = std::max<std::int64_t>(d, 1);
      next = t + d;
      emissionFrame = t;
    }
    // Still blank here means that next has reached E. The overrun is kept in t: with E = 10, a
    // blank of 4 at frame 9 ends at 13.
    if (decision->token == blank) {
      t = next;
      break;
    }
    record(*decision, emissionFrame + request.globalFrameOffset, d);
    hypothesis.lastToken = decision->token;
    if (auto fed = emitToDecoder(decision->token, cached); !fed) return fail(fed.error());

    if (emissionFrame == lastEmissionFrame) {
      ++symbolsAtFrame;
    } else {
      symbolsAtFrame = 1;
      lastEmissionFrame = emissionFrame;
    }
    // With the default limit of 10, a tenth token in a row at frame 7 with duration 0 gives next =
    // 8 instead of 7, which keeps a run of zero durations from going on without end. The duration
    // already recorded stays 0.
    if (symbolsAtFrame >= tdt.maxSymbolsPerStep && next == emissionFrame) ++next;
    t = next;
  }

  state.lastToken = hypothesis.lastToken;
  state.predictorOutput = cached;
  // Dropping the output makes the next call run this token through the network again instead of
  // reusing the stored result.
  if (hypothesis.lastToken && isBoundaryToken(*hypothesis.lastToken)) state.predictorOutput.reset();
  if (request.isLastChunk) {
    state.timeJump.reset();
  } else {
    // The loop ends with t at or past E, so this is the overrun: t = 13 and E = 10 leave 3, and a
    // stop exactly at E leaves 0.
    state.timeJump = t - E;
  }
  // Taken last, since the copy made when the hypothesis was built lacks the new token, output and
  // time jump.
  hypothesis.decState = state;
  return hypothesis;
}

}  // namespace vantrel
