/*
 * Compares what a loaded model declares with what a caller will feed it or read from it, and words
 * the mismatch. The checks only read the model's description and return nullopt for a fit.
 * inputProblem tests the element type, then leaves presence, kind and shape to arrayInputProblem,
 * which lets the model layer's input binding decide unless the shape is enumerated and has an open
 * dimension. firstProblem reduces a row of such results to the one a loader reports.
 */
#include "vantrel/shared/models/model_contract.h"

#include <algorithm>

#include "platform/ml/ml_input_binding.h"

namespace vantrel::ModelContract {

using platform::ml::MLFeatureDescription;
using platform::ml::ShapeConstraintType;

namespace {

// Spells an open dimension as a word: {1, any, 80} gives "[1, any, 80]", where shapeText would
// print -1.
std::string neededShapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    text += (i ? ", " : "") + (shape[i] == any ? std::string("any") : std::to_string(shape[i]));
  }
  return text + "]";
}

// A size the description admits at `index`, for a dimension the caller adapts to: its
// default, else the low end of its range, else 1.
std::int64_t sizeAdmittedAt(const MLFeatureDescription& feature, std::size_t index) {
  if (index < feature.shape.size() && feature.shape[index] >= 1) return feature.shape[index];
  if (feature.constraintType == ShapeConstraintType::range && index < feature.sizeRangeForDimension.size()) {
    // A range may start at 0, which is no usable size: 0 to 3000 yields 1, while 16 to 3000 yields
    // 16.
    return std::max<std::int64_t>(1, feature.sizeRangeForDimension[index].first);
  }
  return 1;
}

bool enumeratedShapeFits(const std::vector<std::int64_t>& admitted, const std::vector<std::int64_t>& needed) {
  // The ranks must agree first, as the loop indexes both shapes by the same position. A need of
  // {1, any, 80} fits {1, 200, 80}, but neither {1, 200, 64} nor {200, 80}.
  if (admitted.size() != needed.size()) return false;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    if (needed[i] != any && admitted[i] != needed[i]) return false;
  }
  return true;
}

}  // namespace

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

std::optional<std::string> arrayInputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                             const std::string& name, const std::vector<std::int64_t>& shape) {
  const auto& inputs = model.modelDescription().inputDescriptionsByName;
  auto found = inputs.find(name);
  if (found == inputs.end()) return "Model " + modelName + " has no input " + name;
  const MLFeatureDescription& feature = found->second;
  if (feature.type != platform::ml::MLFeatureType::multiArray) {
    return "Model " + modelName + ": input " + name + " is not a multi-array";
  }
  const bool adapts = std::find(shape.begin(), shape.end(), any) != shape.end();
  // Enumerated sizes go together, so an open dimension cannot be filled in on its own. With {1,
  // 100} as default and {2, 200} as the other shape, a need of {2, any} would become {2, 100},
  // which neither has, although {2, 200} fits. Each listed shape is therefore tried whole.
  if (adapts && feature.constraintType == ShapeConstraintType::enumerated && !feature.enumeratedShapes.empty()) {
    for (const auto& admitted : feature.enumeratedShapes) {
      if (enumeratedShapeFits(admitted, shape)) return std::nullopt;
    }
    return "Model " + modelName + ": input " + name + " needs the shape " + neededShapeText(shape) +
           ", but none of its enumerated shapes has it";
  }
  std::vector<platform::ml::MLDimensionNeed> needs;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // The binding is asked for exact sizes, so an open dimension takes one the description admits:
    // {1, any} against a default of {1, 512} asks for {1, 512}.
    needs.push_back(platform::ml::MLDimensionNeed::exactly(shape[i] == any ? sizeAdmittedAt(feature, i) : shape[i]));
  }
  auto binding = platform::ml::MLInputBinding::resolve(feature, needs, modelName);
  if (!binding) return binding.error().description;
  return std::nullopt;
}

std::optional<std::string> inputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                        const std::string& name, const std::vector<std::int64_t>& shape) {
  const auto& inputs = model.modelDescription().inputDescriptionsByName;
  auto found = inputs.find(name);
  // A missing input or one that is not a multi-array passes this test on purpose of order:
  // arrayInputProblem below names those two problems itself.
  if (found != inputs.end() && found->second.type == platform::ml::MLFeatureType::multiArray &&
      found->second.dataType != platform::ml::MLMultiArrayDataType::float32) {
    return "Model " + modelName + ": input " + name + " is not an array of 32-bit floats";
  }
  return arrayInputProblem(model, modelName, name, shape);
}

