#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/recorder_shell_view.h"
#include "session/shared/session_notice.h"
#include "ui/menu_panel_model.h"

namespace platform {
class Clock;
class DefaultsStore;
}  // namespace platform
namespace platform::ui {
class ActivationPolicy;
class StatusItemHost;
class WindowRegistry;
}  // namespace platform::ui

namespace ostrel {

class ActivityLogController;
class AppDelegate;
class AppSettingsEnvironment;
class AppState;
class BackendSession;
class DockPolicyController;
class GlobalHotkeyController;
class LiveScreenModels;
class MenuBarBalloonController;
class MenuPanelWindow;
class NextEventStore;
class QuitController;
class RecorderControl;
class RecorderPublishing;
class RecordingHudShell;
class RecordingIndex;
class StatusLabel;
class UpdaterController;

// What the shell shows, follows and drives, handed over by the composition root; each object
// outlives the shell.
struct AppShellDependencies {
  // The root views of the windows; a scene without one opens nothing.
  struct WindowFactories {
    // The main window (library, settings, work log), 1040 × 560.
    std::function<QWindow*()> main;
    std::function<QWindow*()> terms;
    std::function<QWindow*()> screenRecording;
    std::function<QWindow*()> setup;
  };

  RecorderShellView recorder;
  // Empty once the recorder has gone.
  QPointer<RecorderControl> recorderControl;
  QPointer<RecorderPublishing> publishing;
  // The library's rows, counterparties and previous-recording links.
  const RecordingIndex& index;
  BackendSession& session;
  UpdaterController& updater;
  ActivityLogController& activityLog;
  NextEventStore& nextEvents;
  QuitController& quit;
  AppDelegate& delegate;
  AppState& appState;
  RecordingHudShell& hud;
  GlobalHotkeyController& hotkey;
  AppSettingsEnvironment& settings;
  platform::DefaultsStore& defaults;
  platform::Clock& clock;
  // Made on first use.
  std::function<MenuBarBalloonController&()> balloon;
  // The panel's recording card; `dismiss` closes the panel. None once the recorder has gone.
  std::function<LiveScreenModels*(std::function<void()> dismiss)> panelCard;
  // Hands the URL to the user's browser; false when it could not.
  std::function<bool(const std::string&)> openURL;
  // Installs how the program opens a window by identifier; an empty opener takes it back.
  std::function<void(std::function<void(const std::string&)>)> setWindowOpener;
  WindowFactories windows;
};

// What the user sees of the program: the tray icon with its live label, the menu-bar
// panel hanging from it, the windows opened by identifier, and the dock policy that
// follows them. Built once the composition stands; main thread.
class AppShell : public QObject {
  Q_OBJECT

 public:
  using WindowFactories = AppShellDependencies::WindowFactories;

  static constexpr const char* kSetupCompletedVersionKey = "setupCompletedVersion";

  // The tray icon with the idle image, shown: the program's start shows it before it builds
  // the composition, so that the desktop's tray is asked for its place at once rather than
  // after everything the icon does not need. The shell takes it over.
  static std::unique_ptr<platform::ui::StatusItemHost> showStatusItem();

  // `statusItem` is the icon shown at the start, else the shell makes its own.
  AppShell(AppShellDependencies app, platform::ui::ActivationPolicy& activation,
           std::unique_ptr<platform::ui::StatusItemHost> statusItem = nullptr, QObject* parent = nullptr);
  ~AppShell() override;

  // Shows the tray icon, applies the dock policy and the hot-key preference, and opens the
  // setup window while the setup has not been completed.
  void finishLaunching();

  platform::ui::StatusItemHost& statusItem() const { return *statusItem_; }
  platform::ui::WindowRegistry& windows() const { return *windows_; }
  StatusLabel& label() const { return *label_; }
  MenuPanelViewModel& panelModel() const { return *panelModel_; }
  // Made on the first presentation: loading the panel's QML is the costliest part of a
  // launch that needs no panel yet.
  MenuPanelWindow& panel();
  DockPolicyController& dockPolicy() const { return *dockPolicy_; }

  // Opens the panel from code; a shown panel stays open.
  void openMenuBarPanel();
  // A notice's button: dismissal, sign-in, stop, or a navigation.
  void performNoticeAction(Notice::Kind kind, const Notice::Action& action);
  // Adds the next event's attendees to the recorder's pending terms, trimmed and without
  // blanks or repeats.
  void addNextRecordingTerms(const QStringList& attendees);

 private:
  void registerScenes(WindowFactories windows);
  void refreshLabel();
  void refreshPanel();
  // The library's newest recording with the work that runs on it.
  std::optional<MenuPanel::NewestRecording> newestRecording() const;
  void presentPanel(bool presented);
  void openScreenRecordingGuidance(long long token);
  void openMainWindow();

  AppShellDependencies app_;
  platform::ui::ActivationPolicy& activation_;
  // The policy outlives the windows that report to it.
  std::unique_ptr<DockPolicyController> dockPolicy_;
  std::unique_ptr<platform::ui::WindowRegistry> windows_;
  std::unique_ptr<StatusLabel> label_;
  std::unique_ptr<platform::ui::StatusItemHost> statusItem_;
  std::unique_ptr<MenuPanelViewModel> panelModel_;
  std::unique_ptr<MenuPanelWindow> panel_;
};

}  // namespace ostrel
