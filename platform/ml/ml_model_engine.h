#pragma once

// The boundary between the model layer and the library that runs the archives. The engine is
// a module of its own, opened on the first model that needs it, so that a process that loads
// no model never maps the inference library and what it pulls in.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/ml/ml_model_description.h"
#include "platform/ml/ml_model_error.h"
#include "platform/ml/ml_multi_array.h"

namespace platform::ml {

// Strided memory of one element type. Tensors the engine returns keep their storage alive
// through `owner`; tensors passed in point into the caller's arrays and own nothing.
struct MLEngineTensor {
  void* data = nullptr;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> strides;
  MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
  std::shared_ptr<void> owner;
};

struct MLEngineArgument {
  std::variant<double, std::int64_t, MLEngineTensor> value;
  // A tensor is converted to this type before the call (the declared type of its feature).
  std::optional<MLMultiArrayDataType> convertTo;
};

// One loaded archive. Its functions share the archive's weights.
class MLModelEngine {
 public:
  virtual ~MLModelEngine() = default;

  // The function's method exists, every declared input and state is one of its arguments,
  // and every argument without a default is declared.
  virtual Result<void, MLModelError> checkFunction(const std::string& functionName,
                                                   const MLFunctionDescription& function) = 0;

  // Calls `method` with keyword arguments on `threads` intra-op threads. A method that
  // returns one tensor gives it the single name of `outputNames`; a dictionary gives its
  // tensor entries. An output that shares memory with an argument is returned as a copy.
  virtual Result<std::map<std::string, MLEngineTensor>, MLModelError> run(
      const std::string& method, const std::map<std::string, MLEngineArgument>& arguments,
      const std::vector<std::string>& outputNames, int threads) = 0;
};

// The one entry point the engine module exports, under kEngineEntryPoint.
using MLEngineLoader = Result<std::shared_ptr<MLModelEngine>, MLModelError> (*)(
    const std::filesystem::path& archive);

inline constexpr const char* kEngineEntryPoint = "ostrel_ml_load_torch_engine";

// Opens an engine module and finds its entry point; the module stays loaded for the life of
// the process. A missing or unloadable file is an io error with the loader's text.
Result<MLEngineLoader, MLModelError> openEngineModule(const std::filesystem::path& module);

// The TorchScript engine, opened once on the first call from any thread: beside the
// installed program (<prefix>/lib/ostrel-recorder) or else in the build tree.
Result<MLEngineLoader, MLModelError> torchEngine();

}  // namespace platform::ml
