/*
 * Finds, downloads, validates and loads a repository's models, and deletes their caches.
 * loadModels looks for the wanted names on disk, calls downloadRepo when one is absent, then
 * checks and loads each model in turn; withFirstLoadRecovery adds one round of deleting and trying
 * again. Both download paths list the remote tree first, so that byte totals are known, and then
 * fetch file by file. Offline mode is tested before the network is used, and failures travel up as
 * HubError values.
 */
#include "vantrel/shared/models/model_hub.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/core/standard_paths.h"
#include "vantrel/shared/models/model_hub_internal.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/shared/system_info.h"

namespace vantrel::ModelHub {

namespace {

// The path goes into userInfo, so a handler can find the file without parsing the description.
platform::Error cocoaError(long long code, const fs::path& filePath, std::string description) {
  platform::Error error;
  error.domain = kCocoaErrorDomain;
  error.code = code;
  error.description = std::move(description);
  error.userInfo[kFilePathKey] = filePath.string();
  return error;
}

platform::Error modelError(const platform::ml::MLModelError& error) {
  platform::Error converted;
  converted.domain = kModelErrorDomain;
  converted.code = static_cast<long long>(error.code);
  converted.description = error.description;
  return converted;
}

std::string listLiteral(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", \"" : "\"") + names[i] + "\"";
  return text + "]";
}

void report(const ProgressHandler& progress, double fraction, DownloadPhase phase) {
  // An empty std::function throws when called, so callers who want no progress depend on this
  // test.
  if (progress) progress(DownloadProgress{fraction, std::move(phase)});
}

// A negative size stands for one the listing did not give. Counting it as 0 keeps it from lowering
// the total: 100, -1 and 50 add up to 150.
std::int64_t counted(std::int64_t size) { return size < 0 ? 0 : size; }

// Places one file's bytes within the whole run. With scale 0.5, 300 bytes done before, 200 written
// now and 1000 in total, it reports 0.5 * 500 / 1000 = 0.25.
ByteProgress byteProgress(const ProgressHandler& progress, double scale, std::int64_t before, std::int64_t total,
                          int index, int count) {
  if (!progress) return {};
  // Captures by copy, because the callback is stored in the download and runs after this function
  // has returned.
  return [=](std::int64_t written, std::int64_t) {
    // With no sizes listed the total is 0, and the division below would have no meaning.
    if (total < 1) return;
    // Files of unknown size add nothing to the total but still write bytes, so the ratio can pass
    // 1.
    const double fraction = std::min(static_cast<double>(before + written) / static_cast<double>(total), 1.0);
    progress(DownloadProgress{scale * fraction, DownloadPhase::downloading(index, count)});
  };
}

std::string milliseconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

HubResult<void> createFolder(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists is not an error here, so repeated runs pass.
  fs::create_directories(folder, ec);
  if (ec) return platform::fail(fileError(ec, "Unable to create " + folder.string()));
  return {};
}

}  // namespace

// Tests presence only, not content. Links are not followed, so even a dangling link counts as
// present, and the result is sorted because the names come from a set.
std::vector<std::string> missingModels(const fs::path& folder, const std::set<std::string>& names) {
  std::vector<std::string> missing;
  std::error_code ec;
  for (const auto& name : names) {
    if (!fs::exists(fs::symlink_status(folder / name, ec))) missing.push_back(name);
  }
  return missing;
}

// Unlike missingModels this follows links: a link to a model folder passes, and a dangling one
// fails as not found. The tests run from the path itself to the file inside it, so the error names
// the first thing that is wrong.
HubResult<void> validateModelDirectory(const fs::path& modelUrl, const std::string& name) {
  std::error_code ec;
  const auto status = fs::status(modelUrl, ec);
  if (!fs::exists(status)) return platform::fail(cocoaError(4, modelUrl, "Model file not found: " + name));
  if (!fs::is_directory(status)) {
    return platform::fail(cocoaError(259, modelUrl, "Model path is not a directory: " + name));
  }
  const fs::path description = modelUrl / "coremldata.bin";
  if (!fs::exists(description, ec)) {
    logger().error("Missing coremldata.bin in " + name);
    return platform::fail(cocoaError(259, description, "Missing coremldata.bin in model: " + name));
  }
  return {};
}

