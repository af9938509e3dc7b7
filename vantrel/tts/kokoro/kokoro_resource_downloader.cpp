/*
 * Makes the model, voice and front-end files exist on disk and hands back the folder or file that
 * holds them. The calls share one pattern: build the local path, return early when the files are
 * already present, otherwise create the folder and fetch through TtsVerifiedFiles. Sets of
 * required files go to the hub as one request, while single files pass through fetchAsset, which
 * shapes their errors. Required assets answer with a failure; optional ones log the reason and
 * return nullopt so that the caller can go on without them. The only state kept between calls is
 * the disk itself and the logger.
 */
#include "vantrel/tts/kokoro/kokoro_resource_downloader.h"

#include <system_error>

#include "platform/text/character_properties.h"
#include "platform/text/graphemes.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/tts/shared/tts_cache_directory.h"
#include "vantrel/tts/shared/tts_verified_files.h"

namespace vantrel::KokoroResourceDownloader {
namespace {

using platform::fail;
namespace C = KokoroConstants;

// Built on the first call, so it does not depend on the order in which globals of different
// translation units are initialized.
const AppLogger& logger() {
  static const AppLogger instance("KokoroAneResourceDownloader");
  return instance;
}

// Uses the error-code overload, so a file system error comes back as a result instead of an
// exception. An error is ignored if the folder exists afterwards, since the callers need the
// folder and not the act of creating it.
KokoroResult<void> createFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec && !fs::is_directory(folder)) {
    return fail(platform::fs::FsError::fromErrno(ec.value(), "create directory", folder.string()));
  }
  return {};
}

// One file, through the hub's listing and verified download. A file the listing lacks, or a
// refused download, answers as the server's status would.
KokoroResult<void> fetchAsset(const std::string& remoteFolder, const std::string& relative, const fs::path& root,
                              const std::string& description, bool logCached) {
  logger().debug("Fetching " + description + " from " + C::repositoryId + "/" + remoteFolder + "/" + relative);
  TtsVerifiedFiles::FetchRequest request;
  request.repoId = C::repositoryId;
  request.remoteFolder = remoteFolder;
  request.relatives = {relative};
  request.root = root;
  // Filled by the fetch when the listing lacks the file. It is looked at before the error itself,
  // so a missing file is reported as 404 whatever error came with it.
  std::string notListed;
  auto fetched = TtsVerifiedFiles::fetch(request, &notListed);
  if (!fetched) {
    if (!notListed.empty()) return fail(AssetDownloader::Error{description, 404});
    // Only errors from the HTTP domain carry a status code in underlying.code; a refusal with 503
    // becomes Error{description, 503}. Codes of other domains are not HTTP statuses, so those
    // errors go through fromHub unchanged.
    if (const auto* download = std::get_if<DownloadError>(&fetched.error());
        download && download->kind == DownloadError::Kind::downloadFailed && download->underlying.domain == kHttpErrorDomain) {
      return fail(AssetDownloader::Error{description, static_cast<int>(download->underlying.code)});
    }
    return fail(KokoroFailure::fromHub(fetched.error()));
  }
  if (logCached) {
    std::error_code ec;
    // The size serves the log line alone. A failed query prints 0 KB and the fetch still succeeds;
    // the division rounds down, so 2047 bytes print as 1 KB.
    const auto size = fs::file_size(root / relative, ec);
    logger().info("Cached " + fs::path(relative).filename().string() + " (" + std::to_string(ec ? 0 : size / 1024) + " KB)");
  }
  return {};
}

bool present(const fs::path& root, const std::string& relative) { return TtsVerifiedFiles::isPresent(root, relative); }

}  // namespace

// A given directory is returned as it is, without a check that it exists; the callers create the
// subfolders they need. Only the lookup of the cache directory can fail.
KokoroResult<fs::path> modelsRoot(const std::optional<fs::path>& directory) {
  if (directory) return *directory;
  auto cache = TtsCacheDirectory::url();
  if (!cache) return fail(cache.error());
  return *cache / "Models";
}

// This list is both the presence check and the download request in ensureModels, so a name added
// here makes existing caches count as incomplete until that file is fetched.
std::vector<std::string> requiredFiles(KokoroVariant variant) {
  std::vector<std::string> names;
  for (auto stage : KokoroStages::allCases) names.push_back(KokoroStages::modelFileName(stage));
  names.emplace_back(ModelNames::KokoroAne::vocabularyFile);
  switch (variant) {
    case KokoroVariant::english: names.emplace_back(ModelNames::KokoroAne::englishVoiceFile); break;
    case KokoroVariant::mandarin:
      names.emplace_back(ModelNames::KokoroAne::mandarinVoiceFile);
      // Listed here so that the bundle arrives with the stage models; ensureG2pwAssets only checks
      // for it and never downloads it.
      names.emplace_back(ModelNames::KokoroAne::mandarinPolyphoneModelFile);
      break;
    case KokoroVariant::japanese: names.emplace_back(ModelNames::KokoroAne::japaneseVoiceFile); break;
  }
  return names;
}

