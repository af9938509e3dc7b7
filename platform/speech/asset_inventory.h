#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/speech/speech_transcriber.h"

namespace platform::speech {

// The pinned files of one engine's model export: repository, revision, and the size and
// SHA-256 of each file relative to the locale's folder.
struct EngineManifest {
  struct File {
    std::string path;
    std::int64_t size = 0;
    std::string sha256;
    bool operator==(const File&) const = default;
  };
  std::string hubRoot;
  std::string repository;
  std::string revision;
  std::vector<File> files;

  bool isEmpty() const { return files.empty() || hubRoot.empty() || repository.empty() || revision.empty(); }
  bool operator==(const EngineManifest&) const = default;
};

struct AssetError : std::runtime_error {
  enum class Kind { noInstallSource, installFailed };
  AssetError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
  Kind kind;
};

// What an installation needs: the manifest and the folder it goes to. Installs with the
// verified protocol (staging folder, digests, swap with restore, stamp written last).
using EngineInstaller = std::function<void(const EngineManifest& manifest, const std::filesystem::path& folder)>;

class AssetInstallationRequest {
 public:
  AssetInstallationRequest(std::string locale, EngineManifest manifest, std::filesystem::path folder,
                           EngineInstaller installer);
  // Throws AssetError::noInstallSource when the build carries no manifest for the engine.
  void downloadAndInstall() const;

  const std::string& locale() const { return locale_; }
  const EngineManifest& manifest() const { return manifest_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::string locale_;
  EngineManifest manifest_;
  std::filesystem::path folder_;
  EngineInstaller installer_;
};

// Which speech assets are installed. A locale's folder counts only when its stamp names the
// revision of its engine's pinned manifest and every file of the manifest is there at its
// size; nothing else is ever loaded.
class AssetInventory {
 public:
  enum class Status { unsupported, supported, downloading, installed };

  struct Configuration {
    // BASE/models; one folder per engine inside.
    std::filesystem::path modelsDirectory;
    // Pinned manifests by locale; a locale without one has no install source.
    std::function<std::optional<EngineManifest>(const std::string& locale)> manifest;
    EngineInstaller installer;
    // Hears, on the reporting thread, the first report of each folder's models as unusable.
    std::function<void(const std::string& folder)> unusableReported;
  };

  static constexpr const char* kStampFile = "manifest-stamp.json";
  // The voice-activity model's folder under BASE/models and its manifest's name.
  static constexpr const char* kVoiceActivityName = "silero-vad";

  // The process-wide set-up, given by the composition root.
  static void configure(Configuration configuration);
  static Configuration configuration();

  static Status status(const std::vector<std::shared_ptr<SpeechTranscriber>>& modules);
  static Status status(const std::string& locale);
  static bool reserve(const std::string& locale);
  // Nothing when the locale is installed.
  static std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(
      const std::vector<std::shared_ptr<SpeechTranscriber>>& supporting);

  // The locale's engine folder and whether it passes the check: the stamp names the
  // manifest's revision and every file is there at its size.
  static std::optional<std::filesystem::path> folder(const std::string& locale);
  static bool isVerifiedInstall(const EngineManifest& manifest, const std::filesystem::path& folder);
  // The revision the folder's stamp names; none without a readable stamp.
  static std::optional<std::string> installedRevision(const std::filesystem::path& folder);
  // Folder names of the supported engines under BASE/models.
  static std::string folderName(const std::string& locale);
  // The voice-activity model's folder when it passes the same check as an engine's.
  static std::optional<std::filesystem::path> verifiedVoiceActivityFolder();
  // Its install, when it has a manifest and is not installed; nothing otherwise.
  static std::unique_ptr<AssetInstallationRequest> voiceActivityInstallationRequest();

  // A verified folder (by its name under BASE/models) whose models cannot run: they do not
  // load, or a prediction fails on what they were given. It stays so until the folder is
  // installed anew; `reason` is the speech package's own text. Any thread.
  static void reportUnusable(const std::string& folder, const std::string& reason);
  static void clearUnusable(const std::string& folder);
  static std::optional<std::string> unusableReason(const std::string& folder);
};

}  // namespace platform::speech
