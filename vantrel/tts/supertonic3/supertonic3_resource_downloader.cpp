/*
 * Resolves the model folder, answers from disk when the wanted files are already there, and
 * downloads them otherwise. ensureAssets and ensureVoice follow the same path: modelFolder, a
 * presence test, then fetch, whose errors they turn into downloadFailed. loadVoiceStyle goes
 * through ensureVoice and parses the file it returns. Nothing but the logger is kept between
 * calls, so callers must pass the same directory each time to keep models and voices in one
 * folder.
 */
#include "vantrel/tts/supertonic3/supertonic3_resource_downloader.h"

#include <system_error>

#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/shared/models/repo.h"
#include "vantrel/tts/shared/tts_cache_directory.h"
#include "vantrel/tts/shared/tts_verified_files.h"

namespace vantrel::Supertonic3ResourceDownloader {
namespace {

using platform::fail;

const AppLogger& logger() {
  static const AppLogger instance("Supertonic3ResourceDownloader");
  return instance;
}

// The default models folder is looked up only when no directory is given, so a failing lookup
// cannot affect a caller who names one. The repository's folder name is appended in both cases: a
// caller passes the parent, not the model folder itself.
Supertonic3Result<fs::path> modelFolder(const std::optional<fs::path>& directory) {
  fs::path base;
  if (directory) {
    base = *directory;
  } else {
    auto models = TtsCacheDirectory::modelsDirectory();
    if (!models) return fail(models.error());
    base = *models;
  }
  return base / Repo(Repo::supertonic3).folderName();
}

ModelHub::HubResult<void> fetch(std::vector<std::string> relatives, const fs::path& folder,
                                const ProgressHandler& progress) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  TtsVerifiedFiles::FetchRequest request;
  request.repoId = repositoryId;
  request.relatives = std::move(relatives);
  request.root = folder;
  request.progress = progress;
  std::string notListed;
  auto fetched = TtsVerifiedFiles::fetch(request, &notListed);
  // A failed fetch that also named a file in notListed becomes a modelMissing error carrying that
  // file; other failures pass through unchanged.
  if (!fetched && !notListed.empty()) return fail(HubError(DownloadError::modelMissing(repositoryId, {notListed})));
  return fetched;
}

}  // namespace

std::vector<std::string> requiredFiles(const std::optional<std::string>& variant) {
  const auto set = ModelNames::Supertonic3::requiredModels(variant);
  return {set.begin(), set.end()};
}

Supertonic3Result<fs::path> ensureAssets(const std::optional<fs::path>& directory,
                                         const std::optional<std::string>& variant, const ProgressHandler& progress) {
  auto folder = modelFolder(directory);
  if (!folder) return fail(folder.error());
  const auto files = requiredFiles(variant);
  // One absent file is enough to miss here, and the whole list then goes to fetch.
  if (TtsVerifiedFiles::allPresent(*folder, files)) {
    logger().info("Supertonic-3 assets found in cache at " + folder->string());
    return *folder;
  }
  logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
  if (auto fetched = fetch(files, *folder, progress); !fetched) {
    return fail(Supertonic3Error::downloadFailed(localizedDescription(fetched.error())));
  }
  return *folder;
}

Supertonic3Result<fs::path> ensureVoice(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                        const ProgressHandler& progress) {
  auto folder = modelFolder(directory);
  if (!folder) return fail(folder.error());
  const std::string raw = Supertonic3Voices::rawValue(voice);
  const std::string relative = Supertonic3Voices::voiceFilePath(voice);
  const fs::path file = *folder / relative;
  if (TtsVerifiedFiles::isPresent(*folder, relative)) {
    logger().info("Supertonic-3 voice " + raw + " found in cache");
    return file;
  }
  logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
  if (auto fetched = fetch({relative}, *folder, progress); !fetched) {
    return fail(Supertonic3Error::downloadFailed("voice " + raw + ": " + localizedDescription(fetched.error())));
  }
  std::error_code ec;
  // A fetch that reports success is still checked against the disk before the path is handed out.
  // The error_code overload makes a failed lookup count as missing instead of throwing.
  if (!fs::exists(file, ec)) return fail(Supertonic3Error::downloadFailed("voice " + raw + " missing after download"));
  return file;
}

Supertonic3Result<Supertonic3VoiceStyle> loadVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                                                        const ProgressHandler& progress) {
  auto file = ensureVoice(voice, directory, progress);
  if (!file) return fail(file.error());
  return Supertonic3VoiceStyle::load(*file);
}

}  // namespace vantrel::Supertonic3ResourceDownloader
