/*
 * Locates the PocketTTS repository on disk and brings in what is missing: language packs, the Mimi
 * encoder and single voices. Each ensure function derives a path, returns early when the files are
 * already there, and otherwise downloads through ModelHub. Single files go through
 * fetchListedFile, which narrows a folder listing to one name, while whole packs are filtered by
 * shouldSkipRemotePath. Presence on disk is the test throughout; contents are not looked at here.
 * Failures come back as results, except for cleanup and backfill of a cached pack, which are only
 * logged.
 */
#include "vantrel/tts/pockettts/pocket_tts_resource_downloader.h"

#include <system_error>

#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/repo.h"
#include "vantrel/tts/pockettts/pocket_tts_constants.h"
#include "vantrel/tts/pockettts/pocket_tts_constants_loader.h"
#include "vantrel/tts/shared/tts_cache_directory.h"

namespace vantrel::PocketTtsResourceDownloader {
namespace {

namespace fs = std::filesystem;
using platform::fail;

const AppLogger& logger() {
  static const AppLogger instance("PocketTtsResourceDownloader");
  return instance;
}

// Uses the overload that reports through an error code, so a path that can't be examined counts as
// absent instead of throwing.
bool pathExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string packSubpath(PocketTtsLanguage language) { return repositorySubpath(language); }

// One file of the repository through the hub's listing and verified download; a file the
// listing does not hold answers as the server's 404 would.
PocketTtsResult<void> fetchListedFile(const std::string& folder, const std::string& file, const fs::path& repository,
                                      const std::string& description) {
  const std::string wanted = folder + "/" + file;
  // The filter answers true for what to leave out. Only the wanted path passes, so the rest of the
  // folder is not fetched along with it.
  auto fetched = ModelHub::downloadRepoFiles(Repo::pocketTts, folder, repository, {},
                                             [&](const std::string& path, bool isDirectory) {
                                               return isDirectory || path != wanted;
                                             });
  if (!fetched) return fail(PocketTtsFailure::fromHub(fetched.error()));
  // A filter that matches nothing still lets the download succeed, so only the file on disk shows
  // that the listing had it.
  if (!pathExists(repository / wanted)) return fail(AssetDownloader::Error{description, 404});
  return {};
}

}  // namespace

// A given directory replaces the cache folder as base, and the cache lookup is then not made, so
// it can't fail. The path is only computed; nothing is created here.
PocketTtsResult<fs::path> repositoryDirectory(const std::optional<fs::path>& directory) {
  fs::path base;
  if (directory) {
    base = *directory;
  } else {
    auto cache = TtsCacheDirectory::url();
    if (!cache) return fail(PocketTtsFailure(cache.error()));
    base = *cache;
  }
  return base / PocketTtsConstants::modelsDirectoryName / Repo(Repo::pocketTts).folderName();
}

// Decides on the path text alone, without touching the disk. True means the pack download leaves
// the entry out.
bool shouldSkipRemotePath(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last == ".DS_Store" || last == "verify.wav") return true;
  static constexpr std::string_view package = ".mlpackage";
  // The length test comes first because the subtraction is unsigned and would wrap for a path
  // shorter than the suffix.
  if (path.size() >= package.size() && path.compare(path.size() - package.size(), package.size(), package) == 0) {
    return true;
  }
  // The suffix test catches the package folder itself; this one catches whatever lies inside it.
  if (path.find(".mlpackage/") != std::string::npos) return true;
  std::size_t start = 0;
  // Compares whole path components, so a/constants/x.json is skipped while a/constants_bin/x.bin
  // is kept. A plain substring search would also drop constants_bin, which holds the voices and
  // bos_before_voice.bin.
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    const auto component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component == "constants") return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Deletes the FlowLM step model of the other precision: int8 drops flowlmStepFile, anything else
// drops flowlmStepV2File. A failed removal costs only disk space, so it is logged and not
// returned.
void removeUnusedVariants(const fs::path& languageDirectory, PocketTtsPrecision precision) {
  const std::string name = precision == PocketTtsPrecision::int8 ? ModelNames::PocketTTS::flowlmStepFile
                                                                  : ModelNames::PocketTTS::flowlmStepV2File;
  const auto path = languageDirectory / name;
  if (!pathExists(path)) return;
  std::error_code error;
  fs::remove_all(path, error);
  if (error) {
    logger().warning("Failed to remove unused PocketTTS variant " + name + ": " + error.message());
  } else {
    logger().info("Removed unused PocketTTS variant on disk: " + name);
  }
}

