#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_feature_provider.h"

namespace vantrel {

// The inputs of the Unified models. Each picks its value by as much of the asked name as
// tells its own inputs apart; the models only ask for the names they declare.
class UnifiedEncoderFeatureProvider : public platform::ml::MLFeatureProvider {
 public:
  UnifiedEncoderFeatureProvider(platform::ml::MLMultiArrayPtr mel, platform::ml::MLMultiArrayPtr melLength)
      : mel(std::move(mel)), melLength(std::move(melLength)) {}
  std::vector<std::string> featureNames() const override { return {"mel", "mel_length"}; }
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override {
    return platform::ml::MLFeatureValue(name.size() == 3 ? mel : melLength);
  }

  platform::ml::MLMultiArrayPtr mel, melLength;
};

class UnifiedDecoderFeatureProvider : public platform::ml::MLFeatureProvider {
 public:
  UnifiedDecoderFeatureProvider() = default;
  UnifiedDecoderFeatureProvider(platform::ml::MLMultiArrayPtr hIn, platform::ml::MLMultiArrayPtr cIn,
                                platform::ml::MLMultiArrayPtr targets, platform::ml::MLMultiArrayPtr targetLength)
      : hIn(std::move(hIn)), cIn(std::move(cIn)), targets(std::move(targets)), targetLength(std::move(targetLength)) {}
  std::vector<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override {
    if (name.size() == 7) return platform::ml::MLFeatureValue(targets);
    if (name.size() == 4) return platform::ml::MLFeatureValue(name[0] == 'h' ? hIn : cIn);
    return platform::ml::MLFeatureValue(targetLength);
  }

  platform::ml::MLMultiArrayPtr hIn, cIn, targets, targetLength;
};

class UnifiedJointDecisionFeatureProvider : public platform::ml::MLFeatureProvider {
 public:
  UnifiedJointDecisionFeatureProvider() = default;
  UnifiedJointDecisionFeatureProvider(platform::ml::MLMultiArrayPtr encoderStep,
                                      platform::ml::MLMultiArrayPtr decoderStep)
      : encoderStep(std::move(encoderStep)), decoderStep(std::move(decoderStep)) {}
  std::vector<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override {
    return platform::ml::MLFeatureValue(!name.empty() && name[0] == 'e' ? encoderStep : decoderStep);
  }

  platform::ml::MLMultiArrayPtr encoderStep, decoderStep;
};

}  // namespace vantrel
