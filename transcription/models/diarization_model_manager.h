#pragma once

#include <QObject>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/clock/clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/qt/task_handle.h"
#include "transcription/diarization_model_manifest.h"

namespace platform::web {
class UrlSession;
struct UrlError;
}

namespace ostrel {

// Why an installation of the diarization models failed; the message is what the user sees.
struct DiarizationModelInstallError {
  struct ChecksumMismatch {
    std::string path;
    bool operator==(const ChecksumMismatch&) const = default;
  };
  struct SizeMismatch {
    std::string path;
    std::int64_t expected = 0;
    std::int64_t actual = 0;
    bool operator==(const SizeMismatch&) const = default;
  };
  struct BadStatus {
    std::string url;
    int statusCode = 0;
    bool operator==(const BadStatus&) const = default;
  };
  struct StagingFailed {
    std::string message;
    bool operator==(const StagingFailed&) const = default;
  };
  // The disk is short of what the downloads need, by `missing` bytes.
  struct InsufficientSpace {
    std::string folder;
    std::int64_t missing = 0;
    bool operator==(const InsufficientSpace&) const = default;
  };
  // A transport or file-system error, described in Japanese with what to do.
  struct Platform {
    std::string description;
    bool operator==(const Platform&) const = default;
  };
  std::variant<ChecksumMismatch, SizeMismatch, BadStatus, StagingFailed, InsufficientSpace, Platform> value;

  bool operator==(const DiarizationModelInstallError&) const = default;
  std::string localizedDescription() const;
  // A failed transfer of `url`, in Japanese with its cause and what to do; `idleSeconds` is how
  // long a stalled one received nothing.
  static DiarizationModelInstallError ofTransfer(const platform::web::UrlError& error, const QUrl& url,
                                                 double idleSeconds);
};

// What manifest-stamp.json says: written last into a complete installation.
struct DiarizationModelStamp {
  std::string revision;
  platform::Date installedAt;
  // What was installed, for a set whose files the hub named only at install time.
  std::vector<DiarizationModelFile> files;

  bool operator==(const DiarizationModelStamp&) const = default;

  static std::optional<DiarizationModelStamp> read(const std::filesystem::path& folder);
  platform::Result<void, std::string> write(const std::filesystem::path& folder) const;
};

// Installs the speaker-diarization models from the manifest's pinned revision, verified by
// size and SHA-256, into BASE/models/speaker-diarization, and tells whether a usable
// installation is there. Main thread.
class DiarizationModelManager : public QObject {
  Q_OBJECT

 public:
  struct Status {
    enum class Kind { notDownloaded, downloading, ready, failed };
    Kind kind = Kind::notDownloaded;
    double progress = 0;
    std::string message;

    static Status notDownloaded() { return {}; }
    static Status downloading(double progress) { return {Kind::downloading, progress, {}}; }
    static Status ready() { return {Kind::ready, 0, {}}; }
    static Status failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
    bool operator==(const Status& other) const;
  };

  using DownloadResult = platform::Result<std::filesystem::path, DiarizationModelInstallError>;
  // Fetches a manifest's file from its URL into a new file in the folder and returns its
  // location.
  using Download = std::function<QCoro::Task<DownloadResult>(DiarizationModelFile file, QUrl url,
                                                             std::filesystem::path folder)>;
  // Hears the fraction of the manifest's bytes placed in staging, after each file.
  using Progress = std::function<void(double fraction)>;
  // Makes what the runtime loads from the verified files in the staging folder, off the main
  // thread, before the stamp; an error stops the install with its text.
  using Prepare = std::function<platform::Result<void, std::string>(const std::filesystem::path& staging)>;
  struct InstallOptions {
    Prepare prepare;
    // The stamp lists the files installed.
    bool stampFiles = false;
  };

  static constexpr const char* kStampFile = "manifest-stamp.json";

  DiarizationModelManager(DiarizationModelManifest manifest, platform::web::UrlSession& session,
                          platform::Clock& clock, std::filesystem::path installFolder = diarizationInstallFolder(),
                          QObject* parent = nullptr);

  const Status& status() const { return status_; }
  bool didAttemptAdoption() const { return didAttemptAdoption_; }
  const std::filesystem::path& installFolder() const { return installFolder_; }

  // Sizes and stamp on disk; may start the one background adoption check.
  void refreshStatus();
  // Ignored while downloading; otherwise installs anew and ends in ready or failed.
  platform::TaskHandle startInstall();

  // Any folder's verified install: staging beside `destination`, size and SHA-256 per file,
  // swap with restore, stamp written last. Only the caller's `progress` hears how far it got.
  QCoro::Task<platform::Result<void, DiarizationModelInstallError>> install(DiarizationModelManifest manifest,
                                                                          std::filesystem::path destination,
                                                                          Download download, Progress progress,
                                                                          InstallOptions options);
  // The one that startInstall uses: the URL session, success exactly at HTTP 200, reading at
  // most one byte past the file's size.
  QCoro::Task<DownloadResult> downloadModelFile(DiarizationModelFile file, QUrl url, std::filesystem::path folder);

  static QUrl resolveURL(const std::string& hubRoot, const std::string& repository, const std::string& revision,
                         const std::string& path);
  // Puts a complete staging folder where the install folder is; the old one comes back if
  // the move fails.
  static platform::Result<void, DiarizationModelInstallError> swapInstalledFolder(const std::filesystem::path& target,
                                                                                const std::filesystem::path& staging);
  static platform::Result<void, DiarizationModelInstallError> moveReplacingItem(const std::filesystem::path& from,
                                                                              const std::filesystem::path& to);

  // For tests: the adoption check's task, once started.
  const platform::TaskHandle& adoptionTask() const { return adoption_; }

 Q_SIGNALS:
  void statusChanged();

 private:
  void setStatus(Status status);
  void startAdoptionCheck();

  DiarizationModelManifest manifest_;
  platform::web::UrlSession& session_;
  platform::Clock& clock_;
  std::filesystem::path installFolder_;
  platform::ThreadPool& pool_ = platform::ThreadPool::background();
  Status status_;
  bool didAttemptAdoption_ = false;
  platform::TaskHandle adoption_;
};

}  // namespace ostrel
