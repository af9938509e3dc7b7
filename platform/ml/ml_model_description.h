/*
 * Defines what is known about a model without running it. ModelDescription mirrors the stored file
 * with all of its functions, and MLModelDescription is the narrower view, keyed by feature name,
 * that a loaded model fills from one function. Both are built from the same feature type.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_model_error.h"
#include "platform/ml/ml_multi_array.h"

namespace platform::ml {

enum class ShapeConstraintType { unspecified, enumerated, range };

struct MLFeatureDescription {
  std::string name;
  MLFeatureType type = MLFeatureType::multiArray;
  MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
  // A dimension below 1 is flexible.
  std::vector<std::int64_t> shape;
  bool optional = false;
  ShapeConstraintType constraintType = ShapeConstraintType::unspecified;
  // Filled only for an enumerated constraint; each entry is a complete shape, not a list of
  // choices for one dimension.
  std::vector<std::vector<std::int64_t>> enumeratedShapes;
  // Entry i bounds dimension i, with both ends included.
  std::vector<std::pair<std::int64_t, std::int64_t>> sizeRangeForDimension;  // max -1 = open
  // States only: a padded layout for the state buffer.
  std::optional<std::vector<std::int64_t>> strides;

  bool hasFlexibleShape() const;
};

// The lists keep the order of the file, and method is the name the engine is asked to run.
struct MLFunctionDescription {
  std::string method = "forward";
  std::vector<MLFeatureDescription> inputs;
  std::vector<MLFeatureDescription> outputs;
  std::vector<MLFeatureDescription> states;
};

// The contents of coremldata.bin: the model's functions and metadata.
struct ModelDescription {
  int formatVersion = 1;
  std::string defaultFunction = "main";
  std::map<std::string, MLFunctionDescription> functions;
  std::string author;
  std::string version;
  std::map<std::string, std::string> creatorDefined;

  static Result<ModelDescription, MLModelError> fromJson(const std::string& text);
  std::string toJson() const;
};

// Used both as the key inside the metadata object when reading and when writing, so the two stay
// in step.
inline constexpr const char* kCreatorDefinedKey = "creatorDefined";

// What a loaded model shows of its selected function.
struct MLModelDescription {
  std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
  std::map<std::string, std::string> creatorDefined;
  std::string author;
  std::string version;
};

}  // namespace platform::ml