HubResult<LoadedModels> loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                   const fs::path& modelsDirectory, platform::ml::MLComputeUnits computeUnits,
                                   const std::optional<std::string>& variant, const ProgressHandler& progress,
                                   const platform::CancellationToken& token) {
  SystemInfoReporter::shared().logOnce(logger());
  if (auto created = createFolder(modelsDirectory); !created) return platform::fail(created.error());
  const fs::path repoFolder = modelsDirectory / repo.folderName();
  const auto required = ModelNames::getRequiredModelNames(repo, variant);
  std::set<std::string> extra;
  // Names asked for beyond the required set go to downloadRepo separately, as it works out the
  // required ones again by itself.
  for (const auto& name : modelNames) {
    if (!required.count(name)) extra.insert(name);
  }
  std::set<std::string> wanted(required.begin(), required.end());
  wanted.insert(extra.begin(), extra.end());
  // Covers the required models as well as the requested ones, so one absent required model starts
  // a download even if the caller does not load it.
  const auto missing = missingModels(repoFolder, wanted);
  if (!missing.empty()) {
    if (isOfflineMode()) {
      logger().error("Offline mode: required models missing at " + repoFolder.string() + ": " + listLiteral(missing));
      return platform::fail(DownloadError::modelMissing(repo.folderName(), missing));
    }
    logger().info("Models not found in cache at " + repoFolder.string());
    if (auto downloaded = downloadRepo(repo, modelsDirectory, variant, extra, progress, nullptr, token); !downloaded) {
      return platform::fail(downloaded.error());
    }
  } else {
    logger().info("Found " + repo.folderName() + " locally, no download needed");
    // Nothing was fetched, so progress jumps to the halfway point where a download would have
    // ended.
    report(progress, 0.5, DownloadPhase::downloading(0, 0));
  }
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  LoadedModels models;
  const auto count = modelNames.size();
  for (std::size_t i = 0; i < count; ++i) {
    const auto& name = modelNames[i];
    const fs::path modelUrl = repoFolder / name;
    // Run before the load, so that an incomplete folder is reported with the path at fault.
    if (auto valid = validateModelDirectory(modelUrl, name); !valid) return platform::fail(valid.error());
    // Loading fills the upper half: four models report 0.5, 0.625, 0.75 and 0.875, and the report
    // after the loop brings 1.0. With no names the loop is skipped, and so is the division by
    // zero.
    report(progress, 0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(count), DownloadPhase::compiling(name));
    const auto start = std::chrono::steady_clock::now();
    auto model = platform::ml::MLModel::load(modelUrl, configuration);
    if (!model) return platform::fail(modelError(model.error()));
    models[name] = *model;
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    logger().info("Compiled model " + name + " in " + milliseconds(elapsed) + " ms :: " + SystemInfo::summary());
  }
  report(progress, 1.0, DownloadPhase::compiling(""));
  return models;
}

HubResult<LoadedModels> loadModelsWithFallback(Repo repo, const std::vector<std::string>& modelNames,
                                               const fs::path& modelsDirectory,
                                               platform::ml::MLComputeUnits computeUnits,
                                               const std::optional<std::string>& variant,
                                               const ProgressHandler& progress,
                                               const platform::CancellationToken& token) {
  SystemInfoReporter::shared().logOnce(logger());
  // Capturing by reference works because the recovery function finishes its calls before it
  // returns.
  return withFirstLoadRecovery(repo, modelsDirectory, [&] {
    return loadModels(repo, modelNames, modelsDirectory, computeUnits, variant, progress, token);
  });
}

// Runs `attempt` at most twice, so it must be repeatable. The second result is returned whatever
// it is.
HubResult<LoadedModels> withFirstLoadRecovery(Repo repo, const fs::path& modelsDirectory,
                                              const std::function<HubResult<LoadedModels>()>& attempt) {
  auto first = attempt();
  if (first) return first;
  const std::string description = localizedDescription(first.error());
  // Offline, a deleted cache could not be fetched again, so the files stay and the first error is
  // returned.
  if (isOfflineMode()) {
    logger().warning("Offline mode: load failed and re-download blocked. " + description);
    return first;
  }
  // A cancelled load says nothing about the state of the files, and deleting them would cost a
  // full download.
  if (isCancellationError(first.error())) {
    logger().info("Load cancelled; preserving model cache. " + description);
    return first;
  }
  logger().warning("First load failed: " + description);
  logger().info("Deleting cache and re-downloading\u2026");
  // Removes the whole repository folder, so the next attempt finds every model missing and
  // downloads them all. If the removal fails, that is only logged and the attempt still runs.
  removeCorruptedCache(modelsDirectory / repo.folderName());
  return attempt();
}

