// The TorchScript engine: the one translation unit of the model layer that sees libtorch,
// built as a module that the model layer opens on first use.
#include <ATen/Parallel.h>
#include <torch/script.h>

#include <algorithm>
#include <mutex>

#include "platform/ml/ml_model_engine.h"

namespace platform::ml {
namespace {

MLModelError modelError(MLModelErrorCode code, std::string text) {
  return MLModelError{code, std::move(text)};
}

c10::ScalarType scalarType(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float16: return torch::kHalf;
    case MLMultiArrayDataType::float32: return torch::kFloat;
    case MLMultiArrayDataType::float64: return torch::kDouble;
    case MLMultiArrayDataType::int32: return torch::kInt;
    case MLMultiArrayDataType::int8: return torch::kChar;
  }
  return torch::kFloat;
}

std::optional<MLMultiArrayDataType> arrayType(c10::ScalarType type) {
  switch (type) {
    case torch::kHalf: return MLMultiArrayDataType::float16;
    case torch::kFloat: return MLMultiArrayDataType::float32;
    case torch::kDouble: return MLMultiArrayDataType::float64;
    case torch::kInt: return MLMultiArrayDataType::int32;
    case torch::kChar: return MLMultiArrayDataType::int8;
    default: return std::nullopt;
  }
}

// Borrows the view's memory: nothing is copied, the owner is not retained, and in-place writes by
// the model go straight to the caller. The memory must therefore stay valid for the whole call.
torch::Tensor tensorOver(const MLEngineTensor& view) {
  return torch::from_blob(view.data, view.shape, view.strides,
                          torch::TensorOptions().dtype(scalarType(view.dataType)));
}

// Outputs share the tensor's storage; the returned view keeps the tensor alive.
MLEngineTensor viewOf(torch::Tensor tensor) {
  auto type = arrayType(tensor.scalar_type());
  // Types the engine interface cannot express are converted to float32 or int32, both of which
  // arrayType knows, so type is set from here on.
  if (!type) {
    tensor = tensor.to(tensor.is_floating_point() ? torch::kFloat : torch::kInt);
    type = arrayType(tensor.scalar_type());
  }
  // The pointer, shape and strides are read from the held tensor, so they describe the storage
  // that view.owner keeps alive. A converted tensor is covered too, since the conversion comes
  // first.
  auto holder = std::make_shared<torch::Tensor>(std::move(tensor));
  MLEngineTensor view;
  view.data = holder->data_ptr();
  view.shape = holder->sizes().vec();
  view.strides = holder->strides().vec();
  view.dataType = *type;
  view.owner = holder;
  return view;
}

// Takes the count as decided by the caller. Inter-op threads are fixed at one, once per process;
// intra-op threads are set again only when this thread asks for a different count than last time.
void applyThreads(int wanted) {
  static std::once_flag interop;
  std::call_once(interop, [] {
    try {
      at::set_num_interop_threads(1);
    } catch (const std::exception&) {
      // Already fixed by earlier inter-op work; the default stays.
    }
  });
  thread_local int current = 0;
  if (wanted == current) return;
  at::set_num_threads(wanted);
  current = wanted;
}

// Implements the engine interface over one module. The two public methods are wrappers that turn
// exceptions into error results, and the private checkSchema and call do the work, so code added
// there may throw freely.
class TorchEngine final : public MLModelEngine {
 public:
  explicit TorchEngine(torch::jit::Module module) : module_(std::move(module)) {}

  Result<void, MLModelError> checkFunction(const std::string& functionName,
                                           const MLFunctionDescription& function) override {
    try {
      return checkSchema(functionName, function);
    } catch (const std::exception& error) {
      // Covers failures inside torch itself; a plain mismatch comes back from checkSchema as an
      // ordinary error with its own text.
      return fail(modelError(MLModelErrorCode::io, std::string("Unable to read the model's methods: ") + error.what()));
    }
  }

  Result<std::map<std::string, MLEngineTensor>, MLModelError> run(
      const std::string& method, const std::map<std::string, MLEngineArgument>& arguments,
      const std::vector<std::string>& outputNames, int threads) override {
    try {
      return call(method, arguments, outputNames, threads);
    } catch (const std::exception& error) {
      return fail(modelError(MLModelErrorCode::generic, std::string("Prediction failed: ") + error.what()));
    }
  }

