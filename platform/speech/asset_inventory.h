#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech/model_set_manifest.h"

namespace platform::speech {

// What a model set does for the speech analyzer. One installed set may serve several jobs.
// The speaker labels' models serve no recogniser; they are a job of the installs all the same.
enum class SpeechJob { japaneseLive, japaneseStored, english, voiceActivity, speakerLabels };

const char* speechJobName(SpeechJob job);
// The recogniser's job for a session: English, or Japanese live or stored (the app transcribes
// every stored file as "ja-JP").
SpeechJob recognitionJob(const std::string& locale, bool stored);

// A set that may serve a job, as the app chose it, best first.
struct ModelSetCandidate {
  std::string id;
  std::string family;
  // Its folder's name under BASE/models.
  std::string folder;
  // The files its install must hold; none for a set pinned only by name, whose stamp lists
  // what the hub named at install time.
  std::optional<ModelSetManifest> pinned;
  bool operator==(const ModelSetCandidate&) const = default;
};

// The set that serves a job now.
struct InstalledModelSet {
  // Catalogue id, e.g. "whisper-small".
  std::string id;
  // "whisper", "tdt", "silero-vad".
  std::string family;
  // The verified folder: the makers' files at their repository paths, what the family's
  // preparation step wrote, and the stamp.
  std::filesystem::path folder;
  std::string revision;
  bool operator==(const InstalledModelSet&) const = default;
};

// A job that has no installed set yet; the app's installer fetches one of its candidates.
class AssetInstallationRequest {
 public:
  AssetInstallationRequest(SpeechJob job, std::vector<ModelSetCandidate> candidates)
      : job_(job), candidates_(std::move(candidates)) {}
  SpeechJob job() const { return job_; }
  const std::vector<ModelSetCandidate>& candidates() const { return candidates_; }

 private:
  SpeechJob job_;
  std::vector<ModelSetCandidate> candidates_;
};

// Which model sets are installed. A set's folder counts only when its stamp names the
// revision it was installed at and every file it must hold is there at its size; nothing else
// is ever loaded. One inventory is shared by everything that asks for sets (the decode
// threads among them): its configuration is fixed at construction, its reports of unusable
// folders taken from any thread.
class AssetInventory {
 public:
  enum class Status { unsupported, supported, downloading, installed };

  struct Configuration {
    // BASE/models; one folder per set inside. None: nothing is installed.
    std::filesystem::path modelsDirectory;
    // The sets that may serve a job, best first (the user's choice leads).
    std::function<std::vector<ModelSetCandidate>(SpeechJob)> candidates;
    // Hears, on the reporting thread, the first report of each folder's models as unusable.
    std::function<void(const std::string& folder)> unusableReported;
  };

  static constexpr const char* kStampFile = InstallStamp::kFile;

  explicit AssetInventory(Configuration configuration) : configuration_(std::move(configuration)) {}
  AssetInventory(const AssetInventory&) = delete;
  AssetInventory& operator=(const AssetInventory&) = delete;

  // The set that serves the job now: the first candidate installed, verified and not
  // reported unusable.
  std::optional<InstalledModelSet> installedSet(SpeechJob job) const;
  // Nothing while a set serves the job.
  std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(SpeechJob job) const;

  // A live session's locale is installed when its recogniser's job has a set.
  Status status(const std::string& locale) const;
  // Keeps the locale's assets for the app: true for a locale the analyzer serves, false for any
  // other. Reservations have no limit here.
  static bool reserve(const std::string& locale);

  // The folder passes the check: the stamp names the pinned revision and every pinned file is
  // there at its size; for a set pinned by name, the stamp lists the files and each is there.
  static bool isVerifiedInstall(const ModelSetCandidate& set, const std::filesystem::path& folder);
  static bool isVerifiedInstall(const ModelSetManifest& manifest, const std::filesystem::path& folder);
  // The revision the folder's stamp names; none without a readable stamp.
  static std::optional<std::string> installedRevision(const std::filesystem::path& folder);

  // A verified folder (by its name under BASE/models) whose models cannot run: they do not
  // load, or a prediction fails on what they were given. It stays so until the folder is
  // installed anew; `reason` is the speech package's own text. Any thread.
  void reportUnusable(const std::string& folder, const std::string& reason);
  void clearUnusable(const std::string& folder);
  std::optional<std::string> unusableReason(const std::string& folder) const;

 private:
  const Configuration configuration_;
  mutable std::mutex unusableMutex_;
  std::map<std::string, std::string> unusable_;
};

}  // namespace platform::speech
