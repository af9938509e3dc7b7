#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_model.h"

// Load-time checks that a model's description fits what a loader will feed it and read from
// it, so that a mismatched export fails when it is loaded, naming the model, the feature and
// the dimension, rather than at its first prediction.
namespace vantrel::ModelContract {

// In a shape given to the checks below: a dimension whose size the caller adapts to (a
// sequence length, say), so that the description may admit any size there.
inline constexpr std::int64_t any = -1;

// "[1, 1, 160000]"
std::string shapeText(const std::vector<std::int64_t>& shape);

// Empty when `model` has an input `name` of 32-bit floats whose description admits `shape`
// (resolved as the model layer's input binding does); otherwise why not.
std::optional<std::string> inputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                        const std::string& name, const std::vector<std::int64_t>& shape);

// The same for an input of any element type (the model layer converts to the declared one):
// every dimension given a size must be admitted at that size; an `any` dimension only has
// to exist.
std::optional<std::string> arrayInputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                             const std::string& name, const std::vector<std::int64_t>& shape);

// Empty when the model declares the input `name`, whatever its shape (another model's output
// that is handed on as it is).
std::optional<std::string> declaredInputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                                const std::string& name);

// Empty when the model declares the output `name`.
std::optional<std::string> outputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                         const std::string& name);
// Empty when the model declares at least one of `names` (the first found is the one read).
std::optional<std::string> anyOutputProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                            const std::vector<std::string>& names);
// Empty when the model declares the output `name` and its description, where it fixes a
// dimension, fixes it at the size of `shape` (an `any` dimension may be anything).
std::optional<std::string> outputShapeProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                              const std::string& name, const std::vector<std::int64_t>& shape);
// Empty when the model declares exactly `count` outputs (a loader that reads them in name order).
std::optional<std::string> outputCountProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                              std::size_t count);
// Empty when the model declares a state `name`.
std::optional<std::string> stateProblem(const platform::ml::MLModel& model, const std::string& modelName,
                                        const std::string& name);

// The first problem of several checks, in order.
std::optional<std::string> firstProblem(std::initializer_list<std::optional<std::string>> problems);

// The output's shape when every dimension is fixed; otherwise nullopt.
std::optional<std::vector<std::int64_t>> resolvedOutputShape(const platform::ml::MLModel& model,
                                                             const std::string& name);

}  // namespace vantrel::ModelContract