std::optional<std::string> declaredInputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                                const std::string& name) {
  if (model.modelDescription().inputDescriptionsByName.count(name)) return std::nullopt;
  return "Model " + modelName + " has no input " + name;
}

// Looks at the name only. A caller that indexes into the output by fixed sizes needs
// outputShapeProblem as well.
std::optional<std::string> outputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                         const std::string& name) {
  if (model.modelDescription().outputDescriptionsByName.count(name)) return std::nullopt;
  return "Model " + modelName + " has no output " + name;
}

// The text is built along the way and used only when no name matches, as in "has no output a or
// b". An empty list of names always counts as a problem.
std::optional<std::string> anyOutputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                            const std::vector<std::string>& names) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  std::string listed;
  for (const auto& name : names) {
    if (outputs.count(name)) return std::nullopt;
    listed += (listed.empty() ? "" : " or ") + name;
  }
  return "Model " + modelName + " has no output " + listed;
}

std::optional<std::string> outputShapeProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                              const std::string& name, const std::vector<std::int64_t>& shape) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  auto found = outputs.find(name);
  if (found == outputs.end()) return "Model " + modelName + " has no output " + name;
  const auto& declared = found->second.shape;
  // A description without a shape gives nothing to compare, so the output is accepted.
  if (declared.empty()) return std::nullopt;
  if (declared.size() != shape.size()) {
    return "Model " + modelName + ": output " + name + " has " + std::to_string(declared.size()) +
           " dimensions where " + std::to_string(shape.size()) + " are read";
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // A size conflicts only when both sides fix it; a declared size below 1 counts as open.
    // Reading {1, any, 128} from a declared {1, 0, 128} passes, while {1, 0, 256} is reported as
    // size 256 at dimension 2.
    if (shape[i] != any && declared[i] >= 1 && declared[i] != shape[i]) {
      return "Model " + modelName + ": output " + name + " has size " + std::to_string(declared[i]) +
             " at dimension " + std::to_string(i) + " where " + std::to_string(shape[i]) + " is read";
    }
  }
  return std::nullopt;
}

std::optional<std::string> outputCountProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                              std::size_t count) {
  // Extra outputs are a problem as much as absent ones, since one more name could shift the
  // position of those after it.
  const std::size_t declared = model.modelDescription().outputDescriptionsByName.size();
  if (declared == count) return std::nullopt;
  return "Model " + modelName + " declares " + std::to_string(declared) + " outputs where " + std::to_string(count) +
         " are read";
}

std::optional<std::string> stateProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                        const std::string& name) {
  if (model.modelDescription().stateDescriptionsByName.count(name)) return std::nullopt;
  return "Model " + modelName + " has no state " + name;
}

// The braced list is evaluated before the call, so all the checks run even when the first finds a
// problem. A check must therefore cope with a feature that an earlier one found absent.
std::optional<std::string> firstProblem(std::initializer_list<std::optional<std::string>> problems) {
  for (const auto& problem : problems) {
    if (problem) return problem;
  }
  return std::nullopt;
}

// Here nullopt means that the shape is unknown, unlike in the checks above, where it means that
// all is well.
std::optional<std::vector<std::int64_t>> resolvedOutputShape(const platform::ml::MLModel& model,
                                                             const std::string& name) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  auto found = outputs.find(name);
  if (found == outputs.end()) return std::nullopt;
  const auto& feature = found->second;
  // A single enumerated shape leaves no choice, so it is taken ahead of the default shape and
  // without the size test below.
  if (feature.constraintType == ShapeConstraintType::enumerated && feature.enumeratedShapes.size() == 1) {
    return feature.enumeratedShapes.front();
  }
  if (feature.shape.empty()) return std::nullopt;
  for (auto dimension : feature.shape) {
    // One open dimension is enough to give up: {1, 0, 80} yields nullopt, {1, 188, 80} is
    // returned.
    if (dimension < 1) return std::nullopt;
  }
  return feature.shape;
}

}  // namespace vantrel::ModelContract
