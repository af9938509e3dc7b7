#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "library/model/recorder_phase.h"
#include "people/counterparty_backfill_policy.h"
#include "platform/core/result.h"

namespace ostrel {

// What the library list needs of the recorder, the main window's playback, the backend
// session and the counterparty backfill. The composition root hands over an adapter; the
// tests a fake.
class LibraryListEnvironment : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Recorder.
  virtual RecorderPhase phase() const = 0;
  virtual double elapsed() const = 0;
  // Bumped after every change of a cloud-drive state in a meta.json.
  virtual long long drivePublishVersion() const = 0;
  virtual void renameRecording(const std::string& id, const std::string& typed) = 0;
  // The identifier of the recording that remains, or the failure's own text.
  virtual QCoro::Task<platform::Result<std::string, std::string>> completeMergeCommit(std::string id) = 0;
  virtual void importAudioFiles(const std::vector<std::string>& paths) = 0;
  virtual void setLastError(const std::string& text) = 0;

  // The main window's playback of the loaded recording.
  virtual bool isPlaying() const = 0;
  virtual void play() = 0;
  virtual void pause() = 0;

  virtual bool isSignedIn() const = 0;

  // Counterparty backfill.
  virtual std::optional<CounterpartyBackfillProgress> backfillProgress() const = 0;
  virtual CounterpartyBackfillPhase backfillPhase() const = 0;
  virtual bool backfillWaitingForRecording() const = 0;

 Q_SIGNALS:
  void phaseChanged();
  void elapsedChanged();
  void drivePublishVersionChanged();
  void isPlayingChanged();
  void signedInChanged();
  void backfillChanged();
};

}  // namespace ostrel
