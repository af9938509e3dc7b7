#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "platform/clock/clock.h"
#include "ui/hud_panel_host.h"
#include "ui/screen_geometry.h"

class QQuickView;
class QWindow;

namespace ostrel {

class CounterpartyChipModel;
class DetailViewModel;
class FloatingRecordingIndicatorController;
class HudViewModel;
class LibraryListViewModel;
class LiveScreenModels;
class MainWindowModel;
class NotchOverlayController;
class SettingsViewModel;
class SetupStepsModel;
class SetupWindowModel;
class WorklogModeViewModel;

// A frameless, always-on-top, non-focusing Qt Quick window on every desktop, dragged by its
// background with the window manager's move and taking clicks only inside its input shape.
// Qt Quick stays inside the .cpp.
class FloatingPanel : public HudPanelHost {
  Q_OBJECT

 public:
  // `qml` is the resource path of the root item; `properties` are set on its context.
  FloatingPanel(const QString& qml, const std::vector<std::pair<QString, QObject*>>& properties,
                QObject* parent = nullptr);
  ~FloatingPanel() override;

  bool isVisible() const override;
  void orderFront() override;
  void orderOut() override;
  ScreenRect frame() const override;
  void setFrame(const ScreenRect& frame) override;
  void setInputShape(const std::vector<ScreenPoint>& polygon) override;

  // Called from QML.
  Q_INVOKABLE void click();
  Q_INVOKABLE void startMove();

  // Makes the panel's QML objects ahead of their first use, over several turns of the event
  // loop: the QML is compiled on the engine's loader thread and its objects are made in short
  // slices. The window, and with it the graphics driver, is made when the panel first shows:
  // a panel ordered front before then shows once its objects and the driver are ready, which
  // are set up off the main thread. Asking for its window meanwhile finishes it at once.
  void prepare();
  // Whether the panel's QML objects have been made, ahead or with its window.
  bool isPrepared() const;
  // Whether the window and its QML have been made.
  bool isLoaded() const;
  // The panel's window, made with its QML on first use.
  QWindow* window() const;
  // Renders the panel offscreen at its current size.
  QImage grab();
  // What loading the QML reported; loads it if it was not yet.
  QStringList errors() const;

 private:
  QQuickView& view() const;
  void makeContext() const;
  void bringToFront() const;
  void showWhenReady();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The floating indicator's panel with its view.
std::unique_ptr<FloatingPanel> makeFloatingIndicatorPanel(FloatingRecordingIndicatorController& controller,
                                                          HudViewModel& hud);
// The notch band's panel with its view.
std::unique_ptr<FloatingPanel> makeNotchPanel(NotchOverlayController& controller, HudViewModel& hud);

// The first-run balloon's panel; `fittingSize` is its content's natural size.
std::unique_ptr<FloatingPanel> makeBalloonPanel();
std::pair<double, double> fittingSize(FloatingPanel& panel);

// The screens as Qt sees them; real screens report no notch.
class QtScreenProvider : public ScreenProvider {
  Q_OBJECT

 public:
  explicit QtScreenProvider(QObject* parent = nullptr);
  std::vector<ScreenInfo> screens() const override;
  std::optional<ScreenInfo> mainScreen() const override;

 private:
  void watch(QObject* screen);
};

// The global pointer through the X server, polled every 33 ms while retained.
class X11PointerSource : public PointerSource {
  Q_OBJECT

 public:
  explicit X11PointerSource(platform::Clock& clock, QObject* parent = nullptr);
  ~X11PointerSource() override;
  std::optional<ScreenPoint> location() const override;
  void retain() override;
  void release() override;
  bool isPolling() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The main window: the recording list on the left, the detail area on the right, a toolbar
// with settings, import and record. Closing it hides it (the app stays in the tray).
class MainWindow : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 1040;
  static constexpr int kMinimumHeight = 560;

  // `live`, when given, fills the detail area while the live recording is selected.
  explicit MainWindow(MainWindowModel& model, LiveScreenModels* live = nullptr, QObject* parent = nullptr);
  ~MainWindow() override;

  // The window for the registry's "main" scene.
  QWindow* window() const;
  QImage grab();
  QStringList errors() const;
  // Puts the library list into the sidebar.
  void setLibraryList(LibraryListViewModel& list);
  // The detail area's screen while the window is in the work-log mode.
  void setWorklog(WorklogModeViewModel& worklog);
  // Shows the detail screen in the detail area while a stored recording is selected; the
  // window tells it which recording it shows and when it goes away.
  void setDetail(DetailViewModel& detail);
  // Makes the settings screen's model each time the window enters the settings mode; it is
  // dropped when the window leaves it, so every visit starts afresh.
  void setSettingsFactory(std::function<std::unique_ptr<SettingsViewModel>()> factory);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The counterparty chip in a window of its own, with its menu, picker and dialogs.
class CounterpartyChipWindow : public QObject {
  Q_OBJECT

 public:
  explicit CounterpartyChipWindow(CounterpartyChipModel& chip, QObject* parent = nullptr);
  ~CounterpartyChipWindow() override;

  QWindow* window() const;
  QImage grab();
  QStringList errors() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The first-run setup window, 640 × 520. Closing it hides it.
class SetupWindow : public QObject {
  Q_OBJECT

 public:
  explicit SetupWindow(SetupWindowModel& model, QObject* parent = nullptr);
  ~SetupWindow() override;

  // The window for the registry's "setup" scene.
  QWindow* window() const;
  QStringList errors() const;
  // The permission and sign-in steps' model.
  void setSteps(SetupStepsModel& steps);
  QImage grab();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
