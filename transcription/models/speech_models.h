#pragma once

#include <QObject>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/concurrency/completion.h"
#include "platform/log/logger.h"
#include "platform/speech/asset_inventory.h"
#include "platform/speech/decode_scheduler.h"
#include "transcription/live/speech_analyzer_session.h"
#include "transcription/model_manifests.h"
#include "transcription/models/diarization_model_manager.h"
#include "transcription/models/model_catalogue.h"
#include "transcription/models/model_file_fetcher.h"

namespace platform {
class DefaultsStore;
}
namespace platform::web {
class UrlSession;
}

namespace ostrel {

// The one scheduler of every prediction in the process (live decodes, and the threads that file
// transcription and speaker labelling take from it), sized to the cores this process may run on.
std::shared_ptr<platform::speech::DecodeScheduler> makeDecodeScheduler();

// Points the speech analyzer at BASE/models with the sets that may serve each job and at the
// Parakeet recogniser, whose decodes run on `scheduler`; `unusableReported` hears of folders
// whose models turn out not to run.
void configureSpeechAssets(
    const std::filesystem::path& modelsDirectory,
    std::function<std::vector<platform::speech::ModelSetCandidate>(platform::speech::SpeechJob)> candidates,
    std::shared_ptr<platform::speech::DecodeScheduler> scheduler,
    std::function<void(const std::string& folder)> unusableReported = {});

// The model sets that serve the speech analyzer's jobs, one folder per set under BASE/models:
// which set each job uses and why, their verified installs on first need, walking each job's
// chain past sets the hub refuses or this computer cannot run. Main thread.
class SpeechModels : public QObject {
  Q_OBJECT

 public:
  using SpeechJob = platform::speech::SpeechJob;
  static constexpr std::array<SpeechJob, 4> kJobs{SpeechJob::japaneseLive, SpeechJob::japaneseStored,
                                                  SpeechJob::english, SpeechJob::voiceActivity};

  // What this computer has, as the chains' requirements read it.
  struct Host {
    int cores = 1;
    std::int64_t memoryMB = 0;
  };
  // The user's choice for a job: a set of the catalogue, and a folder of their own holding its
  // files (a copy, or a snapshot folder of the hub's cache) to install it from.
  struct Choice {
    std::string set;
    std::filesystem::path folder;
    bool operator==(const Choice&) const = default;
  };
  // Makes what a family's runtime loads from the verified files of a staging folder, off the
  // main thread, before the stamp; `progress` hears the fraction done. An error stops the
  // install with its text, in Japanese.
  using Preparation = std::function<platform::Result<void, std::string>(
      const std::filesystem::path& staging, std::function<void(double fraction)> progress,
      platform::CancellationToken token)>;

  struct Dependencies {
    const ModelCatalogue& catalogue;
    // A packager's (or a test's) manifest for a set's folder replaces where its files come from.
    ModelManifests overrides;
    std::filesystem::path modelsDirectory;
    // The verified install protocol, and what fetches the files it installs.
    DiarizationModelManager& installer;
    ModelFileFetcher& fetcher;
    platform::web::UrlSession& session;
    Host host;
    std::map<SpeechJob, Choice> choices;
    // By family; a family without one needs none.
    std::map<std::string, Preparation> preparations;
  };

  struct JobStatus {
    enum class Kind { installed, installing, notInstalled, unusable };
    Kind kind = Kind::notInstalled;
    // The set in use, or the one the next install fetches; empty when no set can serve.
    std::string set;
    // While installing.
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    // While the family's preparation step runs, its fraction done.
    std::optional<double> preparing;
    // What keeps the job from a set, in Japanese; empty when nothing does.
    std::string why;
    // The reason is a failure rather than a step still to come.
    bool failed = false;
    // The sets before it in the chain and why each is not used, in Japanese.
    std::vector<std::pair<std::string, std::string>> passedOver;
    bool operator==(const JobStatus&) const = default;
  };

  explicit SpeechModels(Dependencies dependencies, QObject* parent = nullptr);
  // Stops the preparations under way: their tools end at once instead of holding the quit.
  ~SpeechModels() override;

