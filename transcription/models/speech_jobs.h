#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/result.h"
#include "platform/speech/asset_inventory.h"
#include "transcription/models/model_set_name.h"

namespace ostrel {

// One job of the speech models as the screens show it: the set it uses or will use, why, and
// the user's choice.
struct SpeechJobStatus {
  enum class Kind { installed, installing, notInstalled, unusable };
  Kind kind = Kind::notInstalled;
  // The set the job uses, or the one it installs next; none when no set can serve.
  std::optional<ModelSetName> set;
  // The installed set that serves the job until `set` is installed.
  std::optional<ModelSetName> serving;
  // While installing.
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = 0;
  // While the set's files are turned into what its engine loads, the fraction done.
  std::optional<double> preparing;
  // While installing, what it does: naming its files and making room, checking files it
  // reads (from the hub's cache, a folder, or once downloaded), or downloading.
  enum class Step { starting, checking, downloading };
  Step step = Step::starting;
  // What keeps the job from `set`, in Japanese; empty when nothing does.
  std::string why;
  // The reason is a failure rather than a step still to come.
  bool failed = false;
  // The sets before `set` and why each is not used, in Japanese, by their names.
  std::vector<std::pair<std::string, std::string>> passedOver;
  // The sets the user may choose, by id and name, and the choice (empty: the chain's own
  // order) with the folder to install it from.
  std::vector<std::pair<std::string, std::string>> options;
  std::string chosenSet;
  std::string chosenFolder;
  bool operator==(const SpeechJobStatus&) const = default;
};

// What the screens ask of the speech models: each job's status and reasons, and the user's
// choices. The catalogue and the installer stay behind it. Main thread.
class SpeechJobs : public QObject {
  Q_OBJECT

 public:
  using SpeechJob = platform::speech::SpeechJob;
  static constexpr std::array<SpeechJob, 4> kJobs{SpeechJob::japaneseLive, SpeechJob::japaneseStored,
                                                  SpeechJob::english, SpeechJob::voiceActivity};

  using QObject::QObject;

  virtual SpeechJobStatus status(SpeechJob job) const = 0;
  // Why the job cannot be served now nor by an install its next need starts, in Japanese;
  // empty otherwise.
  virtual std::string unavailableReason(SpeechJob job) const = 0;
  // The install's progress while it runs, in Japanese; empty otherwise.
  virtual std::string installNote(SpeechJob job) const = 0;
  // For a recording left without its transcript: the unavailable reason, else that the job's
  // set does not load and its next need installs it anew; empty when neither holds.
  virtual std::string transcriptionNote(SpeechJob job) const = 0;

  // A set the job offers (empty: the chain's own order); kept for the next launches.
  virtual void choose(SpeechJob job, std::string set) = 0;
  // A folder holding the files of the set the job's row shows, checked before it is kept: the
  // reason it is refused, in Japanese.
  virtual QCoro::Task<platform::Result<void, std::string>> chooseFolder(SpeechJob job, std::filesystem::path folder) = 0;
  // Installs the set the job's row shows.
  virtual void install(SpeechJob job) = 0;

  // A hub token is known: the environment's or the one kept in the keyring.
  virtual bool hubTokenKept() const = 0;
  virtual void useKeptHubToken(std::optional<std::string> token) = 0;

 Q_SIGNALS:
  void changed();
};

}  // namespace ostrel
