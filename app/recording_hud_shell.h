#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "app/recorder_hud_adapters.h"
#include "app/recorder_live_adapter.h"

namespace platform {
class Clock;
class DefaultsStore;
}

namespace ostrel {

class AppState;
class FloatingPanel;
class FloatingRecordingIndicatorController;
class HudViewModel;
class LiveRecorder;
class LiveScreenModels;
class MainWindow;
class MainWindowModel;
class MenuBarBalloonController;
class OnboardingState;
class SetupWindow;
class SetupWindowModel;
class NotchOverlayController;
class PointerSource;
class ScreenProvider;
class QtScreenProvider;
class RecorderControl;
class X11PointerSource;

// The recording HUDs for the whole run: the notch overlay (built and started first; real
// screens have no notch, so it stays hidden) and the floating indicator that shows while it
// has no notch, on the desktop's screens and the X server's pointer.
class RecordingHudShell : public QObject {
  Q_OBJECT

 public:
  RecordingHudShell(RecorderHudAdapter::Recording recording, MuteControl& mute, SpeakerChannel& speaker,
                    RecorderControl& control, platform::DefaultsStore& defaults, platform::Clock& clock,
                    QObject* parent = nullptr);
  ~RecordingHudShell() override;

  RecorderHudAdapter& recorder() const { return *adapter_; }
  NotchOverlayController& notchOverlay() const { return *notch_; }
  FloatingRecordingIndicatorController& indicator() const { return *indicator_; }
  // The desktop's screens and the global pointer, shared with the first-run balloon.
  ScreenProvider& screens() const;
  PointerSource& pointer() const;
  FloatingPanel& indicatorPanel() const { return *indicatorPanel_; }
  HudViewModel& notchView() const { return *notchView_; }
  FloatingPanel& notchPanel() const { return *notchPanel_; }

 Q_SIGNALS:
  // A HUD's pending-continuation badge: the menu-bar panel holds the choice.
  void menuBarPanelRequested();

 private:
  std::unique_ptr<QtScreenProvider> screens_;
  std::unique_ptr<X11PointerSource> pointer_;
  std::unique_ptr<RecorderHudAdapter> adapter_;
  std::unique_ptr<NotchOverlayController> notch_;
  std::unique_ptr<HudViewModel> notchView_;
  std::unique_ptr<FloatingPanel> notchPanel_;
  std::unique_ptr<FloatingRecordingIndicatorController> indicator_;
  std::unique_ptr<HudViewModel> indicatorView_;
  std::unique_ptr<FloatingPanel> indicatorPanel_;
};

// The main window's model and window; `window()` is what the "main" scene makes. The live
// recording screen of its detail area runs over the recorder's live adapter.
class MainWindowShell : public QObject {
  Q_OBJECT

 public:
  // The live screen's models over the adapter, which outlives them.
  using LiveModelsFactory = std::function<std::unique_ptr<LiveScreenModels>(LiveRecorder&)>;

  // What the window's adapter and the live screen's take of the recorder.
  struct Recorder {
    RecorderMainWindowAdapter::Recording window;
    RecorderLiveAdapter::Recording live;
    RecorderLiveAdapter::Parts liveParts;
  };

  MainWindowShell(Recorder recorder, RecorderControl& control, AppState& appState, platform::DefaultsStore& defaults,
                  RecorderLiveAdapter::Operations liveOperations = {}, const LiveModelsFactory& makeLiveModels = {},
                  QObject* parent = nullptr);
  ~MainWindowShell() override;

  MainWindowModel& model() const { return *model_; }
  RecorderMainWindowAdapter& recorder() const { return *adapter_; }
  RecorderLiveAdapter& liveRecorder() const { return *liveAdapter_; }
  // None when no factory was given.
  LiveScreenModels* live() const { return live_.get(); }
  MainWindow& window() const { return *window_; }

 private:
  std::unique_ptr<RecorderMainWindowAdapter> adapter_;
  std::unique_ptr<RecorderLiveAdapter> liveAdapter_;
  std::unique_ptr<LiveScreenModels> live_;
  std::unique_ptr<MainWindowModel> model_;
  std::unique_ptr<MainWindow> window_;
};

// The first-run setup window over the onboarding state; its completion closes the window and
// shows the first-run balloon.
class SetupWindowShell : public QObject {
  Q_OBJECT

 public:
  SetupWindowShell(OnboardingState& onboarding, MenuBarBalloonController& balloon, QObject* parent = nullptr);
  ~SetupWindowShell() override;

  SetupWindowModel& model() const { return *model_; }
  SetupWindow& window() const { return *window_; }

 private:
  std::unique_ptr<SetupWindowModel> model_;
  std::unique_ptr<SetupWindow> window_;
};

}  // namespace ostrel
