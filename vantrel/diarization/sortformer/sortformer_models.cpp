/*
 * Loads the main Sortformer model, from a local path or through the model hub, and runs it on one
 * chunk at a time. Both loading routes end in make, which checks the model's inputs against the
 * configuration and allocates one array per input. runMainModel then refills those same arrays on
 * each call, wraps them in a feature provider, and copies the outputs into plain float vectors.
 * Failures of any stage come back as SortformerFailure values.
 */
#include "vantrel/diarization/sortformer/sortformer_models.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/core/standard_paths.h"
#include "platform/core/half.h"
#include "platform/ml/ml_input_binding.h"
#include "vantrel/shared/model_hub_offline.h"
#include "vantrel/shared/system_info.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;

const AppLogger& modelsLogger() {
  static const AppLogger logger("SortformerModels");
  return logger;
}

// Takes a format with a single floating-point conversion; snprintf cuts anything longer than 63
// characters instead of overrunning the buffer.
std::string fixed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The steady clock keeps durations right even if the wall clock is changed during a load.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

SortformerError loadFailed(std::string message) {
  return SortformerError::of(SortformerError::Case::modelLoadFailed, std::move(message));
}

SortformerError inferenceFailed(std::string message) {
  return SortformerError::of(SortformerError::Case::inferenceFailed, std::move(message));
}

const char* variantName(ModelNames::Sortformer::Variant variant) {
  using Variant = ModelNames::Sortformer::Variant;
  switch (variant) {
    case Variant::fastV2: return "fastV2";
    case Variant::fastV2_1: return "fastV2_1";
    case Variant::balancedV2: return "balancedV2";
    case Variant::balancedV2_1: return "balancedV2_1";
    case Variant::highContextV2: return "highContextV2";
    case Variant::highContextV2_1: return "highContextV2_1";
    case Variant::efficientV2_1: return "efficientV2_1";
  }
  return "unknown";
}

// Writes `source` into a float array and zeroes the rest, through the strides when they pad.
void fill(MLMultiArray& array, const std::vector<float>& source) {
  // Input longer than the array is cut, and shorter input leaves a tail to clear. For a 1 x 100 x
  // 128 array and 60 frames of 128 values, 7680 floats are copied and the other 5120 become zero,
  // so nothing remains from the previous chunk.
  const std::int64_t count = std::min<std::int64_t>(array.count(), static_cast<std::int64_t>(source.size()));
  if (array.isContiguous()) {
    auto* data = static_cast<float*>(array.dataPointer());
    // An empty vector may have a null data pointer, which memcpy must not be given even for a
    // length of zero.
    if (count) std::memcpy(data, source.data(), static_cast<size_t>(count) * sizeof(float));
    std::fill(data + count, data + array.count(), 0.0f);
    return;
  }
  for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, i < count ? source[static_cast<size_t>(i)] : 0.0);
}

// Copies an array into a dense float vector. The two fast paths read raw memory, which is valid
// only for contiguous arrays of exactly that element type; other arrays go through the slower
// access by index.
std::vector<float> floats(const MLMultiArray& array) {
  std::vector<float> values(static_cast<size_t>(array.count()));
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
    const auto* data = static_cast<const float*>(array.dataPointer());
    std::copy(data, data + array.count(), values.begin());
  } else if (array.dataType() == MLMultiArrayDataType::float16 && array.isContiguous()) {
    const auto* data = static_cast<const std::uint16_t*>(array.dataPointer());
    // Half floats are stored here as raw 16-bit patterns, so each one has to be converted rather
    // than cast.
    for (size_t i = 0; i < values.size(); ++i) values[i] = platform::halfToFloat(data[i]);
  } else {
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
  }
  return values;
}

