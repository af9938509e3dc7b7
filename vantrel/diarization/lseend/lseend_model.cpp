/*
 * Finds or downloads an LS-EEND bundle, reads its streaming sizes, checks its inputs and outputs
 * against them, and runs single steps. load() settles the path and hands over to make(), which
 * decodes the "config" metadata and refuses a model that contractProblem() rejects, so predict()
 * can rely on the sizes. predict() holds the model's lock while the step writes into the caller's
 * LSEENDInput, then copies out the rows after the warm-up. Errors of the lower layers are wrapped
 * in LSEENDFailure.
 */
#include "vantrel/diarization/lseend/lseend_model.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "platform/core/standard_paths.h"
#include "vantrel/diarization/lseend/lseend_feature_provider.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/model_contract.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;
using platform::json::Json;

// The order is shared by position with `integers` in decode() and `values` in encode(). A new key
// must be added at the same index in all three; index 1 is the one non-integer field.
const char* const kKeys[] = {"chunkSize", "frameDurationSeconds", "maxSpeakers", "sampleRate",
                             "maxNspks",  "hopLength",            "winLength",   "nMels",
                             "contextSize", "subsampling",        "convDelay",   "nUnits",
                             "nHeads",    "encNLayers",           "decNLayers",  "convKernelSize"};

// Turns "conv_kernel_size" into "convKernelSize" and leaves "convKernelSize" as it is. Leading
// underscores vanish without raising the next letter, so "_chunk_size" gives "chunkSize".
std::string camelCased(const std::string& key) {
  std::string out;
  bool upper = false;
  for (char c : key) {
    if (c == '_') {
      upper = !out.empty();
      continue;
    }
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

const AppLogger& modelLogger() {
  // Built on first use, so it does not depend on the order in which static objects are
  // initialised.
  static const AppLogger logger("LS-EEND Model");
  return logger;
}

}  // namespace

std::string LSEENDFailure::localizedDescription() const {
  // One overload for each alternative of the variant; std::visit does not compile if one of them
  // cannot be handled.
  struct Describe {
    std::string operator()(const LSEENDError& e) const { return e.errorDescription(); }
    std::string operator()(const platform::ml::MLModelError& e) const { return e.description; }
    // The qualification is required: inside this member function the plain name would find
    // LSEENDFailure::localizedDescription() and hide the free function.
    std::string operator()(const HubError& e) const { return vantrel::localizedDescription(e); }
    std::string operator()(const platform::json::DecodingError& e) const { return e.message; }
    std::string operator()(const DiarizerTimelineError& e) const { return e.description(); }
    std::string operator()(const AudioConverterError& e) const { return e.description(); }
    std::string operator()(const MediaError& e) const { return e.description; }
    std::string operator()(const platform::CancellationError& e) const { return e.what(); }
  };
  return std::visit(Describe{}, error);
}

platform::Result<LSEENDMetadata, platform::json::DecodingError> LSEENDMetadata::decode(const std::string& text) {
  auto parsed = platform::json::parseDocument(text);
  if (!parsed) return platform::fail(std::move(parsed).error());
  if (!parsed->is_object()) return platform::fail(platform::json::DecodingError{"LSEENDMetadata: expected an object"});
  Json converted = Json::object();
  // Normalising the keys first lets the reader below look up a single spelling. If both spellings
  // of a key are present, the one visited later wins.
  for (const auto& [key, value] : parsed->items()) converted[camelCased(key)] = value;
  platform::json::ObjectReader reader(converted, "LSEENDMetadata");
  LSEENDMetadata m;
  // Targets in kKeys order; the null pointer marks frameDurationSeconds, which is read as a number
  // instead.
  std::int64_t* integers[] = {&m.chunkSize, nullptr,        &m.maxSpeakers, &m.sampleRate, &m.maxNspks, &m.hopLength,
                              &m.winLength, &m.nMels,       &m.contextSize, &m.subsampling, &m.convDelay, &m.nUnits,
                              &m.nHeads,    &m.encNLayers,  &m.decNLayers,  &m.convKernelSize};
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (!integers[i]) {
      auto number = reader.number(kKeys[i]);
      if (!number) return platform::fail(std::move(number).error());
      m.frameDurationSeconds = static_cast<float>(*number);
      continue;
    }
    auto integer = reader.integer(kKeys[i]);
    if (!integer) return platform::fail(std::move(integer).error());
    *integers[i] = *integer;
  }
  return m;
}