// Walks whole graphemes rather than bytes, so a letter of several bytes is kept or dropped as a
// unit. Separators and punctuation vanish without a replacement: "af-heart/2" becomes "afheart2".
// Different inputs can therefore give the same name, and a name of punctuation alone gives an
// empty string, which ensureVoicePack rejects.
std::string sanitizedVoiceName(std::string_view name) {
  std::string kept;
  for (auto character : platform::text::Graphemes::split(name)) {
    if (character == "_" || platform::text::CharacterProperties::isLetter(character) ||
        platform::text::CharacterProperties::isNumber(character)) {
      kept.append(character);
    }
  }
  return kept;
}

// The same relative path is used on the server and under the variant folder, so a change here
// moves both. The name must already be sanitized.
std::string voicePackRelativePath(const std::string& sanitizedName, KokoroVariant variant) {
  const std::string file = sanitizedName + ".bin";
  return variant == KokoroVariant::english ? file : "voices/" + file;
}

// Returns the variant folder that the other calls take as variantFolder. The progress handler is
// handed to the fetch only, so it hears nothing when the cache is complete.
KokoroResult<fs::path> ensureModels(KokoroVariant variant, const std::optional<fs::path>& directory,
                                    const ProgressHandler& progress) {
  auto root = modelsRoot(directory);
  if (!root) return fail(root.error());
  const Repo repo = KokoroVariants::repo(variant);
  const fs::path folder = *root / repo.folderName();
  const auto names = requiredFiles(variant);
  const std::string raw = KokoroVariants::rawValue(variant);
  // Checked before the offline test so that a complete cache works without a network. If one file
  // is missing, the request below names the whole set.
  if (TtsVerifiedFiles::allPresent(folder, names)) {
    logger().info("Vantrel Kokoro models (" + raw + ") found in cache at " + folder.string());
    return folder;
  }
  logger().info("Downloading Vantrel Kokoro models (" + raw + ") from HuggingFace...");
  if (ModelHub::isOfflineMode()) return fail(DownloadError::networkDisabled("download(" + repo.folderName() + ")"));
  if (auto created = createFolder(folder); !created) return fail(created.error());
  TtsVerifiedFiles::FetchRequest request;
  request.repoId = repo.remotePath();
  request.remoteFolder = repo.subPath().value_or("");
  request.relatives = names;
  request.root = folder;
  request.progress = progress;
  if (auto fetched = TtsVerifiedFiles::fetch(request); !fetched) return fail(KokoroFailure::fromHub(fetched.error()));
  return folder;
}

// The name is sanitized before any path is built from it, and the sanitized form is used for the
// file, the request and the logs. Only the error for an empty result quotes the name as given.
KokoroResult<fs::path> ensureVoicePack(std::string_view voice, const fs::path& variantFolder,
                                       KokoroVariant variant) {
  const std::string name = sanitizedVoiceName(voice);
  if (name.empty()) return fail(KokoroErrors::downloadFailed("Invalid voice name: " + std::string(voice)));
  const std::string relative = voicePackRelativePath(name, variant);
  const fs::path local = variantFolder / relative;
  if (present(variantFolder, relative)) return local;
  // The parent is created rather than the variant folder, because packs of the non-English
  // variants sit one level deeper, in "voices".
  if (auto created = createFolder(local.parent_path()); !created) return fail(created.error());
  logger().info("Downloading voice pack '" + name + "' (" + KokoroVariants::rawValue(variant) + ") from HuggingFace...");
  const Repo repo = KokoroVariants::repo(variant);
  // Logging inside fetchAsset is turned off because this function writes its own line with the
  // voice name.
  if (auto fetched = fetchAsset(repo.subPath().value_or(""), relative, variantFolder, name + " voice pack", false);
      !fetched) {
    return fail(fetched.error());
  }
  std::error_code ec;
  const auto size = fs::file_size(local, ec);
  logger().info("Downloaded voice pack '" + name + "' (" + std::to_string(ec ? 0 : size / 1024) + " KB)");
  return local;
}

// Both pinyin files are required, so the first failure ends the call. A file fetched before that
// stays on disk and is skipped by the next call if it is present.
KokoroResult<fs::path> ensureMandarinG2PAssets(const fs::path& variantFolder) {
  const fs::path folder = variantFolder / C::mandarinG2PFolder;
  if (auto created = createFolder(folder); !created) return fail(created.error());
  for (const char* name : {C::pinyinPhrasesFile, C::pinyinSingleFile}) {
    if (present(folder, name)) continue;
    logger().info(std::string("Downloading Mandarin G2P asset '") + name + "' from " +
                  "Korvath/kokoro-82m-coreml/ANE-zh/assets/...");
    if (auto fetched = fetchAsset(C::mandarinAssetsRemotePath, name, folder, std::string("Mandarin G2P asset ") + name, true);
        !fetched) {
      return fail(fetched.error());
    }
  }
  return folder;
}

