#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/thread_budget.h"
#include "platform/core/result.h"
#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_model_description.h"
#include "platform/ml/ml_model_error.h"
#include "platform/ml/ml_multi_array.h"

namespace platform::ml {

enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

struct MLModelConfiguration {
  MLComputeUnits computeUnits = MLComputeUnits::all;
  // Recorded only: there is no GPU here.
  bool allowLowPrecisionAccumulationOnGPU = false;
  std::optional<std::string> functionName;
};

// Intra-op threads for the compute units on the calling thread: 1 for cpuOnly, else
// min(8, the cores the thread may run on), overridable with VANTREL_ML_THREADS; never more than
// a limit the calling thread set with ThreadLimit.
int threadCountFor(MLComputeUnits units);

// Caps the intra-op threads of every prediction made on the constructing thread while it
// lives, so that callers running several predictions at once share the cores instead of each
// starting a full set. Nested limits restore the outer one.
class ThreadLimit {
 public:
  explicit ThreadLimit(int threads);
  ~ThreadLimit();
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  int previous_;
};

struct MLPredictionOptions {
  // Fixed-shape outputs copied into caller-owned arrays after the forward pass.
  std::map<std::string, MLMultiArrayPtr> outputBackings;
};

// The buffers of a stateful model, updated in place by each prediction.
class MLState {
 public:
  explicit MLState(std::map<std::string, MLMultiArrayPtr> buffers) : buffers_(std::move(buffers)) {}
  const std::map<std::string, MLMultiArrayPtr>& buffers() const { return buffers_; }
  MLMultiArrayPtr buffer(const std::string& name) const;

 private:
  std::map<std::string, MLMultiArrayPtr> buffers_;
};

class MLModelEngine;

// A loaded compiled-model folder: coremldata.bin (the description) and model.pt.
class MLModel {
 public:
  static Result<std::shared_ptr<MLModel>, MLModelError> load(
      const std::filesystem::path& folder, const MLModelConfiguration& configuration = {});

  // Validates a package, checks every function against the archive, and copies both files to
  // $TMPDIR/vantrel-compiled-<UUID>/<Name>.mlmodelc; nothing is written beside the package.
  static Result<std::filesystem::path, MLModelError> compileModel(
      const std::filesystem::path& package);

  ~MLModel();

  const MLModelDescription& modelDescription() const { return description_; }
  const MLModelConfiguration& configuration() const { return configuration_; }
  const std::string& functionName() const { return functionName_; }

  Result<std::shared_ptr<MLFeatureProvider>, MLModelError> prediction(
      const MLFeatureProvider& input, const MLPredictionOptions& options = {}) const;
  Result<std::shared_ptr<MLFeatureProvider>, MLModelError> prediction(
      const MLFeatureProvider& input, MLState& state,
      const MLPredictionOptions& options = {}) const;
  // The same call, blocking on the calling worker.
  Result<std::shared_ptr<MLFeatureProvider>, MLModelError> asyncPrediction(
      const MLFeatureProvider& input, const MLPredictionOptions& options = {}) const {
    return prediction(input, options);
  }
  // Runs each provider in turn; throws CancellationError when the token fires between passes.
  Result<std::vector<std::shared_ptr<MLFeatureProvider>>, MLModelError> predictions(
      const std::vector<std::shared_ptr<MLFeatureProvider>>& batch,
      const CancellationToken& token, const MLPredictionOptions& options = {}) const;

  // Zero-filled state buffers, laid out with the strides the description gives.
  Result<std::unique_ptr<MLState>, MLModelError> makeState() const;

 private:
  MLModel() = default;
  Result<std::shared_ptr<MLFeatureProvider>, MLModelError> run(const MLFeatureProvider& input,
                                                               MLState* state,
                                                               const MLPredictionOptions& options) const;

  std::shared_ptr<MLModelEngine> engine_;
  MLModelDescription description_;
  MLFunctionDescription function_;
  MLModelConfiguration configuration_;
  std::string functionName_;
};

// The intra-op threads of the predictions `model` makes on the calling thread while this lives,
// taken from `budget` when it is made (blocking until one is free) and given back when it ends:
// as many of those the model would use as the budget gives. Without a budget, the model's own.
class ModelThreads {
 public:
  ModelThreads(ThreadBudget* budget, const MLModel& model, const CancellationToken& token = {});
  ModelThreads(const ModelThreads&) = delete;
  ModelThreads& operator=(const ModelThreads&) = delete;

  // 0 when the token was cancelled, or the budget closed, before any was free.
  int count() const { return held_.count(); }

 private:
  BudgetThreads held_;
  ThreadLimit limit_;
};

inline constexpr const char* kDescriptionFileName = "coremldata.bin";
inline constexpr const char* kArchiveFileName = "model.pt";

}  // namespace platform::ml
