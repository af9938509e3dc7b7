#pragma once

#include <QObject>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/log/logger.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/decode_scheduler.h"
#include "transcription/live/speech_analyzer_session.h"
#include "transcription/model_manifests.h"
#include "transcription/models/diarization_model_manager.h"

namespace ostrel {

platform::speech::EngineManifest engineManifestOf(const DiarizationModelManifest& manifest);
DiarizationModelManifest diarizationManifestOf(const platform::speech::EngineManifest& manifest);

// The one scheduler of every prediction in the process (live decodes, and the threads that file
// transcription and speaker labelling take from it), sized to the cores this process may run on.
std::shared_ptr<platform::speech::DecodeScheduler> makeDecodeScheduler();

// Points the speech analyzer at BASE/models with the given manifests and at the Parakeet
// recogniser, whose decodes run on `scheduler`; `unusableReported` hears of folders whose
// models turn out not to run.
void configureSpeechAssets(
    const std::filesystem::path& modelsDirectory,
    std::function<std::optional<platform::speech::EngineManifest>(const std::string&)> manifest,
    std::shared_ptr<platform::speech::DecodeScheduler> scheduler,
    std::function<void(const std::string& folder)> unusableReported = {});

// The speech analyzer's model folders under BASE/models (the recognisers of "ja-JP" and
// "en-US" and the voice-activity model): the manifest each installs from, their verified
// installs, and why a folder cannot be used. Main thread.
class SpeechModels : public QObject {
  Q_OBJECT

 public:
  static constexpr std::array<const char*, 3> kFolders{ModelManifests::kJapaneseFolder, ModelManifests::kEnglishFolder,
                                                       ModelManifests::kVoiceActivityFolder};

  struct FolderStatus {
    enum class Kind { installed, installing, notInstalled, unusable };
    enum class Reason {
      none,
      noManifest,
      manifestRefused,
      filesMissing,
      // The folder holds another revision than the manifest's; the next install replaces it.
      otherRevision,
      digestMismatch,
      installFailed,
      failedToRun
    };
    Kind kind = Kind::notInstalled;
    Reason reason = Reason::none;
    // While installing: the fraction of the manifest's bytes in place.
    double progress = 0;
    // Where the manifest goes (noManifest), the refusal, the revision installed (otherRevision),
    // the file that failed its digest, the install's message, or the speech package's own reason.
    std::string detail;

    bool operator==(const FolderStatus&) const = default;
    // In Japanese: "インストール済み", the install's progress, or what keeps the folder from
    // being used.
    std::string text() const;
    // What keeps the folder from being used, in Japanese; empty when nothing does.
    std::string why() const;
    // Truncated toward zero; 0.379 reads "37%".
    static std::string percentText(double fraction);
  };

  SpeechModels(ModelManifests manifests, std::filesystem::path modelsDirectory, DiarizationModelManager& installer,
               QObject* parent = nullptr);

  // Points the speech analyzer at the folders, these manifests and the Parakeet recogniser,
  // whose decodes run on `scheduler`.
  void configureAssets(std::shared_ptr<platform::speech::DecodeScheduler> scheduler);
  // The verified install, for the recorder's provisioner: staging, size and SHA-256 per file,
  // swap with restore, stamp written last.
  ModelProvisioner::Install install();

  FolderStatus status(const std::string& folder) const;
  const ModelManifests::Choice& manifest(const std::string& folder) const { return manifests_.choice(folder); }
  // Why the recogniser of `locale` cannot transcribe, in Japanese; empty while it can, or
  // can once the install that a recording starts has run.
  std::string unavailableReason(const std::string& locale) const;
  // The progress of the recogniser's install while it runs, in Japanese; empty otherwise.
  std::string installNote(const std::string& locale) const;

 Q_SIGNALS:
  void changed();

 private:
  struct InstallState {
    bool running = false;
    double progress = 0;
    std::optional<DiarizationModelInstallError> failure;
  };

  QCoro::Task<platform::Result<void, std::string>> installFolder(platform::speech::EngineManifest manifest,
                                                                 std::filesystem::path folder);
  void heardUnusable(const std::string& folder);

  ModelManifests manifests_;
  std::filesystem::path modelsDirectory_;
  DiarizationModelManager& installer_;
  std::map<std::string, InstallState> installs_;
  platform::log::Logger log_{"SpeechModels"};
};

}  // namespace ostrel
