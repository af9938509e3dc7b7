#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "library/model/recorder_phase.h"
#include "library/model/stop_reason.h"

namespace ostrel {

// What the shell (quit path, hot key, tray label, panel) needs of the recorder. The
// composition root hands over an adapter that is a child of the recorder, so a weak
// reference to it empties when the recorder goes.
class RecorderControl : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual RecorderPhase phase() const = 0;
  virtual bool isStarting() const = 0;
  virtual std::optional<std::string> lastError() const = 0;
  // Asked right before a hot-key start.
  virtual bool screenRecordingGranted() = 0;
  virtual bool hasActionablePendingStartRequest() const = 0;
  // A start by the user: no calendar event, system audio at once, linking the event under
  // way.
  virtual QCoro::Task<void> startFromUser() = 0;
  virtual QCoro::Task<void> stop(StopReason reason) = 0;
  virtual bool hasPendingDraftPublishes() const = 0;
  // A continuation merge tail is running.
  virtual bool continuationMergeTailRunning() const = 0;
  // A stopped recording's finishing has yet to save its transcript.
  virtual bool savingTranscripts() const = 0;
  // The quit has begun: no pass over a stored recording begins and those under way end, their
  // recordings left to the next launch; the live text is saved all the same.
  virtual void leaveStoredPassesToNextLaunch() = 0;
  // The finishing saves the transcripts now from what has been decoded.
  virtual void cutFinishingShort() = 0;
  virtual QCoro::Task<void> resumeDraftBackendMutations() = 0;

 Q_SIGNALS:
  void phaseChanged();
  void isStartingChanged();
};

}  // namespace ostrel
