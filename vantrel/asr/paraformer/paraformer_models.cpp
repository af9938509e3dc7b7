/*
 * Brings the Paraformer model files onto disk, loads them and checks that they fit the sizes the
 * recogniser works with. `download` returns the folder, fetching it if the set is incomplete or a
 * fresh copy is forced, and `load` opens four models and the vocabulary from it. A
 * ParaformerModels is handed out only after each part has loaded and passed its checks. The
 * helpers in secondary_asr take names and folders as arguments, and errors from the different
 * layers are carried in one SecondaryAsrError.
 */
#include "vantrel/asr/paraformer/paraformer_models.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/core/standard_paths.h"
#include "platform/crypto/random.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"
#include "vantrel/asr/paraformer/paraformer_manager.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/model_contract.h"
#include "vantrel/shared/models/model_names.h"

namespace vantrel {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("ParaformerModels");
  return instance;
}

SecondaryAsrError processingFailed(std::string message) {
  return SecondaryAsrError{ASRError::processingFailed(std::move(message))};
}

// Encoder and decoder names travel as a pair so that the two cannot end up at different
// precisions.
struct PrecisionNames {
  const char* encoder;
  const char* decoder;
};

// Only these two models depend on the precision; the preprocessor and the alphas model have one
// name for both.
PrecisionNames namesFor(ParaformerPrecision precision) {
  namespace N = ModelNames::ParaformerZh;
  if (precision == ParaformerPrecision::int8) return {N::encoderInt8, N::decoderInt8};
  return {N::encoder, N::decoder};
}

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A decimal integer with an optional sign, within 64 bits; nothing for anything else.
std::optional<std::int64_t> decimalKey(const std::string& key) {
  std::size_t at = 0;
  bool negative = false;
  if (at < key.size() && (key[at] == '+' || key[at] == '-')) {
    negative = key[at] == '-';
    ++at;
  }
  // Rejects the empty string and a sign with no digits after it.
  if (at == key.size()) return std::nullopt;
  // The magnitude is gathered unsigned because that of the lowest 64-bit integer,
  // 9223372036854775808, does not fit the signed type.
  unsigned long long value = 0;
  for (; at < key.size(); ++at) {
    if (key[at] < '0' || key[at] > '9') return std::nullopt;
    const unsigned digit = unsigned(key[at] - '0');
    // Tested before the multiplication so that it cannot overflow. With 922337203685477580 so far,
    // a digit of 8 passes because the limit is that same number, while 9 lowers the limit by one
    // and is refused.
    if (value > (9223372036854775808ULL - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // The loop lets through one magnitude that is valid only with a minus sign.
  if (!negative && value > 9223372036854775807ULL) return std::nullopt;
  // Unsigned subtraction wraps, so 5 becomes 2^64 - 5, which converts to -5; this also works for
  // the lowest integer, which a signed negation would overflow on.
  return negative ? std::int64_t(0 - value) : std::int64_t(value);
}

}  // namespace

// Turns whichever error is held into text, with the branch chosen at compile time for each
// alternative. A type added to the variant needs a branch here or a `describe` overload.
std::string SecondaryAsrError::localizedDescription() const {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        // In the HubError branch the free function is qualified because this member has the same
        // name and would hide it.
        if constexpr (std::is_same_v<T, ASRError>) return value.errorDescription();
        else if constexpr (std::is_same_v<T, platform::ml::MLModelError>) return value.description;
        else if constexpr (std::is_same_v<T, platform::fs::FsError>) return value.description();
        else if constexpr (std::is_same_v<T, HubError>) return vantrel::localizedDescription(value);
        else return describe(value);
      },
      error);
}

// The match is exact and case-sensitive, and undoes `rawValue` below.
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view rawValue) {
  if (rawValue == "fp16") return ParaformerPrecision::fp16;
  if (rawValue == "int8") return ParaformerPrecision::int8;
  return std::nullopt;
}

std::string rawValue(ParaformerPrecision precision) { return precision == ParaformerPrecision::int8 ? "int8" : "fp16"; }