// Adds bos_before_voice.bin to a pack that lacks it and does nothing when it is present, so it can
// run on each cached load.
PocketTtsResult<void> backfillBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageDirectory) {
  const auto constants = languageDirectory / "constants_bin";
  if (pathExists(constants / "bos_before_voice.bin")) return {};
  std::error_code error;
  fs::create_directories(constants, error);
  if (error) return fail(platform::fs::FsError::fromErrno(error.value(), "create directory", constants.string()));
  const std::string folder = rawValue(language);
  logger().info("Backfilling bos_before_voice.bin for cached " + folder + " pack...");
  const std::string description = "bos_before_voice.bin (" + folder + ")";
  // Going up two levels must land on the repository root, so the pack has to sit exactly two
  // components below it: /r/a/b gives /r. The fetch then appends the pack subpath again.
  const auto repository = languageDirectory.parent_path().parent_path();
  logger().debug("Fetching " + description + " from " + Repo(Repo::pocketTts).rawValue() + "/" + packSubpath(language) +
                 "/constants_bin/bos_before_voice.bin");
  if (auto fetched = fetchListedFile(packSubpath(language) + "/constants_bin", "bos_before_voice.bin", repository,
                                     description);
      !fetched) {
    return fail(fetched.error());
  }
  // The size serves the log line only; if it can't be read, 0 is logged and the call still
  // succeeds.
  std::error_code sizeError;
  const auto size = fs::file_size(constants / "bos_before_voice.bin", sizeError);
  logger().info("Wrote bos_before_voice.bin (" + std::to_string(sizeError ? 0 : size) + " bytes)");
  return {};
}

// Returns the pack's directory, downloading the pack if needed. The cached and the downloaded
// route differ: only the first backfills, only the second removes the unused variant and checks
// for the state model.
PocketTtsResult<fs::path> ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                       PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                       const ProgressHandler& progressHandler) {
  auto repository = repositoryDirectory(directory);
  if (!repository) return fail(repository.error());
  const auto languageDirectory = *repository / packSubpath(language);
  const std::string folder = rawValue(language);
  const std::string label = folder + " (" + caseName(precision) + ")";
  // One missing entry is enough to request the whole pack again.
  bool complete = true;
  for (const auto& name : ModelNames::PocketTTS::requiredModels(precision, placement)) {
    if (!pathExists(languageDirectory / name)) {
      complete = false;
      break;
    }
  }
  if (complete) {
    logger().info("PocketTTS " + label + " models found in cache");
    // Not fatal, because only the prefill of cloned voices needs this file; the pack stays usable
    // for voices shipped as snapshots.
    if (auto backfilled = backfillBosBeforeVoice(language, languageDirectory); !backfilled) {
      logger().warning("Failed to backfill bos_before_voice.bin for " + folder + ": " +
                       backfilled.error().localizedDescription() +
                       ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices are "
                       "unaffected.");
    }
    return languageDirectory;
  }
  logger().info("Downloading PocketTTS " + label + " language pack from HuggingFace (" + packSubpath(language) +
                ")...");
  auto downloaded = ModelHub::downloadRepoFiles(Repo::pocketTts, packSubpath(language), *repository, progressHandler,
                                                [](const std::string& path, bool) { return shouldSkipRemotePath(path); });
  if (!downloaded) return fail(PocketTtsFailure::fromHub(downloaded.error()));
  // Runs only after the download has succeeded, so a failed one leaves the variant already on disk
  // in place.
  removeUnusedVariants(languageDirectory, precision);
  // The download can succeed without this model, so its absence is reported here with the path
  // where it must be installed.
  if (placement == PocketTtsModelPlacement::aneState &&
      !pathExists(languageDirectory / ModelNames::PocketTTS::stateModelFile)) {
    return fail(PocketTTSError::modelNotFound(
        std::string("pocket_state.mlmodelc") + " is required for the " + "`.aneState` placement but is not published " +
        "upstream. Install the " + "Trial 23 multifunction artifact (tessaly bench_pipeline_mlstate, " +
        "pocket_flowlm_mf_state.mlmodelc) at " + (languageDirectory / ModelNames::PocketTTS::stateModelFile).string() +
        "."));
  }
  return languageDirectory;
}

