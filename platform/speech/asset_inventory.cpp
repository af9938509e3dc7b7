#include "platform/speech/asset_inventory.h"

#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"

namespace platform::speech {

namespace {

std::mutex configurationMutex;
AssetInventory::Configuration& configurationSlot() {
  static AssetInventory::Configuration configuration;
  return configuration;
}

std::mutex unusableMutex;
std::map<std::string, std::string>& unusableFolders() {
  static std::map<std::string, std::string> folders;
  return folders;
}

}  // namespace

AssetInstallationRequest::AssetInstallationRequest(std::string locale, EngineManifest manifest,
                                                   std::filesystem::path folder, EngineInstaller installer)
    : locale_(std::move(locale)), manifest_(std::move(manifest)), folder_(std::move(folder)),
      installer_(std::move(installer)) {}

void AssetInstallationRequest::downloadAndInstall() const {
  if (manifest_.isEmpty() || !installer_) {
    throw AssetError(AssetError::Kind::noInstallSource, "no install source for the speech models of " + locale_);
  }
  installer_(manifest_, folder_);
  if (!AssetInventory::isVerifiedInstall(manifest_, folder_)) {
    throw AssetError(AssetError::Kind::installFailed, "the installed speech models of " + locale_ + " do not verify");
  }
}

void AssetInventory::configure(Configuration configuration) {
  {
    std::lock_guard lock(configurationMutex);
    configurationSlot() = std::move(configuration);
  }
  // What was found of the folders of an earlier set-up does not hold for a new one.
  std::lock_guard lock(unusableMutex);
  unusableFolders().clear();
}

AssetInventory::Configuration AssetInventory::configuration() {
  std::lock_guard lock(configurationMutex);
  return configurationSlot();
}

std::string AssetInventory::folderName(const std::string& locale) {
  if (locale == "ja-JP") return "parakeet-ja";
  // The speech package's own folder name for the version, so that its loader finds the files.
  if (locale == "en-US") return "parakeet-tdt-0.6b-v2";
  return {};
}

std::optional<std::string> AssetInventory::installedRevision(const std::filesystem::path& folder) {
  auto bytes = fs::AtomicFile::read(folder / kStampFile);
  if (!bytes) return std::nullopt;
  auto document = json::parseDocument(*bytes);
  if (!document || !document->is_object()) return std::nullopt;
  auto revision = json::ObjectReader(*document, "manifest stamp").string("revision");
  if (!revision) return std::nullopt;
  return *revision;
}

bool AssetInventory::isVerifiedInstall(const EngineManifest& manifest, const std::filesystem::path& folder) {
  if (manifest.files.empty()) return false;
  std::error_code ec;
  // A folder of another revision is not this manifest's install, whatever its files' sizes.
  if (installedRevision(folder) != manifest.revision) return false;
  for (const auto& file : manifest.files) {
    const auto path = folder / file.path;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || std::int64_t(size) != file.size) return false;
  }
  return true;
}

std::optional<std::filesystem::path> AssetInventory::folder(const std::string& locale) {
  const auto config = configuration();
  const auto name = folderName(locale);
  if (name.empty() || config.modelsDirectory.empty()) return std::nullopt;
  return config.modelsDirectory / name;
}

AssetInventory::Status AssetInventory::status(const std::string& locale) {
  const auto supported = SpeechTranscriber::supportedLocale(locale);
  if (!supported) return Status::unsupported;
  const auto config = configuration();
  const auto where = folder(*supported);
  const auto manifest = config.manifest ? config.manifest(*supported) : std::nullopt;
  if (where && manifest && isVerifiedInstall(*manifest, *where)) return Status::installed;
  return Status::supported;
}

AssetInventory::Status AssetInventory::status(const std::vector<std::shared_ptr<SpeechTranscriber>>& modules) {
  if (modules.empty() || !modules.front()) return Status::unsupported;
  return status(modules.front()->locale());
}

std::optional<std::filesystem::path> AssetInventory::verifiedVoiceActivityFolder() {
  const auto config = configuration();
  if (config.modelsDirectory.empty() || !config.manifest) return std::nullopt;
  const auto manifest = config.manifest(kVoiceActivityName);
  const auto where = config.modelsDirectory / kVoiceActivityName;
  if (!manifest || !isVerifiedInstall(*manifest, where)) return std::nullopt;
  return where;
}

std::unique_ptr<AssetInstallationRequest> AssetInventory::voiceActivityInstallationRequest() {
  const auto config = configuration();
  if (config.modelsDirectory.empty() || !config.manifest) return nullptr;
  auto manifest = config.manifest(kVoiceActivityName);
  if (!manifest || manifest->isEmpty()) return nullptr;
  const auto where = config.modelsDirectory / kVoiceActivityName;
  if (isVerifiedInstall(*manifest, where)) return nullptr;
  return std::make_unique<AssetInstallationRequest>(kVoiceActivityName, *manifest, where, config.installer);
}

void AssetInventory::reportUnusable(const std::string& folder, const std::string& reason) {
  {
    std::lock_guard lock(unusableMutex);
    if (!unusableFolders().try_emplace(folder, reason).second) return;
  }
  if (const auto heard = configuration().unusableReported) heard(folder);
}

void AssetInventory::clearUnusable(const std::string& folder) {
  std::lock_guard lock(unusableMutex);
  unusableFolders().erase(folder);
}

std::optional<std::string> AssetInventory::unusableReason(const std::string& folder) {
  std::lock_guard lock(unusableMutex);
  const auto found = unusableFolders().find(folder);
  if (found == unusableFolders().end()) return std::nullopt;
  return found->second;
}

bool AssetInventory::reserve(const std::string&) { return true; }

std::unique_ptr<AssetInstallationRequest> AssetInventory::assetInstallationRequest(
    const std::vector<std::shared_ptr<SpeechTranscriber>>& supporting) {
  if (supporting.empty() || !supporting.front()) return nullptr;
  const auto& locale = supporting.front()->locale();
  if (status(locale) == Status::installed) return nullptr;
  const auto config = configuration();
  auto manifest = config.manifest ? config.manifest(locale) : std::nullopt;
  return std::make_unique<AssetInstallationRequest>(locale, manifest.value_or(EngineManifest{}),
                                                    folder(locale).value_or(std::filesystem::path{}), config.installer);
}

}  // namespace platform::speech
