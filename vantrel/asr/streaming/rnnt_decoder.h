#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/asr/asr_failure.h"
#include "platform/ml/ml_model.h"
#include "vantrel/asr/streaming/reusable_inputs.h"

namespace vantrel {

// Greedy RNN-T decoding of a streaming encoder's output, frame by frame, with the prediction
// network's state carried from call to call. Ids 1024 (end of utterance) and 1026 (blank) are
// fixed by the Parakeet EOU vocabulary. Not synchronised: its owner serialises the calls.
class RnntDecoder {
 public:
  using ModelPtr = std::shared_ptr<const platform::ml::MLModel>;

  static constexpr std::int32_t blankId = 1026;
  static constexpr std::int32_t eouId = 1024;
  static constexpr std::int64_t maxSymbolsPerStep = 2;
  static constexpr std::int64_t hiddenSize = 640;
  static constexpr std::int64_t layers = 1;

  struct DecodeResult {
    std::vector<std::int64_t> tokenIds;
    std::vector<std::int64_t> tokenFrames;
    bool eouDetected = false;
  };

  // The fused decoder-joint model, when given, replaces the other two.
  RnntDecoder(ModelPtr decoderModel, ModelPtr jointModel, ModelPtr fusedModel = nullptr);

  void reset();
  // Frames startFrame … end − 1 of the [1, D, T] output, end = T, or min(T, frameLimit)
  // unless decodeAllFrames.
  ASRResultOf<DecodeResult> decode(const platform::ml::MLMultiArray& encoderOutput,
                                                           std::int64_t startFrame, std::int64_t frameLimit,
                                                           bool decodeAllFrames);
  // The same into `result`, cleared first and kept by a streaming caller from chunk to chunk.
  ASRResultOf<void> decodeInto(const platform::ml::MLMultiArray& encoderOutput, std::int64_t startFrame,
                               std::int64_t frameLimit, bool decodeAllFrames, DecodeResult& result);

  static platform::ml::MLMultiArrayPtr makeZeroState(std::int64_t layers, std::int64_t hiddenSize);
  // Element (0, c, t) for every channel c, as [1, D, 1].
  static platform::ml::MLMultiArrayPtr encoderFrame(const platform::ml::MLMultiArray& encoderOutput, std::int64_t t,
                                                    std::int64_t channels);
  // The last time step of a [1, H, T'] output, as [1, H, 1].
  static platform::ml::MLMultiArrayPtr lastDecoderStep(const platform::ml::MLMultiArray& decoderOutput);

  const platform::ml::MLMultiArray& hState() const { return *hState_; }
  const platform::ml::MLMultiArray& cState() const { return *cState_; }
  std::int32_t lastToken() const { return lastToken_; }

 private:
  struct Step {
    std::int32_t token = 0;
    platform::ml::MLMultiArrayPtr hOut, cOut;
  };
  ASRResultOf<Step> referenceStep();
  ASRResultOf<Step> fusedStep();

  ModelPtr decoderModel_;
  ModelPtr jointModel_;
  ModelPtr fusedModel_;
  platform::ml::MLMultiArrayPtr hState_;
  platform::ml::MLMultiArrayPtr cState_;
  std::int32_t lastToken_ = blankId;
  // Inputs reused on every step: the frame, the token fed, its length and the providers.
  platform::ml::MLMultiArrayPtr frame_, targets_, targetLength_, decoderStep_;
  ReusableInputs decoderInputs_{{"targets", "target_length", "h_in", "c_in"}};
  ReusableInputs jointInputs_{{"encoder_step", "decoder_step"}};
  ReusableInputs fusedInputs_{{"targets", "h_in", "c_in", "encoder_step"}};
};

}  // namespace vantrel
