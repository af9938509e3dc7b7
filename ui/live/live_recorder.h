#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "backend/summary_model.h"
#include "library/model/calendar_event.h"
#include "library/model/continuation_candidate.h"
#include "library/model/linked_event_snapshot.h"
#include "library/model/recorder_phase.h"
#include "platform/core/date.h"
#include "session/shared/mute_state.h"
#include "session/shared/session_notice.h"

namespace ostrel {

class LiveTranscript;

// What the live recording screen, the recording card and their controls read of the
// recorder and ask of it. The composition root hands over an adapter over the recorder;
// tests drive a fake.
class LiveRecorder : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual RecorderPhase phase() const = 0;
  virtual double elapsed() const = 0;
  virtual bool hasSpeaker() const = 0;
  virtual std::optional<std::string> currentID() const = 0;
  virtual std::optional<std::string> currentTitle() const = 0;
  virtual std::optional<int> meetLeaveCountdown() const = 0;
  // The one live transcript, the same object for the recorder's whole life.
  virtual LiveTranscript& live() const = 0;
  virtual float micLevel() const = 0;
  virtual float speakerLevel() const = 0;
  virtual MuteState micMute() const = 0;
  virtual MuteState speakerMute() const = 0;
  // The microphone can be gated (its mute gate exists).
  virtual bool hasMicMuteGate() const = 0;
  virtual bool canToggleSpeakerMute() const = 0;
  virtual std::optional<LinkedEventSnapshot> activeLinkedEvent() const = 0;
  // The attended, timed events of today, nearest to the recording start first, at most 8.
  virtual std::vector<CalendarEvent> eventsOverlappingCurrentRecording() const = 0;
  virtual SummaryStyle currentSummaryStyle() const = 0;
  // The end of the earlier recording that the current one may continue.
  virtual std::optional<platform::Date> continuationCandidateEndedAt() const = 0;
  virtual ContinuationMode continuationMode() const = 0;
  virtual int contextTermCount() const = 0;
  virtual std::string currentMeetingNotes() const = 0;
  // The ordered notices of every source.
  virtual std::vector<Notice> notices() const = 0;
  // What the empty transcript area says besides waiting: why transcription cannot run
  // (`blocked`), or how far the install of its models got. Empty when nothing is known.
  struct TranscriptionNote {
    std::string text;
    bool blocked = false;
    bool operator==(const TranscriptionNote&) const = default;
  };
  virtual TranscriptionNote transcriptionNote() const = 0;

  // The stop with the reason "manual" and no meet-leave source; ends when the stop has.
  virtual QCoro::Task<void> stopManually() = 0;
  virtual void renameCurrentRecording(const std::string& title) = 0;
  virtual void keepRecordingAfterLeave() = 0;
  virtual void toggleMicMute() = 0;
  virtual void toggleSpeakerMute() = 0;
  virtual void setSummaryStyle(SummaryStyle style) = 0;
  // Always the user's choice.
  virtual void chooseContinuation(bool join) = 0;
  virtual void relinkCurrentRecording(const std::optional<CalendarEvent>& event) = 0;
  virtual void updateMeetingNotes(const std::string& notes) = 0;
  // The transcript so far as Markdown; none unless recording with a known start.
  virtual std::optional<std::string> liveTranscriptText() const = 0;
  // A notice's button, for the notice of `kind`.
  virtual void performNoticeAction(const Notice::Action& action, Notice::Kind kind) = 0;

 Q_SIGNALS:
  // Any of the values above except the live transcript, which notifies by itself.
  void changed();
  // The current recording's identifier changed.
  void currentIDChanged();
};

}  // namespace ostrel