// The first of `names` that the output holds with element type `type`.
const MLMultiArray* output(const platform::ml::MLFeatureProvider& provider, std::initializer_list<const char*> names,
                           MLMultiArrayDataType type) {
  // Order is preference: a later name is tried only if the earlier one is absent, is not an array
  // or has another element type. Null means that no name matched.
  for (const char* name : names) {
    auto value = provider.featureValue(name);
    if (value && value->multiArrayValue() && value->multiArrayValue()->dataType() == type) {
      // The raw pointer owns nothing, so the caller must keep the prediction result alive while
      // using it, as runMainModel does until the values are copied.
      return value->multiArrayValue().get();
    }
  }
  return nullptr;
}

}  // namespace

// Picks the description by the type of error held. A new alternative in the variant needs an
// overload here, or the visit will not compile.
std::string SortformerFailure::localizedDescription() const {
  struct Describe {
    std::string operator()(const SortformerError& e) const { return e.errorDescription(); }
    std::string operator()(const DiarizerError& e) const { return e.errorDescription(); }
    std::string operator()(const platform::ml::MLModelError& e) const { return e.description; }
    std::string operator()(const HubError& e) const { return vantrel::localizedDescription(e); }
    std::string operator()(const DiarizerTimelineError& e) const { return e.description(); }
    std::string operator()(const AudioConverterError& e) const { return e.description(); }
    std::string operator()(const MediaError& e) const { return e.description; }
    std::string operator()(const platform::CancellationError& e) const { return e.what(); }
  };
  return std::visit(Describe{}, error);
}

// Builds a ready set of models: each expected input is looked up, checked for element type and
// shape, and given its own array. The first mismatch returns a failure and the partly filled
// object is dropped, so a caller gets either all six arrays or none.
platform::Result<SortformerModels, SortformerFailure> SortformerModels::make(const SortformerConfig& config,
                                                                             ModelPtr mainModel,
                                                                             double compilationDuration) {
  if (!mainModel) return platform::fail(SortformerFailure(loadFailed("No main model")));
  SortformerModels models;
  models.mainModel = std::move(mainModel);
  models.compilationDuration = compilationDuration;
  models.memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
  const std::int64_t melFrames = config.chunkMelFrames();
  struct Input {
    const char* name;
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType type;
    MLMultiArrayPtr* target;
  };
  // Shapes follow from the configuration, and the leading 1 is the batch dimension. The names must
  // stay the same as those given to the feature provider in runMainModel, and the types must match
  // how that method writes: floats through fill, lengths as raw int32 values.
  const Input inputs[] = {
      {"chunk", {1, melFrames, config.melFeatures}, MLMultiArrayDataType::float32, &models.chunkArray},
      {"fifo", {1, config.fifoLen, config.preEncoderDims}, MLMultiArrayDataType::float32, &models.fifoArray},
      {"spkcache", {1, config.spkcacheLen, config.preEncoderDims}, MLMultiArrayDataType::float32, &models.spkcacheArray},
      {"chunk_lengths", {1}, MLMultiArrayDataType::int32, &models.chunkLengthArray},
      {"fifo_lengths", {1}, MLMultiArrayDataType::int32, &models.fifoLengthArray},
      {"spkcache_lengths", {1}, MLMultiArrayDataType::int32, &models.spkcacheLengthArray},
  };
  const auto& described = models.mainModel->modelDescription().inputDescriptionsByName;
  for (const auto& input : inputs) {
    // The description must admit exactly the arrays the diarizer feeds, so a mismatched export
    // fails here rather than at its first chunk.
    auto feature = described.find(input.name);
    if (feature == described.end()) {
      return platform::fail(SortformerFailure(loadFailed(std::string("Main model has no input ") + input.name)));
    }
    // Checked before the shape because runMainModel writes through typed pointers and does no
    // conversion.
    if (feature->second.dataType != input.type) {
      return platform::fail(SortformerFailure(loadFailed(std::string("Main model input ") + input.name + " must be " +
                                                         platform::ml::dataTypeName(input.type))));
    }
    std::vector<platform::ml::MLDimensionNeed> needs;
    // Each dimension is asked for exactly, so a model exported for another chunk, FIFO or cache
    // size is turned down even if its number of dimensions agrees.
    for (auto size : input.shape) needs.push_back(platform::ml::MLDimensionNeed::exactly(size));
    auto binding = platform::ml::MLInputBinding::resolve(feature->second, needs, "Sortformer");
    if (!binding) return platform::fail(SortformerFailure(loadFailed(binding.error().description)));
    auto array = models.memoryOptimizer->createAlignedArray(input.shape, input.type);
    if (!array) return platform::fail(SortformerFailure(DiarizerError::of(DiarizerError::Case::memoryAllocationFailed)));
    *input.target = *array;
  }
  return models;
}

