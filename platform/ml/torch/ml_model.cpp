// The one translation unit of the model layer that sees libtorch.
#include "platform/ml/ml_model.h"

#include <ATen/Parallel.h>
#include <torch/script.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/concurrency/cancellation.h"
#include "platform/crypto/random.h"

namespace platform::ml {

namespace fs = std::filesystem;

// Holds one loaded TorchScript module. engineFor hands the same object to each MLModel opened from
// the same archive while it is alive, so a change to the module's attributes is seen by all of
// those models.
class MLModelEngine {
 public:
  explicit MLModelEngine(torch::jit::Module module) : module(std::move(module)) {}
  torch::jit::Module module;
};

namespace {

MLModelError modelError(MLModelErrorCode code, std::string text) {
  return MLModelError{code, std::move(text)};
}

// Opens in binary mode so that the bytes come through without newline translation. An empty file
// gives an empty string and not an error, which leaves the verdict to the JSON parser.
Result<std::string, MLModelError> readText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return fail(modelError(MLModelErrorCode::io, "Unable to read " + path.string()));
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

c10::ScalarType scalarType(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float16: return torch::kHalf;
    case MLMultiArrayDataType::float32: return torch::kFloat;
    case MLMultiArrayDataType::float64: return torch::kDouble;
    case MLMultiArrayDataType::int32: return torch::kInt;
    case MLMultiArrayDataType::int8: return torch::kChar;
  }
  // Reached only by a value outside the cases above.
  return torch::kFloat;
}

// The reverse of scalarType. It is partial: int64, bool and bfloat16 are among the torch types
// with no counterpart here, and nullopt tells arrayOver to convert first.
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

// Wraps the array's memory without copying and without owning it, so the array must outlive the
// tensor, and in-place writes to the tensor land in the array. Strides count elements, not bytes,
// as from_blob expects.
torch::Tensor tensorOver(const MLMultiArray& array) {
  return torch::from_blob(array.dataPointer(), array.shape(), array.strides(),
                          torch::TensorOptions().dtype(scalarType(array.dataType())));
}

// Outputs share the tensor's storage; the array keeps the tensor alive.
Result<MLMultiArrayPtr, MLModelError> arrayOver(torch::Tensor tensor) {
  auto type = arrayType(tensor.scalar_type());
  if (!type) {
    // Floating types without a counterpart become float32 and the rest int32, so a bfloat16 output
    // arrives as float32 and an int64 or bool one as int32. Both targets are known to arrayType,
    // which is why the second lookup can be dereferenced unchecked below.
    tensor = tensor.to(tensor.is_floating_point() ? torch::kFloat : torch::kInt);
    type = arrayType(tensor.scalar_type());
  }
  // A heap copy of the tensor handle, not of its data: it holds a reference to the storage until
  // the array runs its deallocator. The strides are passed along, so a transposed or sliced output
  // needs no compaction.
  auto* holder = new torch::Tensor(tensor);
  return MLMultiArray::wrap(holder->data_ptr(), holder->sizes().vec(), *type,
                            holder->strides().vec(), [holder](void*) { delete holder; });
}

std::mutex& engineMutex() {
  static std::mutex mutex;
  return mutex;
}

// One module per archive, so that the functions of one model share their weights.
std::map<std::string, std::weak_ptr<MLModelEngine>>& engines() {
  static std::map<std::string, std::weak_ptr<MLModelEngine>> map;
  return map;
}

// Returns the live engine for an archive or loads it. The map holds weak pointers, so it does not
// keep weights in memory: once the last model using an engine is gone, lock() yields null and the
// next request loads again.
Result<std::shared_ptr<MLModelEngine>, MLModelError> engineFor(const fs::path& archive) {
  std::error_code ec;
  const auto canonical = fs::weakly_canonical(archive, ec);
  const auto stamp = fs::last_write_time(archive, ec).time_since_epoch().count();
  // The modification time is part of the key, so an archive replaced at the same path is loaded
  // afresh while older models keep the engine they have. Filesystem errors are not reported at
  // this point; a missing archive still gets a key and then fails in the load below.
  const std::string key = canonical.string() + "@" + std::to_string(stamp);
  // Held across the load as well, so two threads asking for the same archive produce one module
  // and not two. The price is that requests for other archives wait too.
  std::lock_guard lock(engineMutex());
  if (auto existing = engines()[key].lock()) return existing;
  try {
    auto module = torch::jit::load(archive.string());
    // Switches layers such as dropout and batch normalization to their inference behaviour.
    module.eval();
    auto engine = std::make_shared<MLModelEngine>(std::move(module));
    engines()[key] = engine;
    return engine;
  } catch (const std::exception& error) {
    return fail(modelError(MLModelErrorCode::io,
                           "Unable to load model archive " + archive.string() + ": " + error.what()));
  }
}

// Compares the description with the TorchScript signature in both directions, so that a mismatch
// shows up at load time and not at the first prediction. For a method (self, x, mask, scale=1.0),
// declaring x and mask passes, declaring x alone fails on mask, and declaring an extra y fails
// because the method has no such argument.
Result<void, MLModelError> checkSchema(torch::jit::Module& module, const std::string& functionName,
                                       const MLFunctionDescription& function) {
  auto method = module.find_method(function.method);
  if (!method) {
    return fail(modelError(MLModelErrorCode::io, "Model has no method " + function.method +
                                                     " for function " + functionName));
  }
  const auto& arguments = method->function().getSchema().arguments();
  std::vector<std::string> declared;
  for (const auto& feature : function.inputs) declared.push_back(feature.name);
  // States are passed to the method as ordinary named arguments, so they are checked together with
  // the inputs.
  for (const auto& feature : function.states) declared.push_back(feature.name);
  for (const auto& name : declared) {
    // The first schema argument is the module itself, which the call supplies; hence the +1 here
    // and in the loop below.
    const bool found = std::any_of(arguments.begin() + 1, arguments.end(),
                                   [&](const auto& argument) { return argument.name() == name; });
    if (!found) {
      return fail(modelError(MLModelErrorCode::io, "Feature " + name + " of function " + functionName +
                                                       " is not an argument of " + function.method));
    }
  }
  for (auto it = arguments.begin() + 1; it != arguments.end(); ++it) {
    // An argument with a default may stay undeclared, because the call works without it.
    if (it->default_value()) continue;
    if (std::find(declared.begin(), declared.end(), it->name()) == declared.end()) {
      return fail(modelError(MLModelErrorCode::io, "Argument " + it->name() + " of " + function.method +
                                                       " is not declared by function " + functionName));
    }
  }
  return {};
}

// Applies the thread settings before a prediction. The inter-op pool can be sized only once per
// process and before it is first used, hence the once_flag and the swallowed exception; the
// intra-op count may change from call to call.
void applyThreads(MLComputeUnits units) {
  static std::once_flag interop;
  std::call_once(interop, [] {
    try {
      at::set_num_interop_threads(1);
    } catch (const std::exception&) {
      // Already fixed by earlier inter-op work; the default stays.
    }
  });
  // Remembers the last count set from this thread, to skip repeated calls into torch.
  // threadCountFor returns at least 1, so the initial 0 makes the first call on each thread apply
  // its count.
  thread_local int current = 0;
  const int wanted = threadCountFor(units);
  if (wanted == current) return;
  at::set_num_threads(wanted);
  current = wanted;
}

// Decides whether an input's shape fits its description. With a declared shape of [1, -1, 80] and
// no enumerated or range constraint, [1, 37, 80] fits, while [2, 37, 80] fails on the first
// dimension and [1, 37] on the rank.
bool shapeMatches(const MLFeatureDescription& feature, const std::vector<std::int64_t>& shape) {
  // No declared shape means that any shape is accepted.
  if (feature.shape.empty()) return true;
  // The whole shape must equal one of the listed ones; mixing dimensions from two entries does not
  // pass. With an empty list the check falls through to the comparison by dimension.
  if (feature.constraintType == ShapeConstraintType::enumerated && !feature.enumeratedShapes.empty()) {
    return std::find(feature.enumeratedShapes.begin(), feature.enumeratedShapes.end(), shape) !=
           feature.enumeratedShapes.end();
  }
  if (feature.shape.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (feature.constraintType == ShapeConstraintType::range && i < feature.sizeRangeForDimension.size()) {
      const auto [low, high] = feature.sizeRangeForDimension[i];
      // Both bounds are inclusive and a negative upper bound means no limit: (1, -1) accepts 1 and
      // 5000 but not 0. Dimensions beyond the end of the range list are compared with the declared
      // size instead.
      if (shape[i] < low || (high >= 0 && shape[i] > high)) return false;
      continue;
    }
    // A declared size below 1 marks a free dimension.
    if (feature.shape[i] >= 1 && feature.shape[i] != shape[i]) return false;
  }
  return true;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

Result<ModelDescription, MLModelError> readDescription(const fs::path& folder) {
  if (!fs::is_directory(folder)) {
    return fail(modelError(MLModelErrorCode::io, "Model folder not found: " + folder.string()));
  }
  auto text = readText(folder / kDescriptionFileName);
  if (!text) return fail(text.error());
  return ModelDescription::fromJson(*text);
}

}  // namespace

// Picks the intra-op thread count: 1 for cpuOnly, otherwise the environment override, otherwise
// the hardware count capped at 8. A machine with 4 hardware threads gets 4 and one with 16 gets 8,
// but an override of 12 is taken as it is.
int threadCountFor(MLComputeUnits units) {
  if (units == MLComputeUnits::cpuOnly) return 1;
  if (const char* text = std::getenv("VANTREL_ML_THREADS")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number from 1 to 256. Values such as "8x", "0" or "300" are ignored
    // without an error and the hardware rule applies.
    if (end != text && *end == '\0' && value >= 1 && value <= 256) return static_cast<int>(value);
  }
  // hardware_concurrency may return 0 when the count is unknown; max turns that into 1.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(std::min(8u, hardware));
}

// Returns null for an unknown name, which run reports as a missing state.
MLMultiArrayPtr MLState::buffer(const std::string& name) const {
  auto it = buffers_.find(name);
  return it == buffers_.end() ? nullptr : it->second;
}

MLModel::~MLModel() = default;

// Builds a model bound to one function of the folder: the configured one, or the description's
// default. Only that function is checked against the archive here, whereas compileModel checks
// them all. The steps go from cheap to costly, so an unknown function name fails before the
// weights are read.
Result<std::shared_ptr<MLModel>, MLModelError> MLModel::load(const fs::path& folder,
                                                            const MLModelConfiguration& configuration) {
  auto description = readDescription(folder);
  if (!description) return fail(description.error());
  const std::string functionName = configuration.functionName.value_or(description->defaultFunction);
  auto function = description->functions.find(functionName);
  if (function == description->functions.end()) {
    return fail(modelError(MLModelErrorCode::generic, "Model has no function named " + functionName));
  }
  auto engine = engineFor(folder / kArchiveFileName);
  if (!engine) return fail(engine.error());
  if (auto checked = checkSchema((*engine)->module, functionName, function->second); !checked) {
    return fail(checked.error());
  }
  std::shared_ptr<MLModel> model(new MLModel());
  model->engine_ = *engine;
  // Copied out, because the iterator points into the local description, which is gone after the
  // return.
  model->function_ = function->second;
  model->configuration_ = configuration;
  model->functionName_ = functionName;
  // The public description covers the chosen function only. If two features share a name, the
  // later one replaces the earlier.
  for (const auto& feature : function->second.inputs) model->description_.inputDescriptionsByName[feature.name] = feature;
  for (const auto& feature : function->second.outputs) model->description_.outputDescriptionsByName[feature.name] = feature;
  for (const auto& feature : function->second.states) model->description_.stateDescriptionsByName[feature.name] = feature;
  model->description_.creatorDefined = description->creatorDefined;
  model->description_.author = description->author;
  model->description_.version = description->version;
  return model;
}

Result<fs::path, MLModelError> MLModel::compileModel(const fs::path& package) {
  auto description = readDescription(package);
  if (!description) return fail(description.error());
  try {
    // Loaded directly and not through engineFor: the module serves only for the checks and is
    // dropped at the end of the block. The checks finish before anything is written to disk.
    auto module = torch::jit::load((package / kArchiveFileName).string());
    for (const auto& [name, function] : description->functions) {
      if (auto checked = checkSchema(module, name, function); !checked) return fail(checked.error());
    }
  } catch (const std::exception& error) {
    return fail(modelError(MLModelErrorCode::io, std::string("Unable to load model archive: ") + error.what()));
  }
  const char* tmp = std::getenv("TMPDIR");
  // The random part gives each call its own parent folder, so two compilations of the same package
  // do not collide. A package named a/Foo.mlpackage ends up as Foo.mlmodelc inside it.
  const fs::path base = fs::path(tmp && *tmp ? tmp : "/tmp") / ("vantrel-compiled-" + platform::crypto::randomUUIDString());
  const fs::path target = base / (package.stem().string() + ".mlmodelc");
  std::error_code ec;
  fs::create_directories(target, ec);
  // Each step runs only if the ones before it succeeded, so ec still holds the first failure when
  // it is tested below.
  if (!ec) fs::copy_file(package / kDescriptionFileName, target / kDescriptionFileName, ec);
  if (!ec) fs::copy_file(package / kArchiveFileName, target / kArchiveFileName, ec);
  if (ec) {
    fs::remove_all(base, ec);
    return fail(modelError(MLModelErrorCode::io, "Unable to write compiled model: " + ec.message()));
  }
  return target;
}

// Allocates one buffer for each state of the function. The caller keeps the returned object and
// passes it to successive predictions, which carry their state in these buffers.
Result<std::unique_ptr<MLState>, MLModelError> MLModel::makeState() const {
  std::map<std::string, MLMultiArrayPtr> buffers;
  for (const auto& feature : function_.states) {
    if (!feature.strides) {
      auto array = MLMultiArray::make(feature.shape, feature.dataType);
      if (!array) return fail(array.error());
      buffers[feature.name] = *array;
      continue;
    }
    // Counts the elements from the first to the last one reachable, which with padded strides
    // exceeds the product of the shape. Shape [2, 3] with strides [4, 1] gives 1 + 1*4 + 2*1 = 7,
    // not 6. A zero-sized dimension can push the sum below 1, so the allocation uses at least one
    // element.
    std::int64_t span = 1;
    for (std::size_t i = 0; i < feature.shape.size(); ++i) span += (feature.shape[i] - 1) * (*feature.strides)[i];
    // calloc makes a strided state start out as zeros.
    void* memory = std::calloc(static_cast<std::size_t>(std::max<std::int64_t>(span, 1)), elementSize(feature.dataType));
    if (memory == nullptr) return fail(modelError(MLModelErrorCode::generic, "Failed to allocate state"));
    auto array = MLMultiArray::wrap(memory, feature.shape, feature.dataType, *feature.strides,
                                    [](void* p) { std::free(p); });
    if (!array) {
      // A failed wrap is taken to leave the block with this function, so it is released here.
      std::free(memory);
      return fail(array.error());
    }
    buffers[feature.name] = *array;
  }
  return std::make_unique<MLState>(std::move(buffers));
}

Result<std::shared_ptr<MLFeatureProvider>, MLModelError> MLModel::prediction(
    const MLFeatureProvider& input, const MLPredictionOptions& options) const {
  // Refuses up front, since run would otherwise fail on the first state with a less helpful
  // message.
  if (!function_.states.empty()) {
    return fail(modelError(MLModelErrorCode::generic, "A stateful model needs a state for prediction"));
  }
  return run(input, nullptr, options);
}

Result<std::shared_ptr<MLFeatureProvider>, MLModelError> MLModel::prediction(
    const MLFeatureProvider& input, MLState& state, const MLPredictionOptions& options) const {
  return run(input, &state, options);
}

// Runs the batch one item after another through the stateless overload, so a model with states
// fails on its first item. The first error ends the batch and discards the results so far; an
// empty batch gives an empty list.
Result<std::vector<std::shared_ptr<MLFeatureProvider>>, MLModelError> MLModel::predictions(
    const std::vector<std::shared_ptr<MLFeatureProvider>>& batch, const CancellationToken& token,
    const MLPredictionOptions& options) const {
  std::vector<std::shared_ptr<MLFeatureProvider>> results;
  for (const auto& provider : batch) {
    token.throwIfCancelled();
    auto result = prediction(*provider, options);
    if (!result) return fail(result.error());
    results.push_back(std::move(*result));
    // Checked again after the item, so a cancellation that arrives during the last prediction is
    // still noticed.
    token.throwIfCancelled();
  }
  return results;
}

// Does the work for both prediction overloads: binds inputs and states by name, calls the
// TorchScript method, then turns its result into feature values. state is null for a stateless
// call. Exceptions from torch are turned into errors by the catch at the end.
Result<std::shared_ptr<MLFeatureProvider>, MLModelError> MLModel::run(
    const MLFeatureProvider& input, MLState* state, const MLPredictionOptions& options) const {
  applyThreads(configuration_.computeUnits);
  try {
    // Turns off autograd tracking for the tensors created in this scope, which saves time and
    // memory.
    c10::InferenceMode guard;
    torch::jit::Kwargs kwargs;
    // Memory the caller owns and may free or reuse once the call returns.
    std::vector<const void*> callerMemory;
    for (const auto& feature : function_.inputs) {
      auto value = input.featureValue(feature.name);
      if (!value) {
        // Leaves the argument out, so the method falls back on the default in its signature. If it
        // has none, the call throws and ends in the catch below.
        if (feature.optional) continue;
        return fail(modelError(MLModelErrorCode::featureType,
                               "Feature " + feature.name + " is required but not specified."));
      }
      if (feature.type == MLFeatureType::doubleValue) {
        kwargs.emplace(feature.name, value->doubleValue());
        continue;
      }
      if (feature.type == MLFeatureType::int64Value) {
        kwargs.emplace(feature.name, value->int64Value());
        continue;
      }
      const auto& array = value->multiArrayValue();
      if (!array) {
        return fail(modelError(MLModelErrorCode::featureType, "Feature " + feature.name + " is not a multi-array"));
      }
      if (!shapeMatches(feature, array->shape())) {
        return fail(modelError(MLModelErrorCode::featureType,
                               "Feature " + feature.name + " has shape " + shapeText(array->shape()) +
                                   ", expected " + shapeText(feature.shape)));
      }
      auto tensor = tensorOver(*array);
      callerMemory.push_back(array->dataPointer());
      // Converting makes a new tensor, so the caller's array keeps its type and contents.
      if (array->dataType() != feature.dataType) tensor = tensor.to(scalarType(feature.dataType));
      kwargs.emplace(feature.name, tensor);
    }
    for (const auto& feature : function_.states) {
      auto buffer = state ? state->buffer(feature.name) : nullptr;
      if (!buffer) return fail(modelError(MLModelErrorCode::generic, "State " + feature.name + " is missing"));
      callerMemory.push_back(buffer->dataPointer());
      // Passed as a direct view with no type conversion: the method updates the state in place,
      // and writes to a converted copy would be lost to the next prediction.
      kwargs.emplace(feature.name, tensorOver(*buffer));
    }
    auto method = engine_->module.get_method(function_.method);
    // Everything goes in as keyword arguments, so the order of features in the description need
    // not follow the method's signature.
    auto output = method(std::vector<c10::IValue>{}, kwargs);
    std::map<std::string, torch::Tensor> tensors;
    if (output.isTensor()) {
      // A bare tensor carries no name, so it can be matched only when exactly one output is
      // declared.
      if (function_.outputs.size() != 1) {
        return fail(modelError(MLModelErrorCode::generic, "Model returned one tensor for several outputs"));
      }
      tensors.emplace(function_.outputs.front().name, output.toTensor());
    } else if (output.isGenericDict()) {
      for (const auto& entry : output.toGenericDict()) {
        // Entries that are not string-to-tensor pairs are skipped. If a declared output was among
        // them, the check below reports it as missing; tensors under undeclared names are returned
        // along with the rest.
        if (!entry.key().isString() || !entry.value().isTensor()) continue;
        tensors.emplace(entry.key().toStringRef(), entry.value().toTensor());
      }
    } else {
      return fail(modelError(MLModelErrorCode::generic, "Model returned neither a tensor nor a dictionary"));
    }
    std::map<std::string, MLFeatureValue> features;
    for (const auto& feature : function_.outputs) {
      if (tensors.find(feature.name) == tensors.end()) {
        return fail(modelError(MLModelErrorCode::generic, "Model did not return output " + feature.name));
      }
    }
    for (auto& [name, tensor] : tensors) {
      // An output that is an input (or a view of one) would point into the caller's memory
      // and dangle once the caller lets go of that input: it gets its own copy.
      const void* storage = tensor.storage().data();
      // Comparing storage starts is enough to catch views: a slice of an input has a different
      // data pointer but the same storage. State buffers are in the list too, so an output that
      // aliases a state is copied and does not change with the next prediction.
      if (std::find(callerMemory.begin(), callerMemory.end(), storage) != callerMemory.end()) tensor = tensor.clone();
      auto array = arrayOver(tensor);
      if (!array) return fail(array.error());
      auto backing = options.outputBackings.find(name);
      if (backing == options.outputBackings.end() || !backing->second) {
        features.emplace(name, MLFeatureValue(*array));
        continue;
      }
      // A backing must match the output's shape exactly; it is neither resized nor broadcast into.
      if (backing->second->shape() != (*array)->shape()) {
        return fail(modelError(MLModelErrorCode::generic, "Output backing for " + name + " has shape " +
                                                              shapeText(backing->second->shape()) +
                                                              ", output has " + shapeText((*array)->shape())));
      }
      if (auto copied = backing->second->copyElements(**array); !copied) return fail(copied.error());
      // The result refers to the caller's own backing array, now filled, and the model's tensor is
      // released with the temporary array.
      features.emplace(name, MLFeatureValue(backing->second));
    }
    return std::shared_ptr<MLFeatureProvider>(std::make_shared<MLDictionaryFeatureProvider>(std::move(features)));
  } catch (const std::exception& error) {
    return fail(modelError(MLModelErrorCode::generic, std::string("Prediction failed: ") + error.what()));
  }
}

}  // namespace platform::ml
