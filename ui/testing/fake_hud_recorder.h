/*
 * Lets a test play the recorder behind the HUD. The getters return the fields, the operations
 * append to a call log, and the setters at the end change a field and emit the matching signal.
 * Writing a field directly emits nothing, which suits values set up before anything listens.
 */
#pragma once

#include <vector>

#include "ui/hud_recorder.h"

namespace ostrel::testing {

// A recorder whose every value the test sets; operations are recorded by name.
class FakeHudRecorder : public HudRecorder {
 public:
  RecorderPhase phase_ = RecorderPhase::idle;
  double elapsed_ = 0;
  MuteState mic_;
  MuteState speaker_;
  // Only one half of the answer: the toggle also needs the recording phase, so with the initial
  // idle phase it is refused even though this is true.
  bool canMic_ = true;
  bool canSpeaker_ = true;
  std::optional<int> countdown_;
  bool candidate_ = false;
  ContinuationMode mode_ = ContinuationMode::off;
  std::optional<SplitSuggestion> split_;
  std::optional<MeetMutePrompt> meetMute_;
  std::int64_t peekToken_ = 0;
  std::optional<std::string> title_;
  std::optional<LinkedEventSnapshot> linked_;
  std::vector<CalendarEvent> linkable_;
  std::vector<std::string> calls;

  RecorderPhase phase() const override { return phase_; }
  double elapsed() const override { return elapsed_; }
  MuteState micMute() const override { return mic_; }
  MuteState speakerMute() const override { return speaker_; }
  bool canToggleMicMute() const override { return phase_ == RecorderPhase::recording && canMic_; }
  bool canToggleSpeakerMute() const override { return phase_ == RecorderPhase::recording && canSpeaker_; }
  std::optional<int> meetLeaveCountdown() const override { return countdown_; }
  bool hasContinuationCandidate() const override { return candidate_; }
  ContinuationMode continuationMode() const override { return mode_; }
  std::optional<SplitSuggestion> splitSuggestion() const override { return split_; }
  std::optional<MeetMutePrompt> meetMutePrompt() const override { return meetMute_; }
  std::int64_t linkagePeekToken() const override { return peekToken_; }
  std::optional<std::string> currentTitle() const override { return title_; }
  std::optional<LinkedEventSnapshot> activeLinkedEvent() const override { return linked_; }
  std::vector<CalendarEvent> eventsOverlappingCurrentRecording() const override { return linkable_; }

  // Logs the request and leaves the mute state alone; a test that wants the result calls setMute.
  void toggleMicMute() override { calls.push_back("toggleMicMute"); }
  void toggleSpeakerMute() override { calls.push_back("toggleSpeakerMute"); }
  void stopFromUser() override {
    calls.push_back("stop");
    // The one operation here that also moves the state. A second stop is logged again but emits no
    // second phaseChanged.
    setPhase(RecorderPhase::finalizing);
  }
  void keepRecordingAfterLeave() override { calls.push_back("keepRecording"); }
  void acceptSplitSuggestion() override { calls.push_back("acceptSplit"); }
  void chooseMeetMuteSync(bool stop) override { calls.push_back(stop ? "meetMuteStop" : "meetMuteRecord"); }
  void relinkCurrentRecording(const std::optional<CalendarEvent>& event) override {
    // An event titled "x" is logged as "relink x", no event as "unlink". The linked event itself
    // does not change.
    calls.push_back(event ? "relink " + event->title : "unlink");
  }

  void setPhase(RecorderPhase p) {
    // Setting the current phase again is silent, unlike the prompt setters below, which emit each
    // time.
    if (p == phase_) return;
    phase_ = p;
    Q_EMIT phaseChanged();
  }
  void setCountdown(std::optional<int> c) {
    countdown_ = c;
    Q_EMIT promptsChanged();
  }
  void setSplit(std::optional<SplitSuggestion> s) {
    split_ = std::move(s);
    Q_EMIT promptsChanged();
  }
  void setMeetMute(std::optional<MeetMutePrompt> p) {
    meetMute_ = p;
    Q_EMIT promptsChanged();
  }
  // Both values are in place before the single signal, so a listener never sees a new candidate
  // with the old mode.
  void setContinuation(bool candidate, ContinuationMode mode) {
    candidate_ = candidate;
    mode_ = mode;
    Q_EMIT promptsChanged();
  }
  void bumpPeekToken() {
    // Counts up so that each call gives a value different from the one before.
    ++peekToken_;
    Q_EMIT linkageChanged();
  }
  void setMute(MuteState mic, MuteState speaker) {
    mic_ = mic;
    speaker_ = speaker;
    Q_EMIT muteChanged();
  }
};

}  // namespace ostrel::testing
