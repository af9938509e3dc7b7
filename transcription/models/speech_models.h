#pragma once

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
#include "transcription/live/speech_analyzer_session.h"
#include "transcription/models/model_catalogue.h"
#include "transcription/models/model_set_installs.h"
#include "transcription/models/speech_jobs.h"

namespace platform {
class DefaultsStore;
class ThreadPool;
}
namespace platform::speech {
class DecodeScheduler;
}

namespace ostrel {

// The one scheduler of every prediction in the process (live decodes, and the threads that file
// transcription and speaker labelling take from it), sized to the cores this process may run on.
std::shared_ptr<platform::speech::DecodeScheduler> makeDecodeScheduler();

// The model sets that serve the speech analyzer's jobs and the speaker labels: each job gets the
// best set of its chain (the user's choice first) that the hub serves, this computer runs and the
// disk holds beside the recordings' reserve, installed when a job needs it; while it installs, an
// installed lesser set serves, so that nothing waits. Each job's status is kept and recomputed on
// the events that change it: an install's start, progress and end, a folder installed, a set
// found unusable, a choice.
class SpeechModels : public SpeechJobs {
  Q_OBJECT

 public:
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
  struct Dependencies {
    ModelSetInstalls& installs;
    // Where the user's choices are kept.
    platform::DefaultsStore& defaults;
    Host host;
    // Where a folder the user chose is looked through.
    platform::ThreadPool& pool;
  };

  explicit SpeechModels(Dependencies dependencies, QObject* parent = nullptr);

  // The settings keys of the user's choice: "com.ostrel.modelSet.<job>" names a set of the
  // catalogue, "com.ostrel.modelFolder.<job>" a folder to install it from.
  static std::string setKey(SpeechJob job);
  static std::string folderKey(SpeechJob job);

  // What the speech analyzer finds of these sets: the first of each job's candidates installed
  // in BASE/models and not found unusable. Asked from the decode threads too.
  const std::shared_ptr<platform::speech::AssetInventory>& inventory() const { return inventory_; }
  // For the recorder's provisioner: makes a set serve the job, installing the best one it lacks.
  ModelProvisioner::Install install();

  // The sets that may serve a job, best first: the user's choice, then the chain's sets this
  // computer can run.
  std::vector<platform::speech::ModelSetCandidate> candidates(SpeechJob job) const { return plan_->candidates(job); }
  Choice choice(SpeechJob job) const { return plan_->choice(job); }
  const ModelCatalogue& catalogue() const { return plan_->catalogue; }

  const SpeechJobStatus& status(SpeechJob job) const override;
  std::string unavailableReason(SpeechJob job) const override;
  std::string installNote(SpeechJob job) const override;
  std::string transcriptionNote(SpeechJob job) const override;
  void choose(SpeechJob job, std::string set) override;
  QCoro::Task<platform::Result<void, std::string>> chooseFolder(SpeechJob job, std::filesystem::path folder) override;
  void install(SpeechJob job) override;
  bool hubTokenKept() const override;
  void useKeptHubToken(std::optional<std::string> token) override;

 private:
  // What decides which sets may serve a job; the speech package asks it from its threads.
  struct Plan {
    const ModelCatalogue& catalogue;
    std::shared_ptr<const ModelSetSources> sources;
    Host host;
    mutable std::mutex mutex;
    std::map<SpeechJob, Choice> choices;

    Choice choice(SpeechJob job) const;
    std::optional<std::string> hostShortfall(const ModelChainEntry& entry) const;
    // The user's choice, then the chain's sets this computer can run.
    std::vector<const ModelSet*> chainOf(SpeechJob job) const;
    std::vector<platform::speech::ModelSetCandidate> candidates(SpeechJob job) const;
  };
  // A job's status with what decides its next install.
  struct Evaluation {
    SpeechJobStatus status;
    const ModelSet* target = nullptr;
    // The target is installed, does not load, and its next need installs it anew.
    bool reinstall = false;
    std::string unusable;
  };
  // The one record of a job's install while it runs: what a second caller waits for, or, when
  // it installs behind a set that serves, that nothing need wait.
  struct Run {
    bool behind = false;
    platform::Completion done;
    platform::Result<void, std::string> outcome;
  };
  struct Job {
    Evaluation now;
    std::shared_ptr<Run> run;
  };

  Evaluation evaluate(SpeechJob job) const;
  // Every job's status anew, told per job that changed.
  void reevaluate();
  // The running installs' bytes into the statuses of the jobs they serve, once a turn of the
  // main loop however many chunks came.
  void progressed();
  // Whether the job is an install that its makers keep behind their conditions, without a
  // folder or a packager's manifest to come from.
  bool withoutSource(const ModelSet& set, const Choice& choice) const;
  // A gated set's folder filled by hand at its pinned sizes, without the stamp of an install:
  // installed from itself, each file checked once, and stamped.
  void adoptUnstamped();
  ModelSetName nameOf(const ModelSet& set) const;
  bool usable(const ModelSet& set) const;
  // The set may be installed now: not refused by the hub in this launch, reachable, and not a
  // set that already failed to load after an install of its own in this launch.
  bool mayInstall(const ModelSet& set, const Choice& choice) const;
  QCoro::Task<platform::Result<void, std::string>> installJob(SpeechJob job);
  QCoro::Task<platform::Result<void, std::string>> installChain(SpeechJob job);
  void askHubAboutBestSets(SpeechJob job);
  // With a set serving the job, starts the install of a better one of its chain behind it
  // (unless the job's install runs); false when no set serves.
  bool upgradeBehind(SpeechJob job);
  // Installs the chain's sets better than the one serving, one after the other, behind the jobs.
  QCoro::Task<void> upgrade(SpeechJob job, std::string serving);
  void heardUnusable(const std::string& folder);

  std::shared_ptr<Plan> plan_;
  std::shared_ptr<platform::speech::AssetInventory> inventory_;
  ModelSetInstalls& installs_;
  platform::DefaultsStore& defaults_;
  platform::ThreadPool& pool_;
  // Sets installed anew after they failed to load, in this launch.
  std::set<std::string> reinstalled_;
  std::map<SpeechJob, Job> jobs_;
  // Sets whose folder is checked without the user's asking: their progress and a failure are
  // not shown, as nothing was installed.
  std::set<std::string> adopting_;
  bool progressPending_ = false;
  platform::log::Logger log_{"SpeechModels"};
};

}  // namespace ostrel