// Falls back to the temporary directory when there is no application support path; models kept
// there may be cleared by the system. The directory is not created here.
fs::path ParaformerModels::defaultCacheDirectory() {
  fs::path support = platform::StandardPaths::applicationSupport();
  if (support.empty()) support = platform::StandardPaths::temporary();
  return support / "Vantrel" / "Models";
}

// Looks only at whether the names exist, not at their contents. Just the compiled form counts: a
// folder holding a .mlpackage is reported as incomplete even though loadModel could compile it.
bool ParaformerModels::modelsExist(const fs::path& directory, ParaformerPrecision precision) {
  const auto names = namesFor(precision);
  const std::array<std::string, 5> files = {std::string(ModelNames::ParaformerZh::preprocessor) + ".mlmodelc",
                                            std::string(names.encoder) + ".mlmodelc",
                                            std::string(ModelNames::ParaformerZh::cifAlphas) + ".mlmodelc",
                                            std::string(names.decoder) + ".mlmodelc", "vocab.json"};
  for (const auto& file : files) {
    if (!present(directory / file)) return false;
  }
  return true;
}

namespace secondary_asr {

// The first match is the smallest bucket that fits as long as kFrameBuckets is in ascending order.
// A count above the last bucket still gets the last one, so the caller has to cut the frames
// itself.
std::int64_t frameBucket(std::int64_t frames) {
  for (std::int64_t bucket : kFrameBuckets) {
    if (frames <= bucket) return bucket;
  }
  return kFrameBuckets.back();
}

// The encoder is fed a different length for each bucket, so it must accept them all; the problem
// returned is that of the first bucket it refuses.
std::optional<std::string> bucketedSpeechProblem(const platform::ml::MLModel& encoder, const std::string& name,
                                                 std::int64_t featureWidth) {
  for (std::int64_t bucket : kFrameBuckets) {
    if (auto problem = ModelContract::arrayInputProblem(encoder, name, "speech", {1, bucket, featureWidth})) {
      return problem;
    }
  }
  return std::nullopt;
}

// Prefers the compiled model and compiles the package only when there is none. The caller supplies
// the prefix so that the error can name its own model family.
SecondaryAsrResult<std::shared_ptr<platform::ml::MLModel>> loadModel(const fs::path& directory,
                                                                     const std::string& name,
                                                                     const MLModelConfiguration& configuration,
                                                                     const std::string& notFoundPrefix) {
  fs::path location = directory / (name + ".mlmodelc");
  if (!present(location)) {
    const fs::path package = directory / (name + ".mlpackage");
    if (!present(package)) return platform::fail(processingFailed(notFoundPrefix + name));
    auto compiled = platform::ml::MLModel::compileModel(package);
    if (!compiled) return platform::fail(SecondaryAsrError{std::move(compiled).error()});
    location = *compiled;
  }
  auto model = platform::ml::MLModel::load(location, configuration);
  if (!model) return platform::fail(SecondaryAsrError{std::move(model).error()});
  return *model;
}

SecondaryAsrResult<void> downloadReplacing(Repo repo, const fs::path& cacheDirectory, const fs::path& folder,
                                           const std::optional<std::string>& variant,
                                           const ProgressHandler& progress) {
  // The fresh copy is fetched into a staging models directory beside the folder, so the hub
  // code makes the same folder name inside it.
  const fs::path staging = cacheDirectory / ("." + repo.folderName() + ".download-" + platform::crypto::randomUUIDString());
  // The current folder is not touched until this fetch has succeeded, so a failed download leaves
  // the old models usable.
  auto fetched = ModelHub::downloadRepo(repo, staging, variant, {}, progress);
  std::error_code ignored;
  if (!fetched) {
    fs::remove_all(staging, ignored);
    return platform::fail(SecondaryAsrError{std::move(fetched).error()});
  }
  const fs::path fresh = staging / repo.folderName();
  // The old folder is parked inside staging, so a single removal at the end clears it together
  // with the leftovers.
  const fs::path previous = staging / "previous";
  std::error_code error;
  // On a first download there is nothing to move and `error` stays clear. Otherwise the old folder
  // must go first, since a rename cannot replace a directory that has files in it.
  if (present(folder)) fs::rename(folder, previous, error);
  // Runs only if the old folder was moved away. Between the two renames the folder does not exist
  // for a moment, so a reader at that point finds no models.
  if (!error) fs::rename(fresh, folder, error);
  if (error) {
    // Put the previous folder back where it was.
    if (present(previous) && !present(folder)) fs::rename(previous, folder, ignored);
    fs::remove_all(staging, ignored);
    return platform::fail(SecondaryAsrError{platform::fs::FsError::fromErrno(error.value(), "cannot replace the model folder", folder.string())});
  }
  // The new folder is already in place, so a failure to clean up is not reported as a failed
  // download.
  fs::remove_all(staging, ignored);
  return {};
}

}  // namespace secondary_asr

