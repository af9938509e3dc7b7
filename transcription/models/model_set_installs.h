#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/completion.h"
#include "platform/core/result.h"
#include "platform/log/logger.h"
#include "platform/speech/asset_inventory.h"
#include "transcription/model_manifests.h"
#include "transcription/models/hub_api.h"
#include "transcription/models/model_catalogue.h"
#include "transcription/models/model_file_fetcher.h"
#include "transcription/models/model_set_installer.h"
#include "transcription/models/model_set_name.h"
#include "transcription/models/model_preparation.h"

namespace platform {
class Clock;
class ThreadPool;
}
namespace platform::web {
class UrlSession;
}

namespace ostrel {

// Where each set's files come from and what its folder holds once installed, fixed at launch,
// so that the speech package's threads may read it whatever becomes of the installs.
struct ModelSetSources {
  // A packager's (or a test's) manifest for a set's folder replaces where its files come from.
  ModelManifests overrides;
  // The hub the catalogue's sets come from: HF_ENDPOINT, or a mirror.
  std::string hub;

  // Its files come from the catalogue's own sources, not a packager's manifest.
  bool fromCatalogue(const ModelSet& set) const;
  bool fromArchive(const ModelSet& set) const;
  // Where the files are fetched from, when it is known before the install.
  std::optional<platform::speech::ModelSetManifest> pinned(const ModelSet& set) const;
  // The files the set's folder holds once installed; none for a set pinned only by name.
  std::optional<platform::speech::ModelSetManifest> held(const ModelSet& set) const;
  // The set as the speech analyzer checks its folder.
  platform::speech::ModelSetCandidate candidateOf(const ModelSet& set) const;
};

// The catalogue's model sets on this computer, one folder each under BASE/models: which are
// installed, and their installs, the one path every set takes (recognisers, the voice-activity
// model, the speaker labels' models). A set comes from a folder of the user's, else a
// packager's manifest, else the catalogue's pins (or, for a set pinned only by name, the hub's
// API, or offline the hub's cache), each file checked once by size and SHA-256; what the hub
// refused is remembered across launches, to be shown, and asked again once in each launch.
// Main thread.
class ModelSetInstalls : public QObject {
  Q_OBJECT

 public:
  struct Dependencies {
    const ModelCatalogue& catalogue;
    // A packager's (or a test's) manifest for a set's folder replaces where its files come from.
    ModelManifests overrides;
    std::filesystem::path modelsDirectory;
    ModelFileFetcher& fetcher;
    platform::web::UrlSession& session;
    platform::Clock& clock;
    // Where a folder's files are copied and an archive's members taken out.
    platform::ThreadPool& pool;
    // By family; a family without one needs none.
    std::map<std::string, ModelPreparation> preparations;
  };
  // An install under way.
  struct Progress {
    // What it does now: naming its files and making room before any byte comes, reading files
    // to check them (from the hub's cache, a folder of the user's, or once downloaded), or
    // downloading.
    enum class Step { starting, checking, downloading };
    std::int64_t done = 0;
    std::int64_t total = 0;
    // While the family's preparation runs, its fraction done.
    std::optional<double> preparing;
    Step step = Step::starting;
    bool operator==(const Progress&) const = default;
  };

  explicit ModelSetInstalls(Dependencies dependencies, QObject* parent = nullptr);
  ~ModelSetInstalls() override;

  const ModelCatalogue& catalogue() const { return catalogue_; }
  const ModelManifests& overrides() const { return sources_->overrides; }
  const std::shared_ptr<const ModelSetSources>& sources() const { return sources_; }
  ModelFileFetcher& fetcher() const { return fetcher_; }
  const std::filesystem::path& modelsDirectory() const { return modelsDirectory_; }

  // The set as the screens name it.
  ModelSetName nameOf(const ModelSet& set) const;
  // The set as the speech analyzer checks its folder.
  platform::speech::ModelSetCandidate candidateOf(const ModelSet& set) const { return sources_->candidateOf(set); }
  bool isInstalled(const ModelSet& set) const;
  // The bytes an install fetches, when known before it starts.
  std::optional<std::int64_t> downloadBytes(const ModelSet& set) const;
  // Why the set cannot come from its sources now, in Japanese: offline, and the hub's cache does
  // not hold it. None when it can (a folder of the user's is not asked about here).
  std::optional<std::string> unreachable(const ModelSet& set) const;
  std::optional<Progress> progress(const std::string& id) const;
  // The last install's failure, in Japanese.
  std::optional<std::string> failure(const std::string& id) const;
  // The last install found too little room beside the recordings' reserve.
  bool lacksRoom(const std::string& id) const;
  // The hub's refusal of the set, in Japanese, remembered from this launch or an earlier one;
  // `askedNow` tells whether this launch has asked the hub already with the token, hub and
  // manifest it has now.
  std::optional<std::string> refusal(const std::string& id, bool* askedNow = nullptr) const;
  // The next install of the set asks the hub again, though it refused in this launch.
  void askAgain(const std::string& id);
  // For a set pinned by name only, asks the hub's API what its install would ask first, once
  // in a launch and fetching nothing, so that a refusal is known before a job needs the set.
  QCoro::Task<void> askHubAbout(const ModelSet& set);

  // Installs the set anew from `folder` (a copy of its files, a snapshot folder of the hub's
  // cache, or for a gated set the files the user converted), else from its sources. A caller
  // that finds its install running waits for it.
  QCoro::Task<platform::Result<void, ModelInstallError>> install(const ModelSet& set, std::filesystem::path folder);

 Q_SIGNALS:
  void changed();
  // A running install's bytes or preparation moved on: one of its progress, many a second.
  void progressed(const std::string& id);
  // A set's folder (by its name under the models folder) was installed anew, before its
  // install's waiters hear of it.
  void folderInstalled(const std::string& folder);

 private:
  // The one record of a set's install while it runs.
  struct Run {
    Progress progress;
    platform::Completion done;
    platform::Result<void, ModelInstallError> outcome;
  };
  struct Refusal {
    int status = 0;
    // What this launch asked the hub with (see askedWith): a refusal of another token, hub or
    // manifest is no answer to what would be asked now.
    std::string askedWith;
    bool askedNow = false;
  };
  struct Failure {
    std::string text;
    bool room = false;
  };

  bool inCache(const ModelSet& set) const;
  // A digest of the hub, the token and the set's manifest as an install would ask them now.
  std::string askedWith(const ModelSet& set) const;
  QCoro::Task<platform::Result<platform::speech::ModelSetManifest, ModelInstallError>> sourceOf(
      const ModelSet& set, const std::filesystem::path& folder);
  void remember(const std::string& id, const platform::Result<void, ModelInstallError>& outcome);
  void keepRefusals() const;
  std::filesystem::path refusalsFile() const;

  const ModelCatalogue& catalogue_;
  std::shared_ptr<const ModelSetSources> sources_;
  std::filesystem::path modelsDirectory_;
  ModelFileFetcher& fetcher_;
  platform::Clock& clock_;
  platform::ThreadPool& pool_;
  HubApi api_;
  ModelSetInstaller installer_;
  std::map<std::string, ModelPreparation> preparations_;
  std::map<std::string, std::shared_ptr<Run>> runs_;
  std::map<std::string, Failure> failures_;
  std::map<std::string, Refusal> refusals_;
  // Sets whose hub was asked about in this launch without an install.
  std::set<std::string> askedAbout_;
  // Ends the preparations of the installs under way when the installs go.
  platform::CancellationSource stop_;
  platform::log::Logger log_{"ModelSetInstalls"};
};

}  // namespace ostrel
