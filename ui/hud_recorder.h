#pragma once

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/model/calendar_event.h"
#include "library/model/continuation_candidate.h"
#include "library/model/linked_event_snapshot.h"
#include "library/model/recorder_phase.h"
#include "library/model/split_suggestion.h"
#include "meetings/meet_codes.h"
#include "session/shared/mute_state.h"

namespace ostrel {

// What the recording HUDs (the floating indicator, the notch band and their controls) read
// of the recorder and ask of it. The composition root hands over an adapter over the
// recorder; tests drive a fake.
class HudRecorder : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual RecorderPhase phase() const = 0;
  virtual double elapsed() const = 0;
  virtual MuteState micMute() const = 0;
  virtual MuteState speakerMute() const = 0;
  // Recording with a microphone mute gate.
  virtual bool canToggleMicMute() const = 0;
  // Recording with a speaker channel and its mute gate.
  virtual bool canToggleSpeakerMute() const = 0;
  virtual std::optional<int> meetLeaveCountdown() const = 0;
  virtual bool hasContinuationCandidate() const = 0;
  virtual ContinuationMode continuationMode() const = 0;
  virtual std::optional<SplitSuggestion> splitSuggestion() const = 0;
  virtual std::optional<MeetMutePrompt> meetMutePrompt() const = 0;
  virtual std::int64_t linkagePeekToken() const = 0;
  virtual std::optional<std::string> currentTitle() const = 0;
  virtual std::optional<LinkedEventSnapshot> activeLinkedEvent() const = 0;
  // The day's events the recording in progress may be linked to, for the "変更" menu.
  virtual std::vector<CalendarEvent> eventsOverlappingCurrentRecording() const = 0;

  virtual void toggleMicMute() = 0;
  virtual void toggleSpeakerMute() = 0;
  // A manual stop by the user, without a meet-leave source.
  virtual void stopFromUser() = 0;
  virtual void keepRecordingAfterLeave() = 0;
  virtual void acceptSplitSuggestion() = 0;
  virtual void chooseMeetMuteSync(bool stop) = 0;
  // Links the recording in progress to the event; none unlinks it.
  virtual void relinkCurrentRecording(const std::optional<CalendarEvent>& event) = 0;

  // The continuation verdict is still open: a candidate in the provisional mode.
  bool continuationPending() const {
    return continuationMode() == ContinuationMode::provisional && hasContinuationCandidate();
  }

 Q_SIGNALS:
  void phaseChanged();
  void elapsedChanged();
  void muteChanged();
  // Countdown, continuation, split suggestion, Meet-mute prompt.
  void promptsChanged();
  // Linkage peek token, title, linked event.
  void linkageChanged();
};

}  // namespace ostrel