// The returned path is right only while kFolderName equals the folder name of the repo, because
// that is the name the hub code creates.
SecondaryAsrResult<fs::path> ParaformerModels::download(ParaformerPrecision precision, bool force,
                                                         const ProgressHandler& progress,
                                                         const fs::path& cacheDirectory) {
  const fs::path folder = cacheDirectory / kFolderName;
  // One missing file is enough to start the fetch. The precision matters for this test alone; the
  // request to the hub is the same for both.
  if (!force && modelsExist(folder, precision)) {
    logger().info("Paraformer models already present at: " + folder.string());
    return folder;
  }
  logger().info("Downloading Paraformer models from HuggingFace...");
  // A forced download goes through staging and a swap, while the plain one writes straight into
  // the cache directory.
  if (force) {
    auto replaced = secondary_asr::downloadReplacing(Repo::paraformerLargeZh, cacheDirectory, folder, std::nullopt, progress);
    if (!replaced) return platform::fail(std::move(replaced).error());
  } else {
    auto fetched = ModelHub::downloadRepo(Repo::paraformerLargeZh, cacheDirectory, std::nullopt, {}, progress);
    if (!fetched) return platform::fail(SecondaryAsrError{std::move(fetched).error()});
  }
  logger().info("Successfully downloaded Paraformer models");
  return folder;
}