std::string LSEENDMetadata::encode() const {
  // The ordered type keeps insertion order, so the text lists the keys as kKeys does.
  platform::json::OrderedJson out = platform::json::OrderedJson::object();
  const std::int64_t values[] = {chunkSize, 0,           maxSpeakers, sampleRate, maxNspks,   hopLength,
                                 winLength, nMels,       contextSize, subsampling, convDelay, nUnits,
                                 nHeads,    encNLayers,  decNLayers,  convKernelSize};
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    // The 0 at index 1 of `values` only holds the place of the float and is never written.
    if (i == 1) {
      out[kKeys[i]] = frameDurationSeconds;
    } else {
      out[kKeys[i]] = values[i];
    }
  }
  return out.dump();
}

// Smallest power of two that is not below winLength: 200 gives 256, 256 stays 256, and zero or
// less gives 1.
std::int64_t LSEENDMetadata::nFFT() const {
  std::int64_t n = 1;
  while (n < winLength) n *= 2;
  return n;
}

// Returns the first mismatch, or nullopt when the model fits. The shapes come from the decoded
// metadata, so the check also catches a config that does not belong to the model.
std::optional<std::string> LSEENDModel::contractProblem(const platform::ml::MLModel& model,
                                                        const LSEENDMetadata& metadata, const std::string& name) {
  namespace C = ModelContract;
  auto problem = C::firstProblem({
      C::arrayInputProblem(model, name, "features", {1, metadata.inputFramesPerStep(), metadata.nMels}),
      C::arrayInputProblem(model, name, "valid_mask", {metadata.chunkSize}),
      C::outputShapeProblem(model, name, "probs", {1, metadata.chunkSize, metadata.maxSpeakers}),
  });
  const auto shapes = LSEENDInput::stateShapes(metadata);
  // Stops at the first problem, including one already found above. The index serves both lists, so
  // stateShapes() must not return more entries than kStateNames has.
  for (std::size_t i = 0; i < shapes.size() && !problem; ++i) {
    const std::string state = LSEENDInput::kStateNames[i];
    // Input and output need the same shape because the output of one step is the state input of
    // the next.
    problem = C::firstProblem({C::arrayInputProblem(model, name, state, shapes[i]),
                               C::outputShapeProblem(model, name, state + "_new", shapes[i])});
  }
  return problem;
}

platform::Result<std::shared_ptr<LSEENDModel>, LSEENDFailure> LSEENDModel::make(
    const fs::path& modelURL, platform::ml::MLComputeUnits computeUnits) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  auto model = platform::ml::MLModel::load(modelURL, configuration);
  if (!model) return platform::fail(LSEENDFailure(std::move(model).error()));
  const auto& metadata = (*model)->modelDescription().creatorDefined;
  auto config = metadata.find("config");
  if (config == metadata.end()) {
    return platform::fail(LSEENDFailure(
        LSEENDError::of(LSEENDError::Case::initializationFailed, "No `config` found in model metadata")));
  }
  auto decoded = LSEENDMetadata::decode(config->second);
  if (!decoded) return platform::fail(LSEENDFailure(std::move(decoded).error()));
  // Checked before the object exists, so a mismatch is reported at load time with the bundle's
  // name and not in the middle of a session.
  if (auto problem = contractProblem(**model, *decoded, modelURL.stem().string())) {
    return platform::fail(LSEENDFailure(LSEENDError::of(LSEENDError::Case::initializationFailed, *problem)));
  }
  // std::make_shared cannot reach the private constructor, hence the explicit new.
  return std::shared_ptr<LSEENDModel>(new LSEENDModel(*model, *decoded));
}