// Shares its folder with the pinyin files. The three tables are all or nothing: if the last one
// cannot be fetched, the result is nullopt even though the first two are cached.
std::optional<fs::path> ensureJiebaHmmAssets(const fs::path& variantFolder) {
  const fs::path folder = variantFolder / C::mandarinG2PFolder;
  if (auto created = createFolder(folder); !created) {
    logger().warning("Could not create jieba HMM cache dir: " + created.error().localizedDescription());
    return std::nullopt;
  }
  for (const char* name : {C::jiebaStartFile, C::jiebaTransFile, C::jiebaEmitFile}) {
    if (present(folder, name)) continue;
    logger().info(std::string("Downloading jieba HMM asset '") + name + "' from " +
                  "Korvath/kokoro-82m-coreml/ANE-zh/assets/...");
    if (auto fetched = fetchAsset(C::mandarinAssetsRemotePath, name, folder, std::string("jieba HMM asset ") + name, true);
        !fetched) {
      logger().warning(std::string("Jieba HMM asset '") + name + "' unavailable (" +
                       fetched.error().localizedDescription() + "); HMM segmentation disabled.");
      return std::nullopt;
    }
  }
  return folder;
}

// Needs ensureModels to have run for the mandarin variant, since the model bundle is only looked
// up here. The two data files are fetched on demand, and a folder is returned only when all three
// parts are there.
std::optional<fs::path> ensureG2pwAssets(const fs::path& variantFolder) {
  const fs::path folder = variantFolder / C::g2pwFolder;
  if (auto created = createFolder(folder); !created) {
    logger().info("g2pW assets unavailable (could not create cache dir: " + created.error().localizedDescription() + ")");
    return std::nullopt;
  }
  for (const char* name : {C::g2pwVocabFile, C::polyphonicCharsFile}) {
    if (present(folder, name)) continue;
    if (auto fetched = fetchAsset(C::g2pwRemotePath, name, folder, std::string("Mandarin g2pW asset ") + name, true);
        !fetched) {
      logger().info(std::string("g2pW asset '") + name + "' unavailable (" + fetched.error().localizedDescription() + ")" +
                    " \u2014 Mandarin G2P will run dict-only");
      return std::nullopt;
    }
  }
  // The bundle comes with the mandarin model set and is verified there.
  const fs::path bundle = folder / C::g2pwModelFile;
  // Presence is asked relative to the variant folder, the root under which the model set was
  // fetched, and not relative to the g2pW folder.
  if (present(variantFolder, std::string(C::g2pwFolder) + "/" + C::g2pwModelFile)) return folder;
  logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
  return std::nullopt;
}

std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory) {
  // Hides platform::fail within this function: an error turns into a warning and nullopt, so no
  // failure reaches the caller.
  auto fail = [](const std::string& description) {
    logger().warning("English lexicon cache unavailable (" + description + ") \u2014 " + "falling back to BART G2P only");
    return std::nullopt;
  };
  auto root = modelsRoot(directory);
  if (!root) return fail(root.error().localizedDescription());
  // The lexicon belongs to no variant, so it lies in the shared kokoro folder, the same one that
  // ensureSharedG2PAssets fills.
  const fs::path folder = *root / Repo(Repo::kokoro).folderName();
  if (auto created = createFolder(folder); !created) return fail(created.error().localizedDescription());
  const std::string name = "us_lexicon_cache.json";
  if (present(folder, name)) return folder;
  logger().info("Downloading " + name + "\u2026");
  if (auto fetched = fetchAsset("", name, folder, name, false); !fetched) {
    return fail(fetched.error().localizedDescription());
  }
  logger().info("Cached " + name + " at " + (folder / name).string());
  return folder;
}

// Follows the order of ensureModels: cache first, then the offline test, then folder and fetch.
// Success returns no path; the files are in the kokoro folder below modelsRoot.
KokoroResult<void> ensureSharedG2PAssets(const std::optional<fs::path>& directory, const ProgressHandler& progress) {
  auto root = modelsRoot(directory);
  if (!root) return fail(root.error());
  const Repo repo = Repo::kokoro;
  const fs::path folder = *root / repo.folderName();
  const std::vector<std::string> names = {ModelNames::G2P::encoderFile, ModelNames::G2P::decoderFile,
                                          ModelNames::G2P::vocabularyFile};
  if (TtsVerifiedFiles::allPresent(folder, names)) return {};
  logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
  if (ModelHub::isOfflineMode()) return fail(DownloadError::networkDisabled("download(" + repo.folderName() + ")"));
  if (auto created = createFolder(folder); !created) return fail(created.error());
  TtsVerifiedFiles::FetchRequest request;
  request.repoId = repo.remotePath();
  request.remoteFolder = repo.subPath().value_or("");
  request.relatives = names;
  request.root = folder;
  request.progress = progress;
  if (auto fetched = TtsVerifiedFiles::fetch(request); !fetched) return fail(KokoroFailure::fromHub(fetched.error()));
  return {};
}

}  // namespace vantrel::KokoroResourceDownloader