HubResult<void> downloadRepo(Repo repo, const fs::path& modelsDirectory, const std::optional<std::string>& variant,
                             const std::set<std::string>& additionalFiles, const ProgressHandler& progress,
                             const HttpClient* session, const platform::CancellationToken& token) {
  const std::string folderName = repo.folderName();
  // Comes before any folder is created, so a blocked call leaves no trace on disk.
  if (isOfflineMode()) return platform::fail(DownloadError::networkDisabled("download(" + folderName + ")"));
  logger().info("Downloading " + folderName + " from HuggingFace...");
  const HttpClient& client = session ? *session : sharedSession();
  const fs::path repoFolder = modelsDirectory / folderName;
  if (auto created = createFolder(repoFolder); !created) return platform::fail(created.error());
  auto wantedSet = ModelNames::getRequiredModelNames(repo, variant);
  wantedSet.insert(additionalFiles.begin(), additionalFiles.end());
  const auto subPath = repo.subPath();
  std::vector<std::string> prefixes;
  // The closing slash ends the prefix at the full name. Under sub path "v2", "Encoder.mlmodelc"
  // becomes "v2/Encoder.mlmodelc/", which "v2/Encoder.mlmodelc2/a" does not start with.
  for (const auto& name : wantedSet) prefixes.push_back(subPath ? *subPath + "/" + name + "/" : name + "/");
  report(progress, 0.0, DownloadPhase::listing());
  auto listed = listTree(
      repo.remotePath(), subPath.value_or(""),
      [&](const std::string& path, bool isDirectory) { return shouldIncludeRemotePath(path, isDirectory, subPath, prefixes); },
      client, token);
  if (!listed) return platform::fail(listed.error());
  std::vector<RemoteFile> files = std::move(*listed);
  // With a sub path, a plain file such as a vocabulary may sit at the repository root instead.
  // Wanted names not found among the listed file names are looked for there in a second listing.
  if (subPath) {
    std::set<std::string> listedNames;
    for (const auto& file : files) listedNames.insert(fs::path(file.path).filename().string());
    std::set<std::string> rootNames;
    for (const auto& name : wantedSet) {
      // Bundles are folders, so their names are not the last component of the files inside them.
      // Without this test each bundle would look unlisted and be sought at the root.
      const bool isModel = name.ends_with(".mlmodelc") || name.ends_with(".mlpackage");
      if (!isModel && !listedNames.count(fs::path(name).filename().string())) rootNames.insert(name);
    }
    if (!rootNames.empty()) {
      auto rootFiles = listTree(
          repo.remotePath(), "",
          [&](const std::string& path, bool isDirectory) {
            return !isDirectory && rootNames.count(fs::path(path).filename().string()) > 0;
          },
          client, token);
      if (!rootFiles) return platform::fail(rootFiles.error());
      files.insert(files.end(), rootFiles->begin(), rootFiles->end());
    }
  }
  const int count = static_cast<int>(files.size());
  logger().info("Found " + std::to_string(count) + " files to download");
  std::int64_t totalBytes = 0;
  for (const auto& file : files) totalBytes += counted(file.size);
  std::int64_t bytesDone = 0;
  for (int i = 0; i < count; ++i) {
    const auto& remote = files[static_cast<std::size_t>(i)];
    std::string localPath = remote.path;
    // Drops the sub path so that files land where missingModels looks: "v2/Encoder.mlmodelc/a.bin"
    // is stored as "Encoder.mlmodelc/a.bin". Files from the root listing lack the prefix and keep
    // their path.
    if (subPath && localPath.rfind(*subPath + "/", 0) == 0) localPath = localPath.substr(subPath->size() + 1);
    FileDownload download;
    download.path = remote.path;
    download.size = remote.size;
    download.sha256 = remote.sha256;
    download.repoId = repo.remotePath();
    download.destination = repoFolder / localPath;
    download.session = &client;
    download.replaceBlockingFiles = true;
    download.root = repoFolder;
    // The scale of 0.5 leaves the upper half of the range to the loading step in loadModels.
    download.onProgress = byteProgress(progress, 0.5, bytesDone, totalBytes, i, count);
    auto outcome = downloadFile(download, token);
    if (!outcome) return platform::fail(outcome.error());
    // Added before the outcome is looked at, so files already on disk count too and the next
    // report includes them.
    bytesDone += counted(remote.size);
    if (*outcome != DownloadOutcome::downloaded) continue;
    if ((i + 1) % 10 == 0 || i + 1 == count) {
      logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
    }
    // With no sizes listed, progress goes by files: 3 of 12 give 0.25, reported as 0.125.
    const double fraction = totalBytes >= 1 ? static_cast<double>(bytesDone) / static_cast<double>(totalBytes)
                                            : static_cast<double>(i + 1) / count;
    report(progress, 0.5 * std::min(fraction, 1.0), DownloadPhase::downloading(i + 1, count));
  }
  // A listing can succeed and still lack a wanted name, or be empty, so the disk is checked again.
  // The error carries only the first missing name in sorted order.
  const auto missing = missingModels(repoFolder, std::set<std::string>(wantedSet.begin(), wantedSet.end()));
  if (!missing.empty()) return platform::fail(DownloadError::modelNotFound(missing.front()));
  logger().info("Downloaded all required models for " + folderName);
  return {};
}

