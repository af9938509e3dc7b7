/*
 * Makes sure the needed files are on disk, and reports a folder, plain success or an error. Each
 * ensure function works out or receives a folder, asks TtsVerifiedFiles what is already there, and
 * calls the local fetch only when something is missing. Hub errors from fetch come back as
 * StyleTTS2Error::downloadFailed with their description. No record of earlier calls is kept, so
 * presence is checked on disk each time.
 */
#include "vantrel/tts/styletts2/style_tts2_resource_downloader.h"

#include <system_error>

#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/model_hub.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/tts/shared/tts_cache_directory.h"
#include "vantrel/tts/shared/tts_verified_files.h"

namespace vantrel::StyleTTS2ResourceDownloader {
namespace {

using platform::fail;

const AppLogger& logger() {
  static const AppLogger instance("StyleTTS2ResourceDownloader");
  return instance;
}

// The default cache is looked up only when no directory is given, so a failure to find it can't
// affect a caller who names one.
StyleTTS2Result<fs::path> baseFolder(const std::optional<fs::path>& directory) {
  if (directory) return *directory;
  auto models = TtsCacheDirectory::modelsDirectory();
  if (!models) return fail(models.error());
  return *models;
}

StyleTTS2Result<void> createFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An error is accepted if the folder exists after all, for instance because another process
  // created it in the meantime.
  if (ec && !fs::is_directory(folder)) {
    return fail(platform::fs::FsError::fromErrno(ec.value(), "create directory", folder.string()));
  }
  return {};
}

// Lists the wanted paths, fetches them through the hub's verified download and records them;
// in offline mode the hub refuses before any request.
ModelHub::HubResult<void> fetch(const std::string& repoId, const std::string& remoteFolder,
                                std::vector<std::string> relatives, const fs::path& root,
                                const ProgressHandler& progress) {
  // The hub result can carry only a HubError, so a folder failure is wrapped in a platform error
  // that keeps its description.
  if (auto created = createFolder(root); !created) {
    platform::Error error;
    error.domain = kCocoaErrorDomain;
    error.description = created.error().localizedDescription();
    return fail(HubError(error));
  }
  TtsVerifiedFiles::FetchRequest request;
  request.repoId = repoId;
  request.remoteFolder = remoteFolder;
  request.relatives = std::move(relatives);
  request.root = root;
  request.progress = progress;
  std::string notListed;
  auto fetched = TtsVerifiedFiles::fetch(request, &notListed);
  // A failure that fills notListed becomes a missing-model error naming that path; any other
  // failure is returned unchanged.
  if (!fetched && !notListed.empty()) {
    return fail(HubError(DownloadError::modelMissing(repoId, {notListed})));
  }
  return fetched;
}

}  // namespace

// The presence check and the download in ensureModels both use this list, so they can't disagree
// about what a complete set is.
const std::vector<std::string>& defaultModelFiles() {
  namespace N = ModelNames::StyleTTS2;
  static const std::vector<std::string> files = {
      N::textEncoderFile,       N::bertFile,          N::referenceEncoderFile, N::diffusionSamplerFile,
      N::durationPredictorFile, N::f0nHarmonicSourceFile, N::decoderPreFile,   N::decoderUpsampleFile};
  return files;
}

// Size 128, for example, gives bert_fp16_t128.mlmodelc and
// fused_diffusion_sampler_fp16_t128.mlmodelc.
std::vector<std::string> bucketFiles(int size) {
  if (size != 64 && size != 128 && size != 256) return {};
  const std::string suffix = "_t" + std::to_string(size) + ".mlmodelc";
  return {"bert_fp16" + suffix, "fused_diffusion_sampler_fp16" + suffix};
}

StyleTTS2Result<fs::path> ensureModels(const std::optional<fs::path>& directory, const ProgressHandler& progress) {
  auto base = baseFolder(directory);
  if (!base) return fail(base.error());
  const fs::path folder = *base / Repo(Repo::styletts2).folderName();
  // One absent file is enough to fail this test, and the whole list is then handed to fetch, not
  // just the absent names.
  if (TtsVerifiedFiles::allPresent(folder, defaultModelFiles())) {
    logger().info("StyleTTS2 default models found in cache at " + folder.string());
    return folder;
  }
  logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
  if (auto fetched = fetch(repositoryId, repositoryFolder, defaultModelFiles(), folder, progress); !fetched) {
    return fail(StyleTTS2Error::downloadFailed(localizedDescription(fetched.error())));
  }
  return folder;
}

StyleTTS2Result<void> ensureBucket(int size, const fs::path& folder) {
  const auto files = bucketFiles(size);
  // An unsupported size is refused here, before the disk is checked or anything is requested.
  if (files.empty()) return fail(StyleTTS2Error::noBucketAvailable(size));
  std::vector<std::string> missing;
  for (const auto& file : files) {
    if (!TtsVerifiedFiles::isPresent(folder, file)) missing.push_back(file);
  }
  if (missing.empty()) return {};
  logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(size) + " (" + std::to_string(missing.size()) +
                " bundles)");
  // Bundles are fetched one by one, so the error can name the one that failed, and a later call
  // asks only for those still missing.
  for (const auto& file : missing) {
    if (auto fetched = fetch(repositoryId, repositoryFolder, {file}, folder, {}); !fetched) {
      return fail(StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(size) + " bundle " + file + " \u2014 " +
                                                 localizedDescription(fetched.error())));
    }
  }
  return {};
}

// Takes no directory, unlike ensureG2PAssets: when a caller gives that function its own directory,
// the G2P files go under it while the lexicon stays in the default cache. A folder that can't be
// created is reported as the file system error, not as a failed download.
StyleTTS2Result<fs::path> ensureLexiconCache() {
  auto models = TtsCacheDirectory::modelsDirectory();
  if (!models) return fail(models.error());
  const fs::path folder = *models / Repo(Repo::kokoro).folderName();
  if (auto created = createFolder(folder); !created) return fail(created.error());
  if (TtsVerifiedFiles::isPresent(folder, lexiconFileName)) return folder;
  if (auto fetched = fetch(kokoroRepositoryId, "", {lexiconFileName}, folder, {}); !fetched) {
    return fail(StyleTTS2Error::downloadFailed(std::string(lexiconFileName) + ": " +
                                               localizedDescription(fetched.error())));
  }
  return folder;
}

StyleTTS2Result<void> ensureG2PAssets(const std::optional<fs::path>& directory, const ProgressHandler& progress) {
  auto base = baseFolder(directory);
  if (!base) return fail(base.error());
  const fs::path folder = *base / Repo(Repo::kokoro).folderName();
  const std::vector<std::string> names = {ModelNames::G2P::encoderFile, ModelNames::G2P::decoderFile,
                                          ModelNames::G2P::vocabularyFile};
  // Returns before any folder is created; on a miss, fetch creates it.
  if (TtsVerifiedFiles::allPresent(folder, names)) return {};
  logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
  if (auto fetched = fetch(kokoroRepositoryId, "", names, folder, progress); !fetched) {
    return fail(StyleTTS2Error::downloadFailed("kokoro G2P assets: " + localizedDescription(fetched.error())));
  }
  return {};
}

}  // namespace vantrel::StyleTTS2ResourceDownloader
