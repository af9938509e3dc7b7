#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/qt/task_handle.h"
#include "transcription/models/model_set_name.h"

namespace platform {
class Clock;
class DefaultsStore;
class ThreadPool;
}  // namespace platform

namespace ostrel {

class ModelSetInstalls;
struct ModelSet;

// The speaker labels' models: whether a usable install of their set is in its folder
// (BASE/models/speaker-diarization), and its install on request, through the same installs as
// every set. The set is pyannote's, whose makers keep it behind their conditions and a token;
// the diarizer loads it once it is converted (convert_pyannote.py), so it installs from a
// source that holds the converted files: a packager's manifest, or a folder the user chose.
// Main thread.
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
  // Where an install would come from.
  enum class Source { none, manifest, folder };

  // The settings key of the folder the user chose.
  static constexpr const char* kFolderKey = "com.ostrel.modelFolder.speakerLabels";

  // A folder is looked through and hashed on `pool`.
  DiarizationModelManager(ModelSetInstalls& installs, platform::DefaultsStore& defaults, platform::Clock& clock,
                          platform::ThreadPool& pool, QObject* parent = nullptr);

  const Status& status() const { return status_; }
  bool didAttemptAdoption() const { return didAttemptAdoption_; }
  std::filesystem::path installFolder() const;
  // The catalogue's speaker-label set, as the screens name it.
  ModelSetName setName() const;
  const std::string& folderName() const;
  Source source() const;
  const std::filesystem::path& chosenFolder() const { return folder_; }

  // Sizes and stamp on disk; may start the one background adoption check.
  void refreshStatus();
  // Ignored while downloading; otherwise installs anew and ends in ready or failed.
  platform::TaskHandle startInstall();
  // A folder holding the converted models (what convert_pyannote.py writes), checked before it
  // is kept and installed from: the reason it is refused, in Japanese.
  QCoro::Task<platform::Result<void, std::string>> chooseFolder(std::filesystem::path folder);

  // For tests: the adoption check's task, once started.
  const platform::TaskHandle& adoptionTask() const { return adoption_; }

 Q_SIGNALS:
  void statusChanged();

 private:
  void setStatus(Status status);
  void startAdoptionCheck();

  ModelSetInstalls& installs_;
  platform::DefaultsStore& defaults_;
  platform::Clock& clock_;
  platform::ThreadPool& pool_;
  const ModelSet& set_;
  std::filesystem::path folder_;
  Status status_;
  bool didAttemptAdoption_ = false;
  platform::TaskHandle adoption_;
};

}  // namespace ostrel
