#pragma once

#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/change_watch.h"
#include "ui/live/live_recorder.h"

namespace ostrel {

class MuteControl;
class RecorderControl;
class RecorderMeters;
class SpeakerChannel;

// The live screens' view of the recorder: its mute, speaker channel, meters and live
// transcript, and what the composition root hands over of the run, its linkage, its notes and
// its notices. The operations that the recorder gains with the rename, summary-style, export
// and relink-candidate work are handed over as closures until then; an operation without one
// does nothing.
class RecorderLiveAdapter : public LiveRecorder {
  Q_OBJECT

 public:
  struct Operations {
    std::function<void(const std::string&)> renameCurrentRecording;
    std::function<void(SummaryStyle)> setSummaryStyle;
    std::function<std::optional<std::string>()> liveTranscriptText;
    std::function<std::vector<CalendarEvent>()> eventsOverlappingCurrentRecording;
    // What the empty transcript area says of the speech models for a locale; none says nothing.
    std::function<TranscriptionNote(const std::string& locale)> transcriptionNote;
    // Has `changed` called, for as long as `context` lives, whenever that note may change.
    ChangeWatch watchTranscriptionNote;
  };

  // What the screens read and change of the recording in progress.
  struct Recording {
    std::function<RecorderPhase()> phase;
    std::function<double()> elapsed;
    std::function<std::optional<std::string>()> currentID;
    std::function<std::optional<std::string>()> currentTitle;
    std::function<std::optional<int>()> meetLeaveCountdown;
    std::function<std::optional<LinkedEventSnapshot>()> activeLinkedEvent;
    std::function<SummaryStyle()> currentSummaryStyle;
    std::function<std::optional<ContinuationCandidate>()> continuationCandidate;
    std::function<ContinuationMode()> continuationMode;
    std::function<std::size_t()> contextTermCount;
    std::function<std::string()> currentMeetingNotes;
    std::function<std::vector<Notice>()> notices;
    std::function<void()> keepRecordingAfterLeave;
    // The user's choice.
    std::function<void(bool join)> chooseContinuation;
    std::function<void(const std::optional<CalendarEvent>&)> relinkCurrentRecording;
    std::function<void(const std::string&)> updateMeetingNotes;
    std::function<void(const Notice::Action&, Notice::Kind)> performNoticeAction;
    // Everything the screens show but the ID, the mute, the channel and the meters.
    ChangeWatch watch;
    ChangeWatch watchNotices;
    ChangeWatch watchCurrentID;
  };

  struct Parts {
    MuteControl& mute;
    SpeakerChannel& speaker;
    RecorderMeters& meters;
    LiveTranscript& live;
  };

  // `control` makes the manual stop; it and the parts must outlive the adapter or be its parents.
  RecorderLiveAdapter(Recording recording, Parts parts, RecorderControl& control, QObject* parent = nullptr);
  void setOperations(Operations operations);

  RecorderPhase phase() const override;
  double elapsed() const override;
  bool hasSpeaker() const override;
  std::optional<std::string> currentID() const override;
  std::optional<std::string> currentTitle() const override;
  std::optional<int> meetLeaveCountdown() const override;
  LiveTranscript& live() const override;
  float micLevel() const override;
  float speakerLevel() const override;
  MuteState micMute() const override;
  MuteState speakerMute() const override;
  bool hasMicMuteGate() const override;
  bool canToggleSpeakerMute() const override;
  std::optional<LinkedEventSnapshot> activeLinkedEvent() const override;
  std::vector<CalendarEvent> eventsOverlappingCurrentRecording() const override;
  SummaryStyle currentSummaryStyle() const override;
  std::optional<platform::Date> continuationCandidateEndedAt() const override;
  ContinuationMode continuationMode() const override;
  int contextTermCount() const override;
  std::string currentMeetingNotes() const override;
  std::vector<Notice> notices() const override;
  TranscriptionNote transcriptionNote() const override;

  QCoro::Task<void> stopManually() override;
  void renameCurrentRecording(const std::string& title) override;
  void keepRecordingAfterLeave() override;
  void toggleMicMute() override;
  void toggleSpeakerMute() override;
  void setSummaryStyle(SummaryStyle style) override;
  void chooseContinuation(bool join) override;
  void relinkCurrentRecording(const std::optional<CalendarEvent>& event) override;
  void updateMeetingNotes(const std::string& notes) override;
  std::optional<std::string> liveTranscriptText() const override;
  void performNoticeAction(const Notice::Action& action, Notice::Kind kind) override;

 private:
  Recording recording_;
  Parts parts_;
  QPointer<RecorderControl> control_;
  Operations operations_;
};

}  // namespace ostrel
