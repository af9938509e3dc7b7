#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/streaming/unified_config.h"
#include "vantrel/asr/streaming/unified_feature_providers.h"

namespace vantrel {

// Greedy RNN-T decoding of Unified encoder output over an LSTM prediction network and a
// single-step joint that returns the chosen token and its probability. The LSTM state and the
// last token carry over between calls, so a stream decodes window by window as one sequence.
// The stored state is the one before the last token was read: each call re-reads that token.
// One recogniser's own; not for use from two threads.
class UnifiedRnntDecoder {
 public:
  struct Emission {
    std::int64_t token = 0;
    std::int64_t frame = 0;  // global encoder frame: the offset passed in plus the local frame
    float prob = 0;
    bool operator==(const Emission&) const = default;
  };
  struct DecoderRun {
    platform::ml::MLMultiArrayPtr output, h, c;
  };

  // Fails when a zero state cannot be made or the blank does not fit the Int32 token input.
  static ASRResultOf<std::unique_ptr<UnifiedRnntDecoder>> make(std::shared_ptr<const platform::ml::MLModel> decoderModel,
                                                               std::shared_ptr<const platform::ml::MLModel> jointModel,
                                                               const UnifiedConfig& config);

  // Zero LSTM state and the blank as the last token.
  ASRResultOf<void> reset();
  // Frames [startFrame, endFrame) of "encoder" [1, D, T]; the state is committed only when the
  // whole call succeeds. A range outside the time axis is refused.
  ASRResultOf<std::vector<Emission>> decode(const platform::ml::MLMultiArray& encoderOutput, std::int64_t startFrame,
                                            std::int64_t endFrame, std::int64_t frameOffset);
  ASRResultOf<DecoderRun> runDecoder(std::int32_t token, const platform::ml::MLMultiArrayPtr& h,
                                     const platform::ml::MLMultiArrayPtr& c);
  ASRResultOf<platform::ml::MLMultiArrayPtr> makeZeroState() const;

  const UnifiedConfig& config() const { return config_; }
  std::int32_t lastToken() const { return lastToken_; }
  const platform::ml::MLMultiArrayPtr& hState() const { return hState_; }
  const platform::ml::MLMultiArrayPtr& cState() const { return cState_; }

 private:
  UnifiedRnntDecoder(std::shared_ptr<const platform::ml::MLModel> decoderModel,
                     std::shared_ptr<const platform::ml::MLModel> jointModel, const UnifiedConfig& config);
  // Frame t of the encoder output into the kept [1, D, 1] array.
  ASRResultOf<void> copyEncoderFrame(const platform::ml::MLMultiArray& encoderOutput, std::int64_t t);

  std::shared_ptr<const platform::ml::MLModel> decoderModel_, jointModel_;
  UnifiedConfig config_;
  platform::ml::MLMultiArrayPtr hState_, cState_;
  std::int32_t lastToken_ = 0;
  // Inputs kept from step to step.
  platform::ml::MLMultiArrayPtr targets_, targetLength_, frame_;
  UnifiedDecoderFeatureProvider decoderInputs_;
  UnifiedJointDecisionFeatureProvider jointInputs_;
};

}  // namespace vantrel
