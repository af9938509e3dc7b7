/*
 * Runs the joint model for one frame at a time and prepares its decoder input.
 * prepareDecoderProjection brings the predictor output into a [1, width, 1] step array;
 * runJointPrepared then copies one encoder frame, points the model's outputs at the caller's
 * arrays and reads back the token, probability and duration class. Shapes and types that do not
 * fit come back as errors or, for the three scalars, are converted by value. Decisions are copied
 * out, so the output arrays can be reused for the next frame.
 */
#include "vantrel/asr/tdt_model_inference.h"

#include <limits>

#include "vantrel/asr/tdt_decoder_state.h"

namespace vantrel {
namespace {

using platform::fail;

bool fitsInt32TdtModelInference(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

std::string joinedShape(const std::vector<std::int64_t>& shape) {
  std::string text;
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "x" : "") + std::to_string(shape[i]);
  return text;
}

// The raw pointer comes from the value kept in holder, so the holder must outlive its use. Null
// covers both a missing output and one that holds no array.
const platform::ml::MLMultiArray* outputArray(const platform::ml::MLFeatureProvider& prediction,
                                              const std::string& name, std::optional<MLFeatureValue>& holder) {
  holder = prediction.featureValue(name);
  if (!holder) return nullptr;
  return holder->multiArrayValue().get();
}

}  // namespace

std::int64_t dataTypeRawValue(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float16: return 65552;
    case MLMultiArrayDataType::float32: return 65568;
    case MLMultiArrayDataType::float64: return 65600;
    case MLMultiArrayDataType::int32: return 131104;
    case MLMultiArrayDataType::int8: return 131080;
  }
  return 0;
}

// The two arrays are the ones the provider holds throughout, so a new step needs only new contents
// in them, not a new provider. Any other name gives nullopt.
std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& name) const {
  if (name == "encoder_step") return MLFeatureValue(encoderStep_);
  if (name == "decoder_step") return MLFeatureValue(decoderStep_);
  return std::nullopt;
}

ASRResultOf<MLMultiArrayPtr> TdtModelInference::prepareDecoderProjection(const platform::ml::MLMultiArray& output,
                                                                         const MLMultiArrayPtr& destination) {
  const auto& shape = output.shape();
  // The width the destination was made for; 640 in the published sets.
  const std::int64_t width =
      destination && destination->shape().size() == 3 ? destination->shape()[1] : TdtDecoderState::predictionWidth;
  if (shape.size() != 3) {
    return fail(ASRError::processingFailed("Invalid decoder projection rank: " + shapeDescription(shape)));
  }
  if (shape[0] != 1) {
    return fail(ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0])));
  }
  if (output.dataType() != MLMultiArrayDataType::float32) {
    return fail(ASRError::processingFailed(std::string("Unsupported decoder projection type: ") +
                                           platform::ml::dataTypeName(output.dataType())));
  }
  std::size_t hiddenAxis = 0;
  std::size_t timeAxis = 0;
  // The hidden axis may be last or in the middle: with width 640, [1, 1, 640] takes axis 2 and [1,
  // 640, 1] takes axis 1. [1, 640, 640] takes axis 2 and then fails the time check.
  if (shape[2] == width) {
    hiddenAxis = 2;
    timeAxis = 1;
  } else if (shape[1] == width) {
    hiddenAxis = 1;
    timeAxis = 2;
  } else {
    return fail(ASRError::processingFailed("Decoder projection hidden size mismatch: " + shapeDescription(shape)));
  }
  // The destination has room for one predictor step, so a longer time axis is an error rather than
  // being cut down to its first step.
  if (shape[timeAxis] != 1) {
    return fail(ASRError::processingFailed("Decoder projection time axis must be 1: " + shapeDescription(shape)));
  }
  MLMultiArrayPtr target = destination;
  // A given array must already be [1, width, 1] Float32 and is filled in place, so a joint input
  // that holds it sees the new step. Without one, a new array is allocated and returned.
  if (target) {
    const auto& targetShape = target->shape();
    const bool stepShape =
        targetShape.size() == 3 && targetShape[0] == 1 && targetShape[1] == width && targetShape[2] == 1;
    if (target->dataType() != MLMultiArrayDataType::float32 || !stepShape) {
      return fail(ASRError::processingFailed("Prepared decoder step shape mismatch: " + joinedShape(target->shape())));
    }
  } else {
    auto created = ANEMemoryUtils::createAlignedArray({1, width, 1}, MLMultiArrayDataType::float32, true);
    if (!created) return fail(created.error());
    target = *created;
  }
  const std::int64_t sourceStride = output.strides()[hiddenAxis];
  const std::int64_t destinationStride = target->strides()[1];
  if (!fitsInt32TdtModelInference(destinationStride)) {
    return fail(ASRError::processingFailed("Decoder destination stride exceeds supported range"));
  }
  if (!fitsInt32TdtModelInference(sourceStride)) return fail(ASRError::processingFailed("Decoder projection stride exceeds supported range"));
  // A destination stride of 0 would write all elements to one slot, and a negative source stride
  // would read from before the data pointer.
  if (sourceStride < 0 || destinationStride <= 0) {
    return fail(ASRError::processingFailed("Unsupported decoder projection stride: " + std::to_string(sourceStride)));
  }
  // Each side keeps its own stride: a source stride of 16 and a destination stride of 1 take
  // element 3 from index 48 to index 3.
  stridedCopy(static_cast<const float*>(output.dataPointer()), sourceStride, static_cast<float*>(target->dataPointer()),
              destinationStride, width);
  return target;
}

