#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/encoder_frame_view.h"

namespace vantrel {

// The joint model's input over the two step arrays of a decode call. The arrays are wrapped,
// never copied, so writing into them changes what the next prediction sees.
class ReusableJointInputProvider final : public platform::ml::MLFeatureProvider {
 public:
  ReusableJointInputProvider(MLMultiArrayPtr encoderStep, MLMultiArrayPtr decoderStep)
      : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

  std::vector<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
  std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

  const MLMultiArrayPtr& encoderStep() const { return encoderStep_; }
  const MLMultiArrayPtr& decoderStep() const { return decoderStep_; }

 private:
  MLMultiArrayPtr encoderStep_;
  MLMultiArrayPtr decoderStep_;
};

struct JointDecision {
  std::int64_t token = 0;
  // As the model gave it, not clamped.
  float probability = 0;
  std::int64_t durationClass = 0;
  std::optional<std::vector<std::int64_t>> topKIds;
  std::optional<std::vector<float>> topKLogits;
};

// The one-element outputs of the joint, written through output backings.
struct JointBackings {
  MLMultiArrayPtr tokenId;      // [1, 1, 1] Int32
  MLMultiArrayPtr probability;  // [1, 1, 1] Float32
  MLMultiArrayPtr duration;     // [1, 1, 1] Int32
};

// The prediction options one decode call shares between its decoder and joint runs.
struct TdtModelInference {
  std::shared_ptr<platform::ml::MLPredictionOptions> predictionOptions =
      std::make_shared<platform::ml::MLPredictionOptions>();

  // Checks a "decoder" output ([1, 640, T] or [1, T, 640] with T = 1, Float32) and copies its
  // 640 values into `destination` ([1, 640, 1] Float32), or into a new aligned array.
  static ASRResultOf<MLMultiArrayPtr> prepareDecoderProjection(const platform::ml::MLMultiArray& decoderOutput,
                                                               const MLMultiArrayPtr& destination);

  // Copies frame `frameIndex` into the encoder step and runs one joint prediction.
  ASRResultOf<JointDecision> runJointPrepared(const EncoderFrameView& frameView, std::int64_t frameIndex,
                                              const platform::ml::MLModel& jointModel, float* encoderStepPointer,
                                              std::int64_t encoderStepStride,
                                              const ReusableJointInputProvider& jointInput,
                                              const JointBackings& backings, bool readTopK) const;

  // Points the output backings at the joint's one-element arrays, unless they already are.
  void useJointBackings(const JointBackings& backings) const;

  // The named output as integers or floats; absent when missing or not a multi-array.
  static platform::Result<std::optional<std::vector<std::int64_t>>, ASRError> readInt32Array(
      const platform::ml::MLFeatureProvider& prediction, const std::string& name);
  static platform::Result<std::optional<std::vector<float>>, ASRError> readFloat32Array(
      const platform::ml::MLFeatureProvider& prediction, const std::string& name);

  // Reads the three one-element outputs and, with `readTopK`, the optional top-K pair.
  static platform::Result<JointDecision, ASRError> readJointDecision(const platform::ml::MLFeatureProvider& prediction,
                                                                     bool readTopK);
};

// The integer the platform's multi-array data type enumeration gives a type, as error texts print it.
std::int64_t dataTypeRawValue(MLMultiArrayDataType type);

}  // namespace vantrel