  // The settings keys of the user's choice: "com.ostrel.modelSet.<job>" names a set of the
  // catalogue, "com.ostrel.modelFolder.<job>" a folder to install it from.
  static std::string setKey(SpeechJob job);
  static std::string folderKey(SpeechJob job);
  static std::map<SpeechJob, Choice> choicesIn(const platform::DefaultsStore& defaults);

  // Points the speech analyzer at the sets' folders and at the Parakeet recogniser, whose
  // decodes run on `scheduler`.
  void configureAssets(std::shared_ptr<platform::speech::DecodeScheduler> scheduler);
  // For the recorder's provisioner: installs a set for the job when none serves it.
  ModelProvisioner::Install install();

  // The sets that may serve a job, best first: the user's choice, then the chain's sets this
  // computer can run.
  std::vector<platform::speech::ModelSetCandidate> candidates(SpeechJob job) const { return plan_->candidates(job); }
  Choice choice(SpeechJob job) const { return plan_->choice(job); }
  // A set of the catalogue (none for the chain's own order) and a folder to install it from.
  void setChoice(SpeechJob job, Choice choice);
  JobStatus status(SpeechJob job) const;
  const ModelCatalogue& catalogue() const { return plan_->catalogue; }
  // Why the job cannot be served, in Japanese; empty while it can, or can once the install
  // that its first need starts has run.
  std::string unavailableReason(SpeechJob job) const;
  // The progress of the job's install while it runs, in Japanese; empty otherwise.
  std::string installNote(SpeechJob job) const;

 Q_SIGNALS:
  void changed();

 private:
  struct InstallState {
    bool running = false;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::optional<double> preparing;
  };
  struct RunningSet {
    platform::Completion done;
    platform::Result<void, DiarizationModelInstallError> outcome;
  };

  // What decides which sets may serve a job; the speech package asks it from its threads.
  struct Plan {
    const ModelCatalogue& catalogue;
    ModelManifests overrides;
    Host host;
    // The hub the catalogue's sets come from: HF_ENDPOINT, or a mirror.
    std::string hub;
    mutable std::mutex mutex;
    std::map<SpeechJob, Choice> choices;

    Choice choice(SpeechJob job) const;
    std::optional<DiarizationModelManifest> pinnedManifest(const ModelSet& set) const;
    std::optional<std::string> hostShortfall(const ModelChainEntry& entry) const;
    platform::speech::ModelSetCandidate candidateOf(const ModelSet& set) const;
    // The user's choice, then the chain's sets this computer can run.
    std::vector<const ModelSet*> chainOf(SpeechJob job) const;
    std::vector<platform::speech::ModelSetCandidate> candidates(SpeechJob job) const;
    bool fromArchive(const ModelSet& set) const;
  };

  QCoro::Task<platform::Result<void, std::string>> installJob(SpeechJob job);
  QCoro::Task<platform::Result<void, DiarizationModelInstallError>> installSet(const ModelSet& set,
                                                                            std::filesystem::path source);
  QCoro::Task<platform::Result<DiarizationModelManifest, DiarizationModelInstallError>> manifestOf(
      const ModelSet& set, const std::filesystem::path& source);
  bool isInstalled(const ModelSet& set) const;
  // Every file of the set is in the hub's cache, by its size.
  bool inCache(const ModelSet& set) const;
  void heardUnusable(const std::string& folder);

  std::shared_ptr<Plan> plan_;
  std::filesystem::path modelsDirectory_;
  DiarizationModelManager& installer_;
  ModelFileFetcher& fetcher_;
  platform::web::UrlSession& session_;
  std::map<std::string, Preparation> preparations_;
  // By set id.
  std::map<std::string, InstallState> installs_;
  // The last install's failure, in Japanese, by set id.
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::shared_ptr<RunningSet>> running_;
  // Sets the hub refused in this run, with why, in Japanese.
  std::map<std::string, std::string> refused_;
  platform::log::Logger log_{"SpeechModels"};
  // The installs' token: a preparation's tool is stopped with it.
  platform::CancellationSource stopInstalls_;
};

}  // namespace ostrel