// Const, yet it changes the options reached through predictionOptions, which the next joint run
// passes to the model.
void TdtModelInference::useJointBackings(const JointBackings& backings) const {
  auto& current = predictionOptions->outputBackings;
  // The map is kept when it already names these same three arrays, compared by pointer, so a loop
  // over frames builds it once.
  if (current.size() == 3) {
    auto token = current.find("token_id");
    auto probability = current.find("token_prob");
    auto duration = current.find("duration");
    if (token != current.end() && token->second == backings.tokenId && probability != current.end() &&
        probability->second == backings.probability && duration != current.end() &&
        duration->second == backings.duration) {
      return;
    }
  }
  current = {{"token_id", backings.tokenId}, {"token_prob", backings.probability}, {"duration", backings.duration}};
}

platform::Result<JointDecision, ASRError> TdtModelInference::readJointDecision(
    const platform::ml::MLFeatureProvider& prediction, bool readTopK) {
  std::optional<MLFeatureValue> tokenHolder, probabilityHolder, durationHolder;
  const auto* token = outputArray(prediction, "token_id", tokenHolder);
  if (!token) return fail(ASRError::processingFailed("Joint decision output missing token_id"));
  const auto* probability = outputArray(prediction, "token_prob", probabilityHolder);
  if (!probability) return fail(ASRError::processingFailed("Joint decision output missing token_prob"));
  const auto* duration = outputArray(prediction, "duration", durationHolder);
  if (!duration) return fail(ASRError::processingFailed("Joint decision output missing duration"));
  // Counts are checked instead of shapes, so [1], [1, 1] and [1, 1, 1] all pass; the reads of the
  // first element below rely on this.
  if (token->count() != 1 || probability->count() != 1 || duration->count() != 1) {
    return fail(ASRError::processingFailed("Joint decision returned unexpected tensor shapes"));
  }
  JointDecision decision;
  // Read as the contract's types; an output of another type is converted by value rather
  // than reinterpreted, so a mislabelled model cannot make us read past a short buffer.
  decision.token = token->dataType() == MLMultiArrayDataType::int32
                       ? *static_cast<const std::int32_t*>(token->dataPointer())
                       : static_cast<std::int64_t>(token->value(0));
  decision.probability = probability->dataType() == MLMultiArrayDataType::float32
                             ? *static_cast<const float*>(probability->dataPointer())
                             : static_cast<float>(probability->value(0));
  decision.durationClass = duration->dataType() == MLMultiArrayDataType::int32
                               ? *static_cast<const std::int32_t*>(duration->dataPointer())
                               : static_cast<std::int64_t>(duration->value(0));
  // Without readTopK the two optional lists are left unset, and top-K outputs the model may have
  // are not checked either.
  if (!readTopK) return decision;
  auto ids = readInt32Array(prediction, "top_k_ids");
  if (!ids) return fail(ids.error());
  auto logits = readFloat32Array(prediction, "top_k_logits");
  if (!logits) return fail(logits.error());
  // A model with neither output is accepted; one without the other is refused, since ids and
  // logits are matched by position.
  if (ids->has_value() != logits->has_value()) {
    return fail(ASRError::processingFailed(
        "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"));
  }
  if (ids->has_value() && (*ids)->size() != (*logits)->size()) {
    return fail(ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string((*ids)->size()) +
                                           " vs " + std::to_string((*logits)->size())));
  }
  decision.topKIds = std::move(*ids);
  decision.topKLogits = std::move(*logits);
  return decision;
}

