#include "vantrel/diarization/chunked/model_contract.h"

#include <algorithm>

namespace vantrel::ModelContract {

using platform::ml::MLFeatureDescription;
using platform::ml::ShapeConstraintType;

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

std::string allowedText(const MLFeatureDescription& feature) {
  if (feature.constraintType == ShapeConstraintType::enumerated && !feature.enumeratedShapes.empty()) {
    std::string text = "one of ";
    for (size_t i = 0; i < feature.enumeratedShapes.size(); ++i) {
      text += (i ? ", " : "") + shapeText(feature.enumeratedShapes[i]);
    }
    return text;
  }
  std::string text = shapeText(feature.shape);
  if (feature.constraintType == ShapeConstraintType::range && !feature.sizeRangeForDimension.empty()) {
    text += " with ranges";
    for (const auto& [low, high] : feature.sizeRangeForDimension) {
      text += " " + std::to_string(low) + "..." + (high < 0 ? std::string("") : std::to_string(high));
    }
  }
  return text;
}

bool accepts(const MLFeatureDescription& feature, const std::vector<std::int64_t>& shape) {
  if (feature.constraintType == ShapeConstraintType::enumerated && !feature.enumeratedShapes.empty()) {
    return std::find(feature.enumeratedShapes.begin(), feature.enumeratedShapes.end(), shape) !=
           feature.enumeratedShapes.end();
  }
  if (feature.shape.empty()) return true;
  if (feature.shape.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (feature.constraintType == ShapeConstraintType::range && i < feature.sizeRangeForDimension.size()) {
      const auto [low, high] = feature.sizeRangeForDimension[i];
      if (shape[i] < low || (high >= 0 && shape[i] > high)) return false;
      continue;
    }
    if (feature.shape[i] >= 1 && feature.shape[i] != shape[i]) return false;
  }
  return true;
}

std::optional<std::string> inputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                        const std::string& name, const std::vector<std::int64_t>& shape) {
  const auto& inputs = model.modelDescription().inputDescriptionsByName;
  auto found = inputs.find(name);
  if (found == inputs.end()) return modelName + " model has no input \"" + name + "\"";
  if (found->second.type != platform::ml::MLFeatureType::multiArray ||
      found->second.dataType != platform::ml::MLMultiArrayDataType::float32) {
    return modelName + " model input \"" + name + "\" is not an array of 32-bit floats";
  }
  if (!accepts(found->second, shape)) {
    return modelName + " model input \"" + name + "\" must accept " + shapeText(shape) + "; its description allows " +
           allowedText(found->second);
  }
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> resolvedOutputShape(const platform::ml::MLModel& model,
                                                             const std::string& name) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  auto found = outputs.find(name);
  if (found == outputs.end()) return std::nullopt;
  const auto& feature = found->second;
  if (feature.constraintType == ShapeConstraintType::enumerated && feature.enumeratedShapes.size() == 1) {
    return feature.enumeratedShapes.front();
  }
  if (feature.shape.empty()) return std::nullopt;
  for (auto dimension : feature.shape) {
    if (dimension < 1) return std::nullopt;
  }
  return feature.shape;
}

}  // namespace vantrel::ModelContract
