/*
 * Compares a model's declared inputs and outputs with the shapes a caller intends to use, working
 * from the description alone without running a prediction. Problems come back as message text for
 * the caller to wrap, and an empty optional from the input check means the shape fits.
 */
#include "vantrel/diarization/chunked/model_contract.h"

#include <algorithm>

#include "platform/ml/ml_input_binding.h"

namespace vantrel::ModelContract {

using platform::ml::ShapeConstraintType;

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

std::optional<std::string> inputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                        const std::string& name, const std::vector<std::int64_t>& shape) {
  const auto& inputs = model.modelDescription().inputDescriptionsByName;
  auto found = inputs.find(name);
  if (found == inputs.end()) return "Model " + modelName + " has no input " + name;
  if (found->second.type != platform::ml::MLFeatureType::multiArray ||
      found->second.dataType != platform::ml::MLMultiArrayDataType::float32) {
    return "Model " + modelName + ": input " + name + " is not an array of 32-bit floats";
  }
  // Each requested size becomes an exact need, so the resolver decides whether a flexible input
  // admits this shape and supplies the wording if it does not.
  std::vector<platform::ml::MLDimensionNeed> needs;
  for (auto size : shape) needs.push_back(platform::ml::MLDimensionNeed::exactly(size));
  auto binding = platform::ml::MLInputBinding::resolve(found->second, needs, modelName);
  if (!binding) return binding.error().description;
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> resolvedOutputShape(const platform::ml::MLModel& model,
                                                             const std::string& name) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  auto found = outputs.find(name);
  if (found == outputs.end()) return std::nullopt;
  const auto& feature = found->second;
  // A list of allowed shapes with a single entry leaves no choice, so that entry counts as the
  // fixed shape.
  if (feature.constraintType == ShapeConstraintType::enumerated && feature.enumeratedShapes.size() == 1) {
    return feature.enumeratedShapes.front();
  }
  if (feature.shape.empty()) return std::nullopt;
  // A dimension below 1 is treated as not fixed, so [1, 0, 7] gives no shape.
  for (auto dimension : feature.shape) {
    if (dimension < 1) return std::nullopt;
  }
  return feature.shape;
}

}  // namespace vantrel::ModelContract
