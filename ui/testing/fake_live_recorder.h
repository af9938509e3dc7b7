/*
 * Lets a test play the recorder behind the live view. Getters answer from the fields and
 * operations go to a log, with stopping and the summary style also changing state. Nearly
 * everything is announced through one general changed signal, so a test can write several fields
 * and then call notify once.
 */
#pragma once

#include <string>
#include <vector>

#include "transcription/live/live_transcript.h"
#include "ui/live/live_recorder.h"

namespace ostrel::testing {

// A recorder whose every value the test sets; operations are recorded by name.
class FakeLiveRecorder : public LiveRecorder {
 public:
  RecorderPhase phase_ = RecorderPhase::idle;
  double elapsed_ = 0;
  bool hasSpeaker_ = true;
  std::optional<std::string> id_;
  std::optional<std::string> title_;
  std::optional<int> countdown_;
  float micLevel_ = 0;
  float speakerLevel_ = 0;
  MuteState mic_;
  MuteState speaker_;
  bool micGate_ = true;
  bool speakerGate_ = true;
  std::optional<LinkedEventSnapshot> linked_;
  std::vector<CalendarEvent> events_;
  SummaryStyle style_ = SummaryStyle::general;
  std::optional<platform::Date> candidateEndedAt_;
  ContinuationMode mode_ = ContinuationMode::off;
  int terms_ = 0;
  std::string notes_;
  std::vector<Notice> notices_;
  TranscriptionNote note_;
  std::optional<std::string> transcriptText_;
  // Mutable because live() is const yet hands out a reference that callers may modify.
  mutable LiveTranscript transcript_;
  std::vector<std::string> calls;

  RecorderPhase phase() const override { return phase_; }
  double elapsed() const override { return elapsed_; }
  bool hasSpeaker() const override { return hasSpeaker_; }
  std::optional<std::string> currentID() const override { return id_; }
  std::optional<std::string> currentTitle() const override { return title_; }
  std::optional<int> meetLeaveCountdown() const override { return countdown_; }
  LiveTranscript& live() const override { return transcript_; }
  float micLevel() const override { return micLevel_; }
  float speakerLevel() const override { return speakerLevel_; }
  MuteState micMute() const override { return mic_; }
  MuteState speakerMute() const override { return speaker_; }
  // Answers from the field alone, whatever the phase, while the speaker toggle below also depends
  // on phase and on having a speaker.
  bool hasMicMuteGate() const override { return micGate_; }
  bool canToggleSpeakerMute() const override { return phase_ == RecorderPhase::recording && hasSpeaker_ && speakerGate_; }
  std::optional<LinkedEventSnapshot> activeLinkedEvent() const override { return linked_; }
  std::vector<CalendarEvent> eventsOverlappingCurrentRecording() const override { return events_; }
  SummaryStyle currentSummaryStyle() const override { return style_; }
  std::optional<platform::Date> continuationCandidateEndedAt() const override { return candidateEndedAt_; }
  ContinuationMode continuationMode() const override { return mode_; }
  int contextTermCount() const override { return terms_; }
  std::string currentMeetingNotes() const override { return notes_; }
  std::vector<Notice> notices() const override { return notices_; }
  TranscriptionNote transcriptionNote() const override { return note_; }

  // A QCoro task starts running when called, and nothing here suspends. The log entry and the
  // phase change are therefore done by the time the call returns, even before the task is awaited.
  QCoro::Task<void> stopManually() override {
    calls.push_back("stop");
    setPhase(RecorderPhase::finalizing);
    co_return;
  }
  // Only logged: currentTitle keeps returning title_ until the test changes it.
  void renameCurrentRecording(const std::string& title) override { calls.push_back("rename:" + title); }
  void keepRecordingAfterLeave() override { calls.push_back("keepRecording"); }
  void toggleMicMute() override { calls.push_back("toggleMic"); }
  void toggleSpeakerMute() override { calls.push_back("toggleSpeaker"); }
  void setSummaryStyle(SummaryStyle style) override {
    calls.push_back("style:" + std::string(rawValue(style)));
    // Stored before the signal, so a listener that reads the style back gets the new one. Choosing
    // the current style again still logs and emits.
    style_ = style;
    Q_EMIT changed();
  }
  void chooseContinuation(bool join) override { calls.push_back(join ? "join" : "solo"); }
  void relinkCurrentRecording(const std::optional<CalendarEvent>& event) override {
    // A missing event is logged as "relink:none", which an event titled "none" would produce as
    // well.
    calls.push_back("relink:" + (event ? event->title : std::string("none")));
  }
  void updateMeetingNotes(const std::string& notes) override { calls.push_back("notes:" + notes); }
  std::optional<std::string> liveTranscriptText() const override { return transcriptText_; }
  void performNoticeAction(const Notice::Action& action, Notice::Kind kind) override {
    // Kept as pairs in a list of its own, so these do not show up in calls.
    noticeActions.push_back({action, kind});
  }
  std::vector<std::pair<Notice::Action, Notice::Kind>> noticeActions;

  void setPhase(RecorderPhase p) {
    // No signal for an unchanged phase: stopping while already finalizing adds a log entry and
    // nothing more.
    if (p == phase_) return;
    phase_ = p;
    Q_EMIT changed();
  }
  void setID(std::optional<std::string> id) {
    id_ = std::move(id);
    // The specific signal goes first and the general one follows, both after the new ID is stored.
    // Unlike setPhase, an unchanged ID is announced too.
    Q_EMIT currentIDChanged();
    Q_EMIT changed();
  }
  void notify() { Q_EMIT changed(); }
};

}  // namespace ostrel::testing
