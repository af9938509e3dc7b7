#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"

// Load-time checks that a model's description fits the shapes a diarizer will feed it, so a
// mismatched export fails when it is loaded rather than at its first prediction.
namespace vantrel::ModelContract {

// "[1, 1, 160000]"
std::string shapeText(const std::vector<std::int64_t>& shape);

// Empty when `model` has an input `name` of 32-bit floats whose description admits `shape`
// (resolved as the model layer's input binding does); otherwise why not.
std::optional<std::string> inputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                        const std::string& name, const std::vector<std::int64_t>& shape);

// The output's shape when every dimension is fixed; otherwise nullopt.
std::optional<std::vector<std::int64_t>> resolvedOutputShape(const platform::ml::MLModel& model,
                                                             const std::string& name);

}  // namespace vantrel::ModelContract