// The encoder lies at the repository root and not inside a language pack, so one copy serves all
// languages.
PocketTtsResult<fs::path> ensureMimiEncoder(const std::optional<fs::path>& directory) {
  auto repository = repositoryDirectory(directory);
  if (!repository) return fail(repository.error());
  const auto encoder = *repository / ModelNames::PocketTTS::mimiEncoderFile;
  if (pathExists(encoder)) {
    logger().info("Mimi encoder found in cache");
    return encoder;
  }
  std::error_code error;
  fs::create_directories(*repository, error);
  if (error) return fail(platform::fs::FsError::fromErrno(error.value(), "create directory", repository->string()));
  logger().info("Downloading Mimi encoder for voice cloning...");
  auto downloaded = ModelHub::downloadRepoFiles(Repo::pocketTts, ModelNames::PocketTTS::mimiEncoderFile, *repository);
  if (!downloaded) return fail(PocketTtsFailure::fromHub(downloaded.error()));
  // Guards against a download that reports success without having delivered the encoder.
  if (!pathExists(encoder)) return fail(PocketTTSError::downloadFailed("Failed to download Mimi encoder model"));
  return encoder;
}

PocketTtsResult<PocketTtsVoiceData> ensureVoice(std::string_view name, PocketTtsLanguage language,
                                                const fs::path& languageDirectory) {
  const auto sanitized = PocketTtsConstantsLoader::sanitizedVoiceName(name);
  // Without this test an empty name would turn into the file name .safetensors.
  if (sanitized.empty()) return fail(PocketTTSError::processingFailed("Invalid voice name: " + std::string(name)));
  const std::string file = sanitized + ".safetensors";
  if (pathExists(languageDirectory / "constants_bin" / file)) return PocketTtsConstantsLoader::loadVoice(name, languageDirectory);
  const std::string folder = rawValue(language);
  logger().info("Downloading voice '" + sanitized + "' for " + folder + " from HuggingFace (" + file + ")...");
  const std::string description = sanitized + " voice prompt (" + folder + ")";
  logger().debug("Fetching " + description + " from " + Repo(Repo::pocketTts).rawValue() + "/" + packSubpath(language) +
                 "/constants_bin/" + file);
  const auto repository = languageDirectory.parent_path().parent_path();
  if (auto fetched = fetchListedFile(packSubpath(language) + "/constants_bin", file, repository, description); !fetched) {
    return fail(fetched.error());
  }
  std::error_code sizeError;
  const auto size = fs::file_size(languageDirectory / "constants_bin" / file, sizeError);
  // Integer division rounds down, so 1535 bytes are logged as 1 KB.
  logger().info("Downloaded voice '" + sanitized + "' (" + std::to_string(sizeError ? 0 : size / 1024) + " KB)");
  return PocketTtsConstantsLoader::loadVoice(name, languageDirectory);
}

}  // namespace vantrel::PocketTtsResourceDownloader
