#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/speech/asset_inventory.h"
#include "transcription/models/speech_job_status.h"

namespace ostrel {

// What the screens ask of the speech models: each job's status and reasons, and the user's
// choices. The catalogue and the installer stay behind it. Main thread.
class SpeechJobs : public QObject {
  Q_OBJECT

 public:
  using SpeechJob = platform::speech::SpeechJob;
  // In the order the screens show them; the speaker labels' models install only when the user
  // asks, never for a recording's need.
  static constexpr std::array<SpeechJob, 5> kJobs{SpeechJob::japaneseLive, SpeechJob::japaneseStored, SpeechJob::english,
                                                  SpeechJob::voiceActivity, SpeechJob::speakerLabels};

  using QObject::QObject;

  // As last told by jobChanged.
  virtual const SpeechJobStatus& status(SpeechJob job) const = 0;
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
  // One job's status changed (an install's progress at most once a turn of the main loop).
  void jobChanged(platform::speech::SpeechJob job);
  // After the jobChanged of one event, or when the hub token changed.
  void changed();
};

}  // namespace ostrel