// Chooses compute units when the caller names none. Only the high-context variants at fp16 depend
// on memory; other configurations get all units. The memory size can be passed in to decide
// without regard to the actual machine.
MLComputeUnits SortformerModels::defaultComputeUnits(const SortformerConfig& config,
                                                     std::optional<double> physicalGigabytes) {
  using Variant = ModelNames::Sortformer::Variant;
  // A configuration without a variant never counts as large, which also makes it safe to
  // dereference modelVariant in the warning below.
  const bool largeHead = config.modelVariant &&
                         (*config.modelVariant == Variant::highContextV2 || *config.modelVariant == Variant::highContextV2_1) &&
                         config.precision == ModelNames::Sortformer::ModelPrecision::fp16;
  if (!largeHead) return MLComputeUnits::all;
  // Pages times page size, divided by 2^30, gives GiB. For example, 2,000,000 pages of 4096 bytes
  // come to about 7.6, which is below 8 and selects the CPU, while exactly 8 still selects all
  // units.
  const double gigabytes = physicalGigabytes.value_or(static_cast<double>(sysconf(_SC_PHYS_PAGES)) *
                                                      static_cast<double>(sysconf(_SC_PAGE_SIZE)) / 1073741824.0);
  if (gigabytes < 8) {
    modelsLogger().warning(std::string("Loading large fp16 ") + variantName(*config.modelVariant) + " head on a " +
                           fixed("%.1f", gigabytes) +
                           "GB device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
                           "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                           "computeUnits explicitly to override.");
    return MLComputeUnits::cpuOnly;
  }
  return MLComputeUnits::all;
}

// Compiles the model at the given path, loads the result and passes it to make. An explicit
// computeUnits wins over the memory-based default.
platform::Result<SortformerModels, SortformerFailure> SortformerModels::load(const SortformerConfig& config,
                                                                             const fs::path& mainModelPath,
                                                                             std::optional<MLComputeUnits> computeUnits) {
  modelsLogger().info("Loading Sortformer models from local paths (combined pipeline mode)");
  // Started before compilation, so the duration stored in the models covers both compiling and
  // loading, but not the array allocation in make.
  const auto start = std::chrono::steady_clock::now();
  modelsLogger().info("Compiling main model...");
  auto compiled = platform::ml::MLModel::compileModel(mainModelPath);
  if (!compiled) return platform::fail(SortformerFailure(std::move(compiled).error()));
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits.value_or(defaultComputeUnits(config));
  auto model = platform::ml::MLModel::load(*compiled, configuration);
  if (!model) return platform::fail(SortformerFailure(std::move(model).error()));
  modelsLogger().info("Loaded main Sortformer model (computeUnits=" +
                      std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
  const double elapsed = secondsSince(start);
  modelsLogger().info("Models loaded in " + fixed("%.2f", elapsed) + "s");
  return make(config, *model, elapsed);
}

// Fetches and loads the bundle for the configured variant and precision. A failed first attempt is
// repeated once after the cached copy is deleted, unless the process is offline or the load was
// cancelled; a second failure is returned as it is.
platform::Result<SortformerModels, SortformerFailure> SortformerModels::loadFromHuggingFace(
    const SortformerConfig& config, const std::optional<fs::path>& cacheDirectory,
    std::optional<MLComputeUnits> computeUnits, const ProgressHandler& progress, const platform::CancellationToken& token,
    const HubRequest& hub) {
  modelsLogger().info("Loading Sortformer models from HuggingFace...");
  const auto start = std::chrono::steady_clock::now();
  const fs::path root = cacheDirectory.value_or(platform::StandardPaths::applicationSupport() / "Vantrel" / "Models");
  // The bundle name is derived from the variant, so a configuration without one cannot be served
  // from the hub.
  if (!config.modelVariant) return platform::fail(SortformerFailure(loadFailed("Unsupported Sortformer configuration")));
  const std::string bundle = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
  modelsLogger().info("Downloading Sortformer models from HuggingFace from bundle: " + bundle + "...");
  // Settled once, so that the first attempt and the retry load with the same units.
  const MLComputeUnits units = computeUnits.value_or(defaultComputeUnits(config));
  const AppLogger& downloads = ModelHub::logger();
  SystemInfoReporter::shared().logOnce(downloads);
  // A caller can supply its own request function; an empty one falls back to the model hub. Both
  // attempts go through whichever was chosen.
  const HubRequest request = hub ? hub : HubRequest(&ModelHub::loadModels);
  auto loaded = request(Repo::sortformer, {bundle}, root, units, bundle, progress, token);
  if (!loaded) {
    const std::string description = localizedDescription(loaded.error());
    // This test and the cancellation test must come before the cache is removed: offline, a
    // deleted model could not be downloaded again.
    if (ModelHub::isOfflineMode()) {
      downloads.warning("Offline mode: load failed and re-download blocked. " + description);
      return platform::fail(SortformerFailure(std::move(loaded).error()));
    }
    // The token is checked as well as the error, since a cancelled load may surface as some other
    // failure. Treating that as corruption would throw away a usable cache.
    if (ModelHub::isCancellationError(loaded.error()) || token.isCancelled()) {
      downloads.info("Load cancelled; preserving model cache. " + description);
      return platform::fail(SortformerFailure(std::move(loaded).error()));
    }
    downloads.warning("First load failed: " + description);
    downloads.info("Deleting cache and re-downloading\u2026");
    // Removes the folder of the whole repository, not just this bundle, so other variants cached
    // there have to be downloaded again.
    ModelHub::removeCorruptedCache(root / Repo(Repo::sortformer).folderName());
    loaded = request(Repo::sortformer, {bundle}, root, units, bundle, progress, token);
    if (!loaded) return platform::fail(SortformerFailure(std::move(loaded).error()));
  }
  // A successful request is still checked for the bundle, because the map could lack the entry or
  // hold a null model.
  auto found = loaded->find(bundle);
  if (found == loaded->end() || !found->second) {
    return platform::fail(SortformerFailure(loadFailed("Failed to load Sortformer models from HuggingFace")));
  }
  const double elapsed = secondsSince(start);
  modelsLogger().info("Sortformer models loaded from HuggingFace in " + fixed("%.2f", elapsed) + "s");
  return make(config, found->second, elapsed);
}

// Reads the five streaming sizes from the model's metadata. The result is all or nothing: one
// missing or malformed entry yields no configuration, so callers never see a mix of real and
// default sizes.
std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig(
    const std::map<std::string, std::string>& metadata) {
  auto read = [&](const char* key) -> std::optional<std::int64_t> {
    auto entry = metadata.find(key);
    if (entry == metadata.end()) return std::nullopt;
    std::string text = entry->second;
    // from_chars does not accept a leading plus sign, so one is removed first: "+188" reads as
    // 188. The next line rejects "++188", as well as a lone "+", which is empty by then.
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    if (text.empty() || text[0] == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "188a" and "188 " are refused, and a number too large
    // for 64 bits is reported through ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  auto chunkLen = read("chunk_len");
  auto left = read("chunk_left_context");
  auto right = read("chunk_right_context");
  auto fifo = read("fifo_len");
  auto cache = read("spkcache_len");
  if (!chunkLen || !left || !right || !fifo || !cache) return std::nullopt;
  return EmbeddedConfig{*chunkLen, *left, *right, *fifo, *cache};
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
  if (!mainModel) return std::nullopt;
  return embeddedConfig(mainModel->modelDescription().creatorDefined);
}

// Runs one chunk through the model with the current speaker cache and FIFO. Though const, it
// overwrites the shared input arrays, so calls on the same models, or on copies that share the
// arrays, must not overlap. The three lengths tell the model how much of each zero-padded array is
// real; they are passed on without being checked against the data.
platform::Result<SortformerModels::MainModelOutput, SortformerFailure> SortformerModels::runMainModel(
    const std::vector<float>& chunk, std::int64_t chunkLength, const std::vector<float>& spkcache,
    std::int64_t spkcacheLength, const std::vector<float>& fifo, std::int64_t fifoLength) const {
  fill(*chunkArray, chunk);
  fill(*fifoArray, fifo);
  fill(*spkcacheArray, spkcache);
  static_cast<std::int32_t*>(chunkLengthArray->dataPointer())[0] = static_cast<std::int32_t>(chunkLength);
  static_cast<std::int32_t*>(fifoLengthArray->dataPointer())[0] = static_cast<std::int32_t>(fifoLength);
  static_cast<std::int32_t*>(spkcacheLengthArray->dataPointer())[0] = static_cast<std::int32_t>(spkcacheLength);
  // Hands over the arrays themselves, so they must be filled before the prediction and left alone
  // until it returns.
  ZeroCopyDiarizerFeatureProvider provider({{"chunk", MLFeatureValue(chunkArray)},
                                            {"chunk_lengths", MLFeatureValue(chunkLengthArray)},
                                            {"spkcache", MLFeatureValue(spkcacheArray)},
                                            {"spkcache_lengths", MLFeatureValue(spkcacheLengthArray)},
                                            {"fifo", MLFeatureValue(fifoArray)},
                                            {"fifo_lengths", MLFeatureValue(fifoLengthArray)}});
  auto result = mainModel->prediction(provider);
  if (!result) return platform::fail(SortformerFailure(std::move(result).error()));
  const auto& outputs = **result;
  // Only float32 predictions are accepted; a model offering them in another type gets the same
  // failure as one without them.
  const auto* predictions = output(outputs, {"speaker_preds_out", "speaker_preds"}, MLMultiArrayDataType::float32);
  if (!predictions) return platform::fail(SortformerFailure(inferenceFailed("Missing speaker_preds or speaker_preds_out")));
  // An output without values counts as missing.
  const MLMultiArray* length = nullptr;
  // Written out instead of using the output helper because an array with no elements must be
  // passed over too, or reading element 0 below would go out of range.
  for (const char* name : {"chunk_pre_encoder_lengths_out", "chunk_pre_encoder_lengths"}) {
    auto value = outputs.featureValue(name);
    if (value && value->multiArrayValue() && value->multiArrayValue()->dataType() == MLMultiArrayDataType::int32 &&
        value->multiArrayValue()->count() >= 1) {
      length = value->multiArrayValue().get();
      break;
    }
  }
  if (!length) {
    return platform::fail(
        SortformerFailure(inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out")));
  }
  const auto* embeddings =
      output(outputs, {"chunk_pre_encoder_embs_out", "chunk_pre_encoder_embs"}, MLMultiArrayDataType::float32);
  // Half-precision embeddings are a fallback, tried only under the first name and only when
  // neither name holds float32. floats widens them, so the caller receives the same type either
  // way.
  if (!embeddings) embeddings = output(outputs, {"chunk_pre_encoder_embs_out"}, MLMultiArrayDataType::float16);
  if (!embeddings) return platform::fail(SortformerFailure(inferenceFailed("Missing chunk_pre_encoder_embs_out")));
  MainModelOutput out;
  // The values are copied while the prediction result is still alive, which leaves the returned
  // output independent of the model's own arrays.
  out.predictions = floats(*predictions);
  out.chunkEmbeddings = floats(*embeddings);
  out.chunkLength = static_cast<std::int64_t>(length->value(static_cast<std::int64_t>(0)));
  return out;
}

}  // namespace vantrel