 private:
  // Both directions matter: a declared name the method lacks could not be bound, and an argument
  // without a default that nobody declares would make the call fail. A method (self, tokens,
  // cache, temperature=1.0) accepts inputs [tokens] with states [cache], but not inputs [tokens]
  // alone.
  Result<void, MLModelError> checkSchema(const std::string& functionName, const MLFunctionDescription& function) {
    auto method = module_.find_method(function.method);
    if (!method) {
      return fail(modelError(MLModelErrorCode::io, "Model has no method " + function.method +
                                                       " for function " + functionName));
    }
    const auto& arguments = method->function().getSchema().arguments();
    std::vector<std::string> declared;
    for (const auto& feature : function.inputs) declared.push_back(feature.name);
    for (const auto& feature : function.states) declared.push_back(feature.name);
    for (const auto& name : declared) {
      // Starts at the second argument, because the first is the module itself and is not a
      // feature.
      const bool found = std::any_of(arguments.begin() + 1, arguments.end(),
                                     [&](const auto& argument) { return argument.name() == name; });
      if (!found) {
        return fail(modelError(MLModelErrorCode::io, "Feature " + name + " of function " + functionName +
                                                         " is not an argument of " + function.method));
      }
    }
    for (auto it = arguments.begin() + 1; it != arguments.end(); ++it) {
      if (it->default_value()) continue;
      if (std::find(declared.begin(), declared.end(), it->name()) == declared.end()) {
        return fail(modelError(MLModelErrorCode::io, "Argument " + it->name() + " of " + function.method +
                                                         " is not declared by function " + functionName));
      }
    }
    return {};
  }

  // Binds the arguments by name, runs the method and returns views of its tensors. Inputs and
  // states are not told apart here: a tensor passed without conversion is used in place, so a
  // method that updates a state writes into the caller's buffer.
  Result<std::map<std::string, MLEngineTensor>, MLModelError> call(
      const std::string& methodName, const std::map<std::string, MLEngineArgument>& arguments,
      const std::vector<std::string>& outputNames, int threads) {
    applyThreads(threads);
    c10::InferenceMode guard;
    torch::jit::Kwargs kwargs;
    // Memory the caller owns and may free or reuse once the call returns.
    std::vector<const void*> callerMemory;
    for (const auto& [name, argument] : arguments) {
      if (const auto* number = std::get_if<double>(&argument.value)) {
        kwargs.emplace(name, *number);
      } else if (const auto* integer = std::get_if<std::int64_t>(&argument.value)) {
        kwargs.emplace(name, *integer);
      } else {
        const auto& view = std::get<MLEngineTensor>(argument.value);
        auto tensor = tensorOver(view);
        callerMemory.push_back(view.data);
        // Converts only when a different type is asked for, for example a float16 view with
        // convertTo float32. The model then works on a copy, so in-place writes to that argument
        // do not reach the caller.
        if (argument.convertTo && *argument.convertTo != view.dataType) tensor = tensor.to(scalarType(*argument.convertTo));
        kwargs.emplace(name, tensor);
      }
    }
    auto method = module_.get_method(methodName);
    auto output = method(std::vector<c10::IValue>{}, kwargs);
    std::map<std::string, torch::Tensor> tensors;
    if (output.isTensor()) {
      // outputNames is used only for a bare tensor, which needs exactly one name. Dictionary
      // entries keep their own keys, and a dictionary lacking one of the names still succeeds
      // here.
      if (outputNames.size() != 1) {
        return fail(modelError(MLModelErrorCode::generic, "Model returned one tensor for several outputs"));
      }
      tensors.emplace(outputNames.front(), output.toTensor());
    } else if (output.isGenericDict()) {
      for (const auto& entry : output.toGenericDict()) {
        // Entries of other kinds are dropped without an error.
        if (!entry.key().isString() || !entry.value().isTensor()) continue;
        tensors.emplace(entry.key().toStringRef(), entry.value().toTensor());
      }
    } else {
      return fail(modelError(MLModelErrorCode::generic, "Model returned neither a tensor nor a dictionary"));
    }
    std::map<std::string, MLEngineTensor> views;
    for (auto& [name, tensor] : tensors) {
      // An output that is an input (or a view of one) would point into the caller's memory
      // and dangle once the caller lets go of that input: it gets its own copy.
      const void* storage = tensor.storage().data();
      // The storage start is the same for a tensor and its slices, so views of an argument are
      // caught as well. The clone happens before viewOf, so the view's owner holds the copy.
      if (std::find(callerMemory.begin(), callerMemory.end(), storage) != callerMemory.end()) tensor = tensor.clone();
      views.emplace(name, viewOf(tensor));
    }
    return views;
  }

  torch::jit::Module module_;
};

}  // namespace
}  // namespace platform::ml

// The entry point of the module: C linkage gives it an unmangled name to look up, and default
// visibility keeps it exported. The result is still a C++ type, so both sides must be built with
// compatible ABIs. The engine's code and its deleter live in this module, which must stay loaded
// for as long as any returned engine exists.
extern "C" __attribute__((visibility("default"))) platform::Result<std::shared_ptr<platform::ml::MLModelEngine>,
                                                                  platform::ml::MLModelError>
ostrel_ml_load_torch_engine(const std::filesystem::path& archive) {
  using namespace platform::ml;
  try {
    // Each call loads the archive anew; nothing is cached here, so sharing one engine between
    // models is up to the caller.
    auto module = torch::jit::load(archive.string());
    // Evaluation mode, so that dropout and similar layers do not act as in training.
    module.eval();
    return std::shared_ptr<MLModelEngine>(std::make_shared<TorchEngine>(std::move(module)));
  } catch (const std::exception& error) {
    return platform::fail(MLModelError{MLModelErrorCode::io, "Unable to load model archive " + archive.string() +
                                                                 ": " + error.what()});
  }
}
