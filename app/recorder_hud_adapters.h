#pragma once

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "ui/hud_recorder.h"
#include "ui/main_window_model.h"

namespace ostrel {

class RecorderControl;
class RecorderViewModel;

// Runs `changed` in `context` whenever the recorder's notice list may have changed: its
// phase, any notice text, the last error or the backend sign-in.
void observeNotices(RecorderViewModel& recorder, QObject* context, const std::function<void()>& changed);

// The HUDs' view of the recorder.
class RecorderHudAdapter : public HudRecorder {
  Q_OBJECT

 public:
  // `control` makes the manual stop; both must outlive the adapter or be its parents.
  RecorderHudAdapter(RecorderViewModel& recorder, RecorderControl& control, QObject* parent = nullptr);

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
  QPointer<RecorderViewModel> recorder_;
  QPointer<RecorderControl> control_;
};

// The main window's view of the recorder; imports go to the closure the composition gives.
class RecorderMainWindowAdapter : public MainWindowRecorder {
  Q_OBJECT

 public:
  RecorderMainWindowAdapter(RecorderViewModel& recorder, RecorderControl& control, QObject* parent = nullptr);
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
  QPointer<RecorderViewModel> recorder_;
  QPointer<RecorderControl> control_;
  std::function<void(const std::vector<std::string>&)> import_;
};

}  // namespace ostrel
