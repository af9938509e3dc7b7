#pragma once

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "app/change_watch.h"
#include "ui/hud_recorder.h"
#include "ui/main_window_model.h"

namespace ostrel {

class MuteControl;
class RecorderControl;
class SpeakerChannel;

// The HUDs' view of the recorder: its mute and speaker channel, and the run's prompts and
// linkage as the composition root hands them over. The mute and the channel are held weakly:
// once they have gone the recorder reads as idle and its operations do nothing.
class RecorderHudAdapter : public HudRecorder {
  Q_OBJECT

 public:
  struct Recording {
    std::function<RecorderPhase()> phase;
    std::function<double()> elapsed;
    std::function<std::optional<int>()> meetLeaveCountdown;
    std::function<bool()> hasContinuationCandidate;
    std::function<ContinuationMode()> continuationMode;
    std::function<std::optional<SplitSuggestion>()> splitSuggestion;
    std::function<std::int64_t()> linkagePeekToken;
    std::function<std::optional<std::string>()> currentTitle;
    std::function<std::optional<LinkedEventSnapshot>()> activeLinkedEvent;
    std::function<std::vector<CalendarEvent>()> eventsOverlappingCurrentRecording;
    std::function<void()> keepRecordingAfterLeave;
    // Ends the recording and starts the next one in a task of its own.
    std::function<void()> acceptSplitSuggestion;
    std::function<void(const std::optional<CalendarEvent>&)> relinkCurrentRecording;
    ChangeWatch watchPhase;
    ChangeWatch watchElapsed;
    // Countdown, continuation and split suggestion.
    ChangeWatch watchPrompts;
    // Linkage peek token, title, linked event.
    ChangeWatch watchLinkage;
  };

  // `control` makes the manual stop; it, the mute and the channel must outlive the adapter or
  // be its parents.
  RecorderHudAdapter(Recording recording, MuteControl& mute, SpeakerChannel& speaker, RecorderControl& control,
                     QObject* parent = nullptr);

  RecorderPhase phase() const override;
  double elapsed() const override;
  MuteState micMute() const override;
  MuteState speakerMute() const override;
  bool canToggleMicMute() const override;
  bool canToggleSpeakerMute() const override;
  std::optional<int> meetLeaveCountdown() const override;
  bool hasContinuationCandidate() const override;
  ContinuationMode continuationMode() const override;
  std::optional<SplitSuggestion> splitSuggestion() const override;
  std::optional<MeetMutePrompt> meetMutePrompt() const override;
  std::int64_t linkagePeekToken() const override;
  std::optional<std::string> currentTitle() const override;
  std::optional<LinkedEventSnapshot> activeLinkedEvent() const override;
  std::vector<CalendarEvent> eventsOverlappingCurrentRecording() const override;

  void toggleMicMute() override;
  void toggleSpeakerMute() override;
  void stopFromUser() override;
  void keepRecordingAfterLeave() override;
  void acceptSplitSuggestion() override;
  void chooseMeetMuteSync(bool stop) override;
  void relinkCurrentRecording(const std::optional<CalendarEvent>& event) override;

 private:
  Recording recording_;
  QPointer<MuteControl> mute_;
  QPointer<SpeakerChannel> speaker_;
  QPointer<RecorderControl> control_;
};

// The main window's view of the recorder; imports go to the closure the composition gives.
class RecorderMainWindowAdapter : public MainWindowRecorder {
  Q_OBJECT

 public:
  struct Recording {
    std::function<RecorderPhase()> phase;
    std::function<bool()> isStarting;
    std::function<std::optional<std::string>()> lastFinishedRecordingID;
    std::function<void(const std::string&)> setLastError;
    std::function<std::vector<Notice>()> notices;
    std::function<void(const Notice::Action&, Notice::Kind)> performNoticeAction;
    ChangeWatch watchPhase;
    ChangeWatch watchIsStarting;
    ChangeWatch watchLastFinishedRecording;
    ChangeWatch watchNotices;
  };

  RecorderMainWindowAdapter(Recording recording, RecorderControl& control, QObject* parent = nullptr);
  void setImport(std::function<void(const std::vector<std::string>&)> import) { import_ = std::move(import); }

  RecorderPhase phase() const override;
  bool isStarting() const override;
  std::optional<std::string> lastFinishedRecordingID() const override;
  void startFromUser() override;
  void stopFromUser() override;
  void importAudioFiles(const std::vector<std::string>& paths) override;
  void setLastError(const std::string& text) override;
  std::vector<Notice> notices() const override;
  void performNoticeAction(const Notice::Action& action, Notice::Kind kind) override;

 private:
  Recording recording_;
  QPointer<RecorderControl> control_;
  std::function<void(const std::vector<std::string>&)> import_;
};

}  // namespace ostrel