namespace {

// A file already at the destination stays only when it has the listed size and hash; one cut
// short or altered by an earlier run is removed, so that it is fetched again.
HubResult<void> discardUnlistedCopy(const FileDownload& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file.destination, ec))) return {};
  // The size is compared first because it is cheap, and the hash is computed only when it agrees:
  // 640 bytes on disk against 1000 listed go straight to removal. An unlisted size or hash counts
  // as a match.
  const bool sizeMatches =
      file.size < 0 || (fs::is_regular_file(file.destination, ec) && fileSize(file.destination) == file.size);
  if (sizeMatches && (!file.sha256 || sha256OfFile(file.destination) == file.sha256)) return {};
  // The destination is built from a listed path, so it is held to the root before anything is
  // deleted recursively.
  if (file.root && !isInside(*file.root, file.destination)) {
    return platform::fail(DownloadError::invalidArtifact(file.path, "destination lies outside the repository folder"));
  }
  logger().info("Fetching " + file.path + " again: the file on disk does not match the listing");
  fs::remove_all(file.destination, ec);
  if (ec) return platform::fail(fileError(ec, "Unable to remove " + file.destination.string()));
  return {};
}

}  // namespace

// Fetches everything listed under `path` and keeps the full remote path below `destination`:
// "voices/a.bin" lands in "voices" there. Unlike downloadRepo it has no set of required names to
// check at the end.
HubResult<void> downloadRepoFiles(Repo repo, const std::string& path, const fs::path& destination,
                                  const ProgressHandler& progress, const ListingPredicate& exclude,
                                  const platform::CancellationToken& token) {
  const std::string folderName = repo.folderName();
  if (isOfflineMode()) {
    return platform::fail(DownloadError::networkDisabled("download(" + folderName + "/" + path + ")"));
  }
  report(progress, 0.0, DownloadPhase::listing());
  auto listed = listTree(
      repo.remotePath(), path,
      [&](const std::string& entry, bool isDirectory) { return !exclude || !exclude(entry, isDirectory); },
      sharedSession(), token);
  if (!listed) return platform::fail(listed.error());
  const int count = static_cast<int>(listed->size());
  logger().info("Found " + std::to_string(count) + " files in " + path);
  std::int64_t totalBytes = 0;
  for (const auto& file : *listed) totalBytes += counted(file.size);
  // An empty listing skips the loop, so this is where its handler hears of completion.
  report(progress, count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count));
  std::int64_t bytesDone = 0;
  for (int i = 0; i < count; ++i) {
    const auto& remote = (*listed)[static_cast<std::size_t>(i)];
    FileDownload download;
    download.path = remote.path;
    download.size = remote.size;
    download.sha256 = remote.sha256;
    download.repoId = repo.remotePath();
    download.destination = destination / remote.path;
    download.session = &sharedSession();
    download.root = destination;
    // Must come before downloadFile, which can leave an existing file alone and would then keep a
    // truncated copy.
    if (auto kept = discardUnlistedCopy(download); !kept) return platform::fail(kept.error());
    // An empty file or one of unknown size gets no byte callback; the report after the download
    // covers it.
    if (remote.size > 0) download.onProgress = byteProgress(progress, 1.0, bytesDone, totalBytes, i, count);
    auto outcome = downloadFile(download, token);
    if (!outcome) return platform::fail(outcome.error());
    bytesDone += counted(remote.size);
    const double fraction = totalBytes >= 1 ? static_cast<double>(bytesDone) / static_cast<double>(totalBytes)
                                            : static_cast<double>(i + 1) / count;
    report(progress, std::min(fraction, 1.0), DownloadPhase::downloading(i + 1, count));
    // Only the log line leaves out skipped files; the report above is sent for them too, whereas
    // downloadRepo passes over them.
    if (*outcome != DownloadOutcome::skippedExisting && ((i + 1) % 5 == 0 || i + 1 == count)) {
      logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " " + path + " files");
    }
  }
  logger().info("Downloaded " + path + " from " + folderName);
  return {};
}