platform::Result<std::shared_ptr<LSEENDModel>, LSEENDFailure> LSEENDModel::load(
    ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
    const std::optional<fs::path>& cacheDirectory, platform::ml::MLComputeUnits computeUnits, const Download& download) {
  const fs::path base = cacheDirectory.value_or(platform::StandardPaths::applicationSupport() / "Vantrel" / "Models");
  std::error_code error;
  // The error_code overload does not throw, and a directory that already exists is no error.
  fs::create_directories(base, error);
  if (error) {
    return platform::fail(LSEENDFailure(LSEENDError::of(LSEENDError::Case::initializationFailed, error.message())));
  }
  const Repo repo = ModelNames::LSEEND::repo(variant);
  const std::string relative = repo.subPath().value_or("") + "/" + ModelNames::LSEEND::fileName(variant, stepSize);
  const fs::path folder = base / repo.folderName();
  const fs::path bundle = folder / relative;
  if (!fs::exists(bundle)) {
    modelLogger().info("Models not found in cache at " + bundle.string() + "; downloading " + relative + "\u2026");
    // An empty std::function tests false, so callers that pass no `download` go to the hub.
    auto fetched = download ? download(repo, relative, folder) : ModelHub::downloadRepoFiles(repo, relative, folder);
    if (!fetched) return platform::fail(LSEENDFailure(std::move(fetched).error()));
    // A download can report success without leaving the bundle at this path, so look again before
    // loading; the message names both the local and the remote path.
    if (!fs::exists(bundle)) {
      return platform::fail(LSEENDFailure(LSEENDError::of(
          LSEENDError::Case::initializationFailed,
          "HF download completed but mlmodelc missing at " + bundle.string() + ". Expected HF path: " + relative)));
    }
  }
  return make(bundle, computeUnits);
}

platform::Result<std::vector<float>, LSEENDFailure> LSEENDModel::predict(LSEENDInput& input) const {
  // Held until the probabilities are copied out, so sessions that share this model take turns.
  std::lock_guard guard(lock_);
  // The options carry the output backings, so the step writes into the input's own arrays; the
  // returned value is only checked for failure.
  auto result = model_->prediction(input, input.predictionOptions());
  if (!result) return platform::fail(LSEENDFailure(std::move(result).error()));
  const std::int64_t C = metadata_.chunkSize;
  const std::int64_t S = metadata_.maxSpeakers;
  // With a chunk of 5 and 2 warm-up frames, 3 rows remain.
  const std::int64_t valid = C - input.warmupFrames;
  // A step that is all warm-up yields an empty vector, not an error. The prediction has already
  // run, so the state has still advanced.
  if (valid < 1 || S < 1) return std::vector<float>();
  const auto& probs = *input.outputProbs();
  const auto& strides = probs.strides();
  // The copy below reads the speakers of a row as neighbouring floats, which holds only for an
  // innermost stride of 1.
  if (strides.empty() || strides.back() != 1) {
    std::string text = "[";
    for (size_t i = 0; i < strides.size(); ++i) text += (i ? ", " : "") + std::to_string(strides[i]);
    return platform::fail(LSEENDFailure(LSEENDError::of(
        LSEENDError::Case::inferenceFailed, "Probs innermost stride must be 1. CoreML model produced strides: " + text + "].")));
  }
  // Rows may be padded, so their distance comes from the array and not from S. With 4 speakers and
  // a stride of 16, row 2 starts at float 32, not 8.
  const std::int64_t rowStride = strides.size() >= 2 ? strides[1] : S;
  const auto* data = static_cast<const float*>(probs.dataPointer());
  std::vector<float> out(static_cast<size_t>(valid * S), 0.0f);
  for (std::int64_t r = 0; r < valid; ++r) {
    for (std::int64_t c = 0; c < S; ++c) {
      // The output is packed even if the source is padded. With 2 warm-up frames and a row stride
      // of 4, output row 0 is read from float 8 onwards.
      out[static_cast<size_t>(r * S + c)] = data[(input.warmupFrames + r) * rowStride + c];
    }
  }
  return out;
}

}  // namespace vantrel
