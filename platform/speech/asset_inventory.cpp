/*
 * Finds the model set that can serve a speech job by checking folders on disk against a pinned
 * manifest or the folder's own stamp. Installation state is not cached: each query reads the
 * stamps and file sizes again, so a finished install shows at the next call. The state that
 * changes in memory is the map of folders reported unusable, guarded by a mutex, which
 * installedSet() consults after the disk check. Status and installation requests both build on
 * installedSet().
 */
#include "platform/speech/asset_inventory.h"

#include <map>
#include <mutex>
#include <system_error>

#include "platform/speech/speech_transcriber.h"

namespace platform::speech {

namespace {

bool filesAtTheirSizes(const std::vector<ModelFile>& files, const std::filesystem::path& folder) {
  // An empty list would otherwise pass the loop and make any folder count as installed.
  if (files.empty()) return false;
  std::error_code ec;
  for (const auto& file : files) {
    const auto path = folder / file.path;
    // An install holds its own files; a link there is not one of them.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || std::int64_t(size) != file.size) return false;
  }
  return true;
}

}  // namespace

const char* speechJobName(SpeechJob job) {
  switch (job) {
    case SpeechJob::japaneseLive: return "japaneseLive";
    case SpeechJob::japaneseStored: return "japaneseStored";
    case SpeechJob::english: return "english";
    case SpeechJob::voiceActivity: return "voiceActivity";
    case SpeechJob::speakerLabels: return "speakerLabels";
  }
  return "japaneseLive";
}

SpeechJob recognitionJob(const std::string& locale, bool stored) {
  // An unsupported locale yields no value, which differs from "en-US" and so falls through to
  // Japanese. status() rules such locales out before calling this.
  if (SpeechTranscriber::supportedLocale(locale) == "en-US") return SpeechJob::english;
  return stored ? SpeechJob::japaneseStored : SpeechJob::japaneseLive;
}

std::optional<std::string> AssetInventory::installedRevision(const std::filesystem::path& folder) {
  auto stamp = InstallStamp::read(folder);
  if (!stamp) return std::nullopt;
  return stamp->revision;
}

bool AssetInventory::isVerifiedInstall(const ModelSetManifest& manifest, const std::filesystem::path& folder) {
  // A folder of another revision is not this manifest's install, whatever its files' sizes.
  if (manifest.files.empty() || installedRevision(folder) != manifest.revision) return false;
  return filesAtTheirSizes(manifest.files, folder);
}

bool AssetInventory::isVerifiedInstall(const ModelSetCandidate& set, const std::filesystem::path& folder) {
  // With a pinned manifest the stamp must match its revision. Without one, the stamp's own file
  // list is the reference and any revision is accepted.
  if (set.pinned) return isVerifiedInstall(*set.pinned, folder);
  const auto stamp = InstallStamp::read(folder);
  return stamp && filesAtTheirSizes(stamp->files, folder);
}

std::optional<InstalledModelSet> AssetInventory::installedSet(SpeechJob job) const {
  const auto& config = configuration_;
  if (config.modelsDirectory.empty() || !config.candidates) return std::nullopt;
  for (const auto& candidate : config.candidates(job)) {
    const auto folder = config.modelsDirectory / candidate.folder;
    // An empty folder name would resolve to the models directory itself, so it is skipped.
    if (candidate.folder.empty() || !isVerifiedInstall(candidate, folder)) continue;
    // With candidates A and B both verified, a report against A makes B serve the job until A is
    // cleared.
    if (unusableReason(candidate.folder)) continue;
    return InstalledModelSet{candidate.id, candidate.family, folder, installedRevision(folder).value_or("")};
  }
  return std::nullopt;
}

std::unique_ptr<AssetInstallationRequest> AssetInventory::assetInstallationRequest(SpeechJob job) const {
  // Null means there is nothing to install. Otherwise the request carries all the job's
  // candidates, possibly none.
  if (installedSet(job)) return nullptr;
  return std::make_unique<AssetInstallationRequest>(
      job, configuration_.candidates ? configuration_.candidates(job) : std::vector<ModelSetCandidate>{});
}

AssetInventory::Status AssetInventory::status(const std::string& locale) const {
  const auto supported = SpeechTranscriber::supportedLocale(locale);
  if (!supported) return Status::unsupported;
  // Asks about the live job, so "ja-JP" is not installed when only a set for stored Japanese is
  // present.
  return installedSet(recognitionJob(*supported, false)) ? Status::installed : Status::supported;
}

void AssetInventory::reportUnusable(const std::string& folder, const std::string& reason) {
  {
    std::lock_guard lock(unusableMutex_);
    // Only the first report of a folder is kept and announced; repeats change neither the reason
    // nor call the callback.
    if (!unusable_.try_emplace(folder, reason).second) return;
  }
  // Called after the lock is released, so the callback may use this inventory. The mutex is not
  // recursive, and calling unusableReason() while it is held would lock it twice.
  if (configuration_.unusableReported) configuration_.unusableReported(folder);
}

void AssetInventory::clearUnusable(const std::string& folder) {
  std::lock_guard lock(unusableMutex_);
  // The folder becomes eligible again, and a later report of it is announced as a first one.
  unusable_.erase(folder);
}

std::optional<std::string> AssetInventory::unusableReason(const std::string& folder) const {
  std::lock_guard lock(unusableMutex_);
  const auto found = unusable_.find(folder);
  if (found == unusable_.end()) return std::nullopt;
  // Returns a copy made under the lock, so it stays valid if another thread clears the entry.
  return found->second;
}

bool AssetInventory::reserve(const std::string& locale) { return SpeechTranscriber::supportedLocale(locale).has_value(); }

}  // namespace platform::speech