// Opens the models in the order they are used and stops at the first that fails. The preprocessor
// is kept on the CPU, and the other three may also use the Neural Engine.
SecondaryAsrResult<ParaformerModels> ParaformerModels::load(const fs::path& directory, ParaformerPrecision precision) {
  MLModelConfiguration cpu;
  cpu.computeUnits = MLComputeUnits::cpuOnly;
  MLModelConfiguration neural;
  neural.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  const auto names = namesFor(precision);
  const std::string notFound = "Paraformer model not found: ";
  ParaformerModels models;
  auto preprocessor = secondary_asr::loadModel(directory, ModelNames::ParaformerZh::preprocessor, cpu, notFound);
  if (!preprocessor) return platform::fail(std::move(preprocessor).error());
  auto encoder = secondary_asr::loadModel(directory, names.encoder, neural, notFound);
  if (!encoder) return platform::fail(std::move(encoder).error());
  auto alphas = secondary_asr::loadModel(directory, ModelNames::ParaformerZh::cifAlphas, neural, notFound);
  if (!alphas) return platform::fail(std::move(alphas).error());
  auto decoder = secondary_asr::loadModel(directory, names.decoder, neural, notFound);
  if (!decoder) return platform::fail(std::move(decoder).error());
  namespace C = ModelContract;
  // Compares input shapes and output names with what ParaformerManager feeds and reads, so that a
  // mismatched model fails here with a clear message and not at the first prediction. The
  // encoder's `speech` input is left out because its length varies by bucket.
  std::optional<std::string> problem = C::firstProblem({
      C::arrayInputProblem(**preprocessor, ModelNames::ParaformerZh::preprocessor, "waveform", {1, C::any}),
      C::outputProblem(**preprocessor, ModelNames::ParaformerZh::preprocessor, "features"),
      C::arrayInputProblem(**encoder, names.encoder, "speech_lengths", {1}),
      C::outputProblem(**encoder, names.encoder, "enc_out"),
      C::arrayInputProblem(**alphas, ModelNames::ParaformerZh::cifAlphas, "enc_out", {1, C::any, ParaformerConfig::encoderWidth}),
      C::outputProblem(**alphas, ModelNames::ParaformerZh::cifAlphas, "alphas"),
      C::arrayInputProblem(**decoder, names.decoder, "enc",
                           {1, ParaformerConfig::maxEncoderFrames, ParaformerConfig::encoderWidth}),
      C::arrayInputProblem(**decoder, names.decoder, "elen", {1}),
      C::arrayInputProblem(**decoder, names.decoder, "ac", {1, ParaformerConfig::maxTokens, ParaformerConfig::encoderWidth}),
      C::arrayInputProblem(**decoder, names.decoder, "tn", {1}),
      C::outputProblem(**decoder, names.decoder, "logits"),
  });
  // Run only when the list above found nothing, so the earlier problem is the one reported.
  if (!problem) problem = secondary_asr::bucketedSpeechProblem(**encoder, names.encoder, ParaformerConfig::featureWidth);
  if (problem) return platform::fail(processingFailed(*problem));
  auto vocabulary = loadVocabulary(directory);
  if (!vocabulary) return platform::fail(std::move(vocabulary).error());
  // Filled in only now, past the last step that can fail.
  models.preprocessor = *preprocessor;
  models.encoder = *encoder;
  models.cifAlphas = *alphas;
  models.decoder = *decoder;
  models.vocabulary = std::move(*vocabulary);
  logger().info("Loaded Paraformer (encoder/decoder: " + rawValue(precision) +
                ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

SecondaryAsrResult<ParaformerModels> ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                                       const ProgressHandler& progress,
                                                                       const fs::path& cacheDirectory) {
  auto folder = download(precision, false, progress, cacheDirectory);
  if (!folder) return platform::fail(std::move(folder).error());
  return load(*folder, precision);
}

// Accepts two layouts. In an array the position is the id, so ["a", "b"] gives 0 and 1; in an
// object the key is the id, so {"5": "x"} gives 5.
SecondaryAsrResult<ParaformerVocabulary> ParaformerModels::loadVocabulary(const fs::path& directory) {
  auto text = platform::fs::AtomicFile::read(directory / "vocab.json");
  if (!text) return platform::fail(SecondaryAsrError{std::move(text).error()});
  // One message serves for broken JSON, a wrong top-level type and an entry that is not a string;
  // a file that cannot be read keeps its own error.
  const auto invalid = processingFailed("Failed to parse vocab.json (expected array or dict)");
  auto document = platform::json::parseDocument(*text);
  if (!document) return platform::fail(invalid);
  ParaformerVocabulary vocabulary;
  if (document->is_array()) {
    std::int64_t id = 0;
    for (const auto& entry : *document) {
      // A bad entry fails the whole file, since skipping it would shift the ids of the pieces
      // after it.
      if (!entry.is_string()) return platform::fail(invalid);
      vocabulary[id++] = entry.get<std::string>();
    }
    return vocabulary;
  }
  if (document->is_object()) {
    // The values are checked in a pass of their own, so an entry whose key would be ignored must
    // still hold a string: {"note": 3} is refused.
    for (const auto& [key, value] : document->items()) {
      if (!value.is_string()) return platform::fail(invalid);
    }
    for (const auto& [key, value] : document->items()) {
      // Keys that are not decimal integers are skipped. "7" and "07" are the same id, and the one
      // visited later wins.
      if (auto id = decimalKey(key)) vocabulary[*id] = value.get<std::string>();
    }
    // An object without a usable key gives an empty vocabulary, not an error.
    return vocabulary;
  }
  return platform::fail(invalid);
}

}  // namespace vantrel
