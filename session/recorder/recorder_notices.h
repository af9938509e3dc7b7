#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/shared/session_notice.h"

namespace ostrel {

class BackendSession;

// The recorder's notices as the notice stacks show them: the text of each condition, written by
// the part that detects it, the ordered list with the last error and the sign-in notice, their
// dismissal and their buttons. Main thread.
//
// The list is observed: `changed` is sent on every real change of a text (the last error and
// the sign-in state have signals of their own on the recorder and the session).
class RecorderNotices : public QObject {
  Q_OBJECT

 public:
  // What the notices read of the recorder and what their buttons do there.
  struct Recorder {
    // Whether a recording is running (not idle, not finalizing).
    std::function<bool()> isRecording;
    std::function<const std::optional<std::string>&()> lastError;
    std::function<void()> clearLastError;
    // Stops the recording by hand in a task of its own.
    std::function<void()> stop;
    std::function<void()> keepRecordingAfterLeave;
    std::function<void(bool join)> chooseContinuation;
  };

  RecorderNotices(BackendSession& backendSession, Recorder recorder, QObject* parent = nullptr);
  ~RecorderNotices() override;

  const std::optional<std::string>& micSuspendedNotice() const { return sources_.micSuspendedNotice; }
  void setMicSuspendedNotice(std::optional<std::string> value);
  const std::optional<std::string>& systemAudioNotice() const { return sources_.systemAudioNotice; }
  void setSystemAudioNotice(std::optional<std::string> value);
  const std::optional<std::string>& autoStopNotice() const { return sources_.autoStopNotice; }
  void setAutoStopNotice(std::optional<std::string> value);
  const std::optional<std::string>& continuationNotice() const { return sources_.continuationNotice; }
  void setContinuationNotice(std::optional<std::string> value);
  const std::optional<std::string>& diskSpaceNotice() const { return sources_.diskSpaceNotice; }
  void setDiskSpaceNotice(std::optional<std::string> value);
  const std::optional<std::string>& stopNotice() const { return sources_.stopNotice; }
  void setStopNotice(std::optional<std::string> value);
  const std::optional<std::string>& meetingDetectionNotice() const { return sources_.meetingDetectionNotice; }
  void setMeetingDetectionNotice(std::optional<std::string> value);
  const std::optional<std::string>& storeRecoveryNotice() const { return sources_.storeRecoveryNotice; }
  void setStoreRecoveryNotice(std::optional<std::string> value);

  // The ordered notices of every source.
  std::vector<Notice> list() const;
  // Clears the source of a dismissible kind; the other kinds are ignored.
  void dismiss(Notice::Kind kind);
  // A notice's button, for the notice of `kind`; returns at once.
  void perform(const Notice::Action& action, Notice::Kind kind);
  // Starts the browser sign-in in a task of its own; a failed sign-in leaves the status as it is.
  void startSignInTask();
  // Opens a recording or the settings for the notices' buttons; none opens nothing.
  std::function<void(const Notice::Action&)> navigationHandler;

 Q_SIGNALS:
  void changed();

 private:
  void assign(std::optional<std::string> NoticeSources::*source, std::optional<std::string> value);

  BackendSession& backendSession_;
  Recorder recorder_;
  // The last error is the recorder's; its field here stays empty.
  NoticeSources sources_;
};

}  // namespace ostrel