HubResult<std::string> fetchFile(const platform::http::Url& url, const std::string& path, int maxAttempts,
                                 double baseDelay, const platform::CancellationToken& token) {
  if (isOfflineMode()) return platform::fail(DownloadError::networkDisabled("fetchFile(" + path + ")"));
  const HttpRequest request = makeRequest(url);
  // Each attempt sends the same request, and the attempt number is ignored. The retry policy gets
  // the token as well as the fetch.
  return RetryPolicy::run<std::string>(
      path, maxAttempts, baseDelay, logger(),
      [&](int) { return fetchAttempt(path, sharedSession(), request, token); }, token);
}

// Makes a single attempt, without the retries of fetchFile, and does not test the HTTP status, so
// the caller has to read it from the response.
HubResult<std::pair<std::string, HttpResponse>> fetchWithAuth(const platform::http::Url& url,
                                                              const platform::CancellationToken& token) {
  if (isOfflineMode()) return platform::fail(DownloadError::networkDisabled("fetchWithAuth(" + url.absoluteString + ")"));
  auto result = sharedSession().fetch(makeRequest(url), token);
  if (!result) return platform::fail(urlError(result.error()));
  // The session puts the response first and the body second; callers here get them the other way
  // round.
  return std::make_pair(std::move(result->second), std::move(result->first));
}

void removeCorruptedCache(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return;
  fs::remove_all(folder, ec);
  if (!ec) {
    logger().info("Successfully deleted corrupted cache at " + folder.string());
    return;
  }
  logger().warning("Failed to delete cache: " + ec.message());
  logger().info("Will attempt to overwrite during re-download");
}

// An absent folder is an error here, while removeCorruptedCache accepts it. The explicit test is
// needed because remove_all reports no error for a path that does not exist.
HubResult<void> clearCache(Repo repo, const fs::path& directory) {
  const fs::path folder = directory / repo.folderName();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) {
    return platform::fail(cocoaError(4, folder, "\u201C" + folder.filename().string() + "\u201D couldn\u2019t be removed because it doesn\u2019t exist."));
  }
  fs::remove_all(folder, ec);
  if (ec) return platform::fail(fileError(ec, "Unable to remove " + folder.string()));
  return {};
}

void clearAllModelCaches() {
  std::error_code ec;
  // The same folder that defaultModelsDirectory returns when it is given no repository.
  fs::remove_all(platform::StandardPaths::applicationSupport() / "Vantrel" / "Models", ec);
  fs::remove_all(platform::StandardPaths::home() / ".cache" / "vantrel", ec);
  logger().info("All model caches cleared");
}

// Looks through a downloadFailed wrapper: one around cancellationError() is unwrapped in the first
// pass and recognised by its domain in the second. The other download kinds are never
// cancellations.
bool isCancellationError(const HubError& error) {
  const HubError* current = &error;
  // Gives the unwrapped error a place to live as a HubError, since `current` can only point at
  // that type.
  HubError holder = error;
  // Value errors cannot form cycles; the underlying chain ends at the first platform error.
  for (int depth = 0; depth < 16; ++depth) {
    if (const auto* platformError = std::get_if<platform::Error>(current)) {
      if (platformError->domain == kCancellationDomain) return true;
      // Domain and code are tested together, because the same number in another domain is a
      // different error.
      if (platformError->domain == kUrlErrorDomain && platformError->code == -999) return true;
      return platformError->domain == kCocoaErrorDomain && platformError->code == 3072;
    }
    const auto& download = std::get<DownloadError>(*current);
    if (download.kind != DownloadError::Kind::downloadFailed) return false;
    holder = download.underlying;
    current = &holder;
  }
  return false;
}

}  // namespace vantrel::ModelHub
