/*
 * Turns a model folder into a callable model and runs predictions on it. Loading parses the
 * description, picks one function, takes an engine for the archive from a shared cache behind one
 * mutex, and has that engine check the function before a model is built. A prediction gathers the
 * named inputs and state buffers into engine arguments, runs the engine with a thread count capped
 * per calling thread, and wraps or copies the outputs into features. Failures travel back as error
 * results, while a cancelled batch leaves by exception.
 */
#include "platform/ml/ml_model.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/concurrency/cancellation.h"
#include "platform/core/host_info.h"
#include "platform/crypto/random.h"
#include "platform/ml/ml_model_engine.h"

namespace platform::ml {

namespace fs = std::filesystem;

namespace {

MLModelError modelError(MLModelErrorCode code, std::string text) {
  return MLModelError{code, std::move(text)};
}

// Binary mode keeps the bytes as they are on disk. An empty file is no error here: it gives an
// empty string, and the description parser decides what that means.
Result<std::string, MLModelError> readText(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return fail(modelError(MLModelErrorCode::io, "Unable to read " + path.string()));
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
std::mutex& engineMutex() {
  static std::mutex mutex;
  return mutex;
}

// One module per archive, so that the functions of one model share their weights.
std::map<std::string, std::weak_ptr<MLModelEngine>>& engines() {
  // Weak pointers keep the cache from owning engines: once the last model using one is gone, its
  // entry expires and the next load reads the archive again.
  static std::map<std::string, std::weak_ptr<MLModelEngine>> map;
  return map;
}

// The key joins the resolved path and the write time, so /m/x/../model.pt and /m/model.pt with
// stamp 5 both become "/m/model.pt@5". A rewritten archive gets a new stamp and thus a new engine,
// while models already loaded keep the old one.
Result<std::shared_ptr<MLModelEngine>, MLModelError> engineFor(const fs::path& archive) {
  std::error_code ec;
  const auto canonical = fs::weakly_canonical(archive, ec);
  const auto stamp = fs::last_write_time(archive, ec).time_since_epoch().count();
  const std::string key = canonical.string() + "@" + std::to_string(stamp);
  // Held through the load itself, so two threads asking for the same archive cannot both load it:
  // the second waits and then finds the first one's engine. Loads of other archives wait as well.
  std::lock_guard lock(engineMutex());
  if (auto existing = engines()[key].lock()) return existing;
  auto loader = torchEngine();
  if (!loader) return fail(loader.error());
  auto engine = (*loader)(archive);
  if (!engine) return fail(engine.error());
  engines()[key] = *engine;
  return *engine;
}

bool shapeMatches(const MLFeatureDescription& feature, const std::vector<std::int64_t>& shape) {
  if (feature.shape.empty()) return true;
  // A listed shape must match as a whole, which replaces the test by dimension. An enumerated
  // constraint with an empty list falls through to that test instead.
  if (feature.constraintType == ShapeConstraintType::enumerated && !feature.enumeratedShapes.empty()) {
    return std::find(feature.enumeratedShapes.begin(), feature.enumeratedShapes.end(), shape) !=
           feature.enumeratedShapes.end();
  }
  if (feature.shape.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (feature.constraintType == ShapeConstraintType::range && i < feature.sizeRangeForDimension.size()) {
      const auto [low, high] = feature.sizeRangeForDimension[i];
      // Both bounds are inclusive and a negative upper bound is open: (1, -1) accepts 1 and 500
      // but refuses 0. The range replaces the declared size, and dimensions past the end of the
      // range list get the fixed-size test below.
      if (shape[i] < low || (high >= 0 && shape[i] > high)) return false;
      continue;
    }
    // Only declared sizes of 1 or more bind: [1, -1, 80] accepts [1, 7, 80] and refuses [2, 7,
    // 80].
    if (feature.shape[i] >= 1 && feature.shape[i] != shape[i]) return false;
  }
  return true;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// The view borrows the array's memory, so the array must stay alive until the engine call that
// uses the view has returned.
MLEngineTensor viewOf(const MLMultiArray& array) {
  MLEngineTensor view;
  view.data = array.dataPointer();
  view.shape = array.shape();
  view.strides = array.strides();
  view.dataType = array.dataType();
  return view;
}

// The folder is tested first so that a wrong path is reported as a missing folder and not as an
// unreadable description.
Result<ModelDescription, MLModelError> readDescription(const fs::path& folder) {
  if (!fs::is_directory(folder)) {
    return fail(modelError(MLModelErrorCode::io, "Model folder not found: " + folder.string()));
  }
  auto text = readText(folder / kDescriptionFileName);
  if (!text) return fail(text.error());
  return ModelDescription::fromJson(*text);
}

}  // namespace

namespace {
// 0 = no limit on this thread.
thread_local int threadLimit = 0;
}  // namespace

int threadCountFor(MLComputeUnits units) {
  int threads = 1;
  if (units != MLComputeUnits::cpuOnly) {
    threads = std::min(8, HostInfo::activeProcessorCount());
    if (const char* text = std::getenv("VANTREL_ML_THREADS")) {
      char* end = nullptr;
      const long value = std::strtol(text, &end, 10);
      // The whole text must be a number from 1 to 256: "12" counts, while "12x", "0" and an empty
      // value leave the default. An accepted value replaces the default outright, so it may exceed
      // 8.
      if (end != text && *end == '\0' && value >= 1 && value <= 256) threads = static_cast<int>(value);
    }
  }
  // Applied last, so the thread's own limit also beats the environment: 16 from the variable under
  // a limit of 4 gives 4.
  if (threadLimit > 0) threads = std::min(threads, threadLimit);
  return std::max(1, threads);
}

// The old limit is saved before the body overwrites it. Values below 1 become 1, because a stored
// 0 would mean no limit at all.
ThreadLimit::ThreadLimit(int threads) : previous_(threadLimit) { threadLimit = std::max(1, threads); }
// The limit is thread-local, so this must run on the constructing thread, and nested limits must
// end in reverse order for the right value to come back.
ThreadLimit::~ThreadLimit() { threadLimit = previous_; }

// The member order matters: held_ takes the threads first, then limit_ caps predictions at the
// number granted. Destruction runs the other way, lifting the cap before the threads go back. A
// grant of 0 still sets a cap of 1, so callers have to look at count() before predicting.
ModelThreads::ModelThreads(ThreadBudget* budget, const MLModel& model, const CancellationToken& token)
    : held_(budget, threadCountFor(model.configuration().computeUnits), token), limit_(held_.count()) {}

// An unknown name gives null, which run() turns into a "missing" error.
MLMultiArrayPtr MLState::buffer(const std::string& name) const {
  auto it = buffers_.find(name);
  return it == buffers_.end() ? nullptr : it->second;
}

MLModel::~MLModel() = default;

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
  // Checking at load makes a mismatch between description and archive show up here and not at the
  // first prediction. The folder's stem goes in front of the message, so Foo.mlmodelc reads "Model
  // Foo: ...".
  if (auto checked = (*engine)->checkFunction(functionName, function->second); !checked) {
    MLModelError error = checked.error();
    error.description = "Model " + folder.stem().string() + ": " + error.description;
    return fail(error);
  }
  // The constructor is private, which std::make_shared could not reach, hence the plain new.
  std::shared_ptr<MLModel> model(new MLModel());
  model->engine_ = *engine;
  model->function_ = function->second;
  model->configuration_ = configuration;
  model->functionName_ = functionName;
  // These maps serve lookup by name; run() walks the lists in function_, which keep the order of
  // the description.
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
  // Checked on its own, not through the cache: the package is read once and then copied.
  auto loader = torchEngine();
  if (!loader) return fail(loader.error());
  auto engine = (*loader)(package / kArchiveFileName);
  if (!engine) return fail(engine.error());
  // Every function is checked before anything is written, so a package that fails leaves no folder
  // behind.
  for (const auto& [name, function] : description->functions) {
    if (auto checked = (*engine)->checkFunction(name, function); !checked) return fail(checked.error());
  }
  const char* tmp = std::getenv("TMPDIR");
  // The random name gives each call a folder of its own, so compiles running at once do not
  // collide and a failed one can remove its whole base.
  const fs::path base = fs::path(tmp && *tmp ? tmp : "/tmp") / ("vantrel-compiled-" + platform::crypto::randomUUIDString());
  const fs::path target = base / (package.stem().string() + ".mlmodelc");
  std::error_code ec;
  fs::create_directories(target, ec);
  if (!ec) fs::copy_file(package / kDescriptionFileName, target / kDescriptionFileName, ec);
  if (!ec) fs::copy_file(package / kArchiveFileName, target / kArchiveFileName, ec);
  if (ec) {
    fs::remove_all(base, ec);
    return fail(modelError(MLModelErrorCode::io, "Unable to write compiled model: " + ec.message()));
  }
  return target;
}

Result<std::unique_ptr<MLState>, MLModelError> MLModel::makeState() const {
  std::map<std::string, MLMultiArrayPtr> buffers;
  for (const auto& feature : function_.states) {
    if (!feature.strides) {
      auto array = MLMultiArray::make(feature.shape, feature.dataType);
      if (!array) return fail(array.error());
      buffers[feature.name] = *array;
      continue;
    }
    // Counts the elements from the first to the last one addressed, padding included: shape [2, 3]
    // with strides [4, 1] gives 1 + 1*4 + 2*1 = 7. Strides are in elements; the allocation below
    // multiplies by the element size.
    std::int64_t span = 1;
    for (std::size_t i = 0; i < feature.shape.size(); ++i) span += (feature.shape[i] - 1) * (*feature.strides)[i];
    void* memory = std::calloc(static_cast<std::size_t>(std::max<std::int64_t>(span, 1)), elementSize(feature.dataType));
    if (memory == nullptr) return fail(modelError(MLModelErrorCode::generic, "Failed to allocate state"));
    // From here the deleter frees the memory along with the array. If wrapping fails, the branch
    // below frees it.
    auto array = MLMultiArray::wrap(memory, feature.shape, feature.dataType, *feature.strides,
                                    [](void* p) { std::free(p); });
    if (!array) {
      std::free(memory);
      return fail(array.error());
    }
    buffers[feature.name] = *array;
  }
  return std::make_unique<MLState>(std::move(buffers));
}

Result<std::shared_ptr<MLFeatureProvider>, MLModelError> MLModel::prediction(
    const MLFeatureProvider& input, const MLPredictionOptions& options) const {
  // Refused up front, before any input is read. Passing a state to a stateless model through the
  // other overload is accepted, and the state is simply not used.
  if (!function_.states.empty()) {
    return fail(modelError(MLModelErrorCode::generic, "A stateful model needs a state for prediction"));
  }
  return run(input, nullptr, options);
}

Result<std::shared_ptr<MLFeatureProvider>, MLModelError> MLModel::prediction(
    const MLFeatureProvider& input, MLState& state, const MLPredictionOptions& options) const {
  return run(input, &state, options);
}

// All or nothing: the first failure returns its error and drops the results gathered so far. The
// token is checked around each pass, so a cancellation during the last one still throws. These
// checks sit outside the try block in run(), which would otherwise turn the exception into an
// error result.
Result<std::vector<std::shared_ptr<MLFeatureProvider>>, MLModelError> MLModel::predictions(
    const std::vector<std::shared_ptr<MLFeatureProvider>>& batch, const CancellationToken& token,
    const MLPredictionOptions& options) const {
  std::vector<std::shared_ptr<MLFeatureProvider>> results;
  for (const auto& provider : batch) {
    token.throwIfCancelled();
    auto result = prediction(*provider, options);
    if (!result) return fail(result.error());
    results.push_back(std::move(*result));
    token.throwIfCancelled();
  }
  return results;
}

Result<std::shared_ptr<MLFeatureProvider>, MLModelError> MLModel::run(
    const MLFeatureProvider& input, MLState* state, const MLPredictionOptions& options) const {
  try {
    std::map<std::string, MLEngineArgument> arguments;
    for (const auto& feature : function_.inputs) {
      auto value = input.featureValue(feature.name);
      if (!value) {
        // An absent optional input is left out of the arguments altogether; no default is put in
        // its place.
        if (feature.optional) continue;
        return fail(modelError(MLModelErrorCode::featureType,
                               "Feature " + feature.name + " is required but not specified."));
      }
      if (feature.type == MLFeatureType::doubleValue) {
        arguments[feature.name] = MLEngineArgument{value->doubleValue(), std::nullopt};
        continue;
      }
      if (feature.type == MLFeatureType::int64Value) {
        arguments[feature.name] = MLEngineArgument{value->int64Value(), std::nullopt};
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
      // The view carries the array's own element type, and the described type goes beside it, so
      // the engine is told both.
      arguments[feature.name] = MLEngineArgument{viewOf(*array), feature.dataType};
    }
    for (const auto& feature : function_.states) {
      auto buffer = state ? state->buffer(feature.name) : nullptr;
      if (!buffer) return fail(modelError(MLModelErrorCode::generic, "State " + feature.name + " is missing"));
      // This view points at the caller's own buffer, with no copy between, which is what lets a
      // state carry over from one prediction to the next.
      arguments[feature.name] = MLEngineArgument{viewOf(*buffer), std::nullopt};
    }
    std::vector<std::string> outputNames;
    for (const auto& feature : function_.outputs) outputNames.push_back(feature.name);
    // The thread count is worked out anew on each call, so a ThreadLimit set on the calling thread
    // after loading still counts.
    auto outputs = engine_->run(function_.method, arguments, outputNames, threadCountFor(configuration_.computeUnits));
    if (!outputs) return fail(outputs.error());
    // Checked before the loop below, so a missing output fails before any caller's backing array
    // is written.
    for (const auto& name : outputNames) {
      if (outputs->find(name) == outputs->end()) {
        return fail(modelError(MLModelErrorCode::generic, "Model did not return output " + name));
      }
    }
    std::map<std::string, MLFeatureValue> features;
    for (auto& [name, tensor] : *outputs) {
      // The deleter frees nothing: its captured owner keeps the tensor's memory alive for as long
      // as the array exists.
      auto array = MLMultiArray::wrap(tensor.data, tensor.shape, tensor.dataType, tensor.strides,
                                      [owner = tensor.owner](void*) {});
      if (!array) return fail(array.error());
      auto backing = options.outputBackings.find(name);
      // A null backing counts as none given, and the feature then uses the engine's memory
      // directly.
      if (backing == options.outputBackings.end() || !backing->second) {
        features.emplace(name, MLFeatureValue(*array));
        continue;
      }
      if (backing->second->shape() != (*array)->shape()) {
        return fail(modelError(MLModelErrorCode::generic, "Output backing for " + name + " has shape " +
                                                              shapeText(backing->second->shape()) +
                                                              ", output has " + shapeText((*array)->shape())));
      }
      if (auto copied = backing->second->copyElements(**array); !copied) return fail(copied.error());
      // The feature shares the caller's backing array, so a later write to that array shows in
      // this result too.
      features.emplace(name, MLFeatureValue(backing->second));
    }
    return std::shared_ptr<MLFeatureProvider>(std::make_shared<MLDictionaryFeatureProvider>(std::move(features)));
  } catch (const std::exception& error) {
    return fail(modelError(MLModelErrorCode::generic, std::string("Prediction failed: ") + error.what()));
  }
}

}  // namespace platform::ml
