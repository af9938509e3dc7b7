#pragma once

#include <QObject>

#include <memory>

namespace platform {
class Clock;
class DefaultsStore;
}

namespace ostrel {

class AppState;
class FloatingPanel;
class FloatingRecordingIndicatorController;
class HudViewModel;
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
class RecorderHudAdapter;
class RecorderMainWindowAdapter;
class RecorderViewModel;
class X11PointerSource;

// The recording HUDs for the whole run: the notch overlay (built and started first; real
// screens have no notch, so it stays hidden) and the floating indicator that shows while it
// has no notch, on the desktop's screens and the X server's pointer.
class RecordingHudShell : public QObject {
  Q_OBJECT

 public:
  RecordingHudShell(RecorderViewModel& recorder, RecorderControl& control, platform::DefaultsStore& defaults,
                    platform::Clock& clock, QObject* parent = nullptr);
  ~RecordingHudShell() override;

  RecorderHudAdapter& recorder() const { return *adapter_; }
  NotchOverlayController& notchOverlay() const { return *notch_; }
  FloatingRecordingIndicatorController& indicator() const { return *indicator_; }
  // The desktop's screens and the global pointer, shared with the first-run balloon.
  ScreenProvider& screens() const;
  PointerSource& pointer() const;
  FloatingPanel& indicatorPanel() const { return *indicatorPanel_; }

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

// The main window's model and window; `window()` is what the "main" scene makes.
class MainWindowShell : public QObject {
  Q_OBJECT

 public:
  MainWindowShell(RecorderViewModel& recorder, RecorderControl& control, AppState& appState,
                  platform::DefaultsStore& defaults, QObject* parent = nullptr);
  ~MainWindowShell() override;

  MainWindowModel& model() const { return *model_; }
  RecorderMainWindowAdapter& recorder() const { return *adapter_; }
  MainWindow& window() const { return *window_; }

 private:
  std::unique_ptr<RecorderMainWindowAdapter> adapter_;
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