ASRResultOf<JointDecision> TdtModelInference::runJointPrepared(
    const EncoderFrameView& frameView, std::int64_t frameIndex, const platform::ml::MLModel& jointModel,
    float* encoderStepPointer, std::int64_t encoderStepStride, const ReusableJointInputProvider& jointInput,
    const JointBackings& backings, bool readTopK) const {
  // The frame goes into the array behind jointInput, so it has to be copied before the prediction.
  // The decoder step is used as it stands, from an earlier prepareDecoderProjection.
  if (auto copied = frameView.copyFrame(frameIndex, encoderStepPointer, encoderStepStride); !copied) {
    return fail(copied.error());
  }
  useJointBackings(backings);
  auto prediction = jointModel.prediction(jointInput, *predictionOptions);
  if (!prediction) return fail(prediction.error());
  // The values are taken out of the output arrays here, before a later run can overwrite them.
  auto decision = readJointDecision(**prediction, readTopK);
  if (!decision) return fail(decision.error());
  return std::move(*decision);
}

// A missing output is a success with an empty optional, which lets the caller tell it from a wrong
// element type, an error. The values are widened from Int32 to 64 bits.
platform::Result<std::optional<std::vector<std::int64_t>>, ASRError> TdtModelInference::readInt32Array(
    const platform::ml::MLFeatureProvider& prediction, const std::string& name) {
  std::optional<MLFeatureValue> holder;
  const auto* array = outputArray(prediction, name, holder);
  if (!array) return std::optional<std::vector<std::int64_t>>();
  if (array->dataType() != MLMultiArrayDataType::int32) {
    return fail(ASRError::processingFailed("Expected Int32 for " + name + ", got " +
                                           std::to_string(dataTypeRawValue(array->dataType()))));
  }
  std::vector<std::int64_t> values(static_cast<std::size_t>(array->count()));
  // By strides: an output the model left non-contiguous is still read element by element.
  const auto* data = static_cast<const std::int32_t*>(array->dataPointer());
  const bool contiguous = array->isContiguous();
  for (std::int64_t i = 0; i < array->count(); ++i) {
    values[static_cast<std::size_t>(i)] = contiguous ? data[i] : data[array->offsetOf(i)];
  }
  return std::optional<std::vector<std::int64_t>>(std::move(values));
}

// Treats absence and a wrong type as readInt32Array does. A Float16 or Float64 output is refused,
// not converted, unlike the scalars in readJointDecision.
platform::Result<std::optional<std::vector<float>>, ASRError> TdtModelInference::readFloat32Array(
    const platform::ml::MLFeatureProvider& prediction, const std::string& name) {
  std::optional<MLFeatureValue> holder;
  const auto* array = outputArray(prediction, name, holder);
  if (!array) return std::optional<std::vector<float>>();
  if (array->dataType() != MLMultiArrayDataType::float32) {
    return fail(ASRError::processingFailed("Expected Float32 for " + name + ", got " +
                                           std::to_string(dataTypeRawValue(array->dataType()))));
  }
  std::vector<float> values(static_cast<std::size_t>(array->count()));
  const auto* data = static_cast<const float*>(array->dataPointer());
  // Asked once before the loop, so the plain index serves the contiguous case and offsets are
  // worked out only for other layouts.
  const bool contiguous = array->isContiguous();
  for (std::int64_t i = 0; i < array->count(); ++i) {
    values[static_cast<std::size_t>(i)] = contiguous ? data[i] : data[array->offsetOf(i)];
  }
  return std::optional<std::vector<float>>(std::move(values));
}

}  // namespace vantrel
