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

// The HUDs' view of the recorder. The operations that the recorder gains with the mute,
// split and meet-leave controls are handed over as closures until then; an operation
// without one does nothing.
class RecorderHudAdapter : public HudRecorder {
  Q_OBJECT

 public:
  struct Operations {
    std::function<void()> toggleMicMute;
    std::function<void()> toggleSpeakerMute;
    std::function<void()> keepRecordingAfterLeave;
    std::function<void()> acceptSplitSuggestion;
    std::function<void(bool stop)> chooseMeetMuteSync;
  };

  // `control` makes the manual stop; both must outlive the adapter or be its parents.
  RecorderHudAdapter(RecorderViewModel& recorder, RecorderControl& control, QObject* parent = nullptr);
  void setOperations(Operations operations) { operations_ = std::move(operations); }

  Phase phase() const override;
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

  void toggleMicMute() override;
  void toggleSpeakerMute() override;
  void stopFromUser() override;
  void keepRecordingAfterLeave() override;
  void acceptSplitSuggestion() override;
  void chooseMeetMuteSync(bool stop) override;

 private:
  QPointer<RecorderViewModel> recorder_;
  QPointer<RecorderControl> control_;
  Operations operations_;
};

// The main window's view of the recorder; imports go through a closure until the import
// of audio files lands.
class RecorderMainWindowAdapter : public MainWindowRecorder {
  Q_OBJECT

 public:
  RecorderMainWindowAdapter(RecorderViewModel& recorder, RecorderControl& control, QObject* parent = nullptr);
  void setImport(std::function<void(const std::vector<std::string>&)> import) { import_ = std::move(import); }

  Phase phase() const override;
  bool isStarting() const override;
  std::optional<std::string> lastFinishedRecordingID() const override;
  void startFromUser() override;
  void stopFromUser() override;
  void importAudioFiles(const std::vector<std::string>& paths) override;
  void setLastError(const std::string& text) override;

 private:
  QPointer<RecorderViewModel> recorder_;
  QPointer<RecorderControl> control_;
  std::function<void(const std::vector<std::string>&)> import_;
};

}  // namespace ostrel
