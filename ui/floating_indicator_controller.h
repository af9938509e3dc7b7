#pragma once

#include <QObject>
#include <QPointer>

#include <optional>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"
#include "ui/hud_panel_host.h"
#include "ui/hud_recorder.h"
#include "ui/screen_geometry.h"

namespace platform {
class DefaultsStore;
}

namespace ostrel {

class NotchOverlayController;

// The six contents of the floating indicator; the panel always has the size of the one it
// shows.
enum class FloatingIndicatorLayout { pill, pillWithBadge, countdown, countdownWithContinuation, splitSuggestion, meetMutePrompt };

FloatingIndicatorLayout floatingIndicatorLayout(const HudRecorder& recorder, bool expanded);
struct PanelSize {
  double width = 0;
  double height = 0;
  bool operator==(const PanelSize&) const = default;
};
PanelSize floatingIndicatorPanelSize(const HudRecorder& recorder, bool expanded);

// The origin (x, y) moved into the first screen area (visible frame plus the panel strip
// above it) that the rectangle touches; none when it touches no screen.
std::optional<ScreenPoint> clampIndicatorOrigin(const std::vector<ScreenInfo>& screens, double x, double y, double width,
                                                double height);

// The recording indicator for screens without a notch: a small always-on-top pill at the top
// centre that widens on a click and grows into a card when the recorder asks something.
// Positions are the collapsed pill's top-left corner; the panel stays centred on the
// point (origin + (62, 16)) whatever its size.
class FloatingRecordingIndicatorController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
  Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY stopEnabledChanged)

 public:
  static constexpr const char* kOriginXKey = "floatingIndicatorOriginX";
  static constexpr const char* kOriginYKey = "floatingIndicatorOriginY";
  static constexpr const char* kShowHUDKey = "showRecordingHUD";

  FloatingRecordingIndicatorController(HudRecorder& recorder, const NotchOverlayController* notchOverlay,
                                       platform::DefaultsStore& defaults, ScreenProvider& screens, PointerSource& pointer,
                                       platform::Clock& clock, QObject* parent = nullptr);
  ~FloatingRecordingIndicatorController() override;

  // Once: takes the panel, observes screens, settings, moves and the recorder, then applies
  // the visibility rule.
  void start(HudPanelHost* panel);

  bool expanded() const { return expanded_; }
  bool stopEnabled() const { return stopEnabled_; }
  bool clickExpanded() const { return clickExpanded_; }
  bool monitorsInstalled() const { return monitorsInstalled_; }

  void update();
  void placePanel();
  PanelSize panelSize() const;
  ScreenPoint savedOrigin(const ScreenInfo& screen) const;
  void savePosition();
  void toggleClickExpansion(bool outsideClick);
  void syncExpansion();
  void handlePanelClick();
  void handleMouseMoved();
  void handleMouseDown();

 Q_SIGNALS:
  void expandedChanged();
  void stopEnabledChanged();

 private:
  void setExpanded(bool value);
  void setStopEnabled(bool value);
  void resetExpansionForShow();
  void startStopEnableDelay();
  void scheduleLeaveCheck();
  void scheduleRefresh();
  void installMouseMonitors();
  void removeMouseMonitors();
  bool countdownRuns() const;
  bool pointerInsidePanel() const;
  bool panelShown() const;

  HudRecorder& recorder_;
  QPointer<const NotchOverlayController> notchOverlay_;
  platform::DefaultsStore& defaults_;
  ScreenProvider& screens_;
  PointerSource& pointer_;
  platform::Clock& clock_;
  QPointer<HudPanelHost> panel_;
  bool started_ = false;
  bool expanded_ = false;
  bool stopEnabled_ = true;
  bool clickExpanded_ = false;
  bool hadCountdown_ = false;
  bool refreshQueued_ = false;
  bool monitorsInstalled_ = false;
  std::optional<platform::Nanos> expandedAt_;
  std::optional<platform::TaskHandle> leaveTask_;
  std::optional<platform::TaskHandle> stopEnableTask_;
  std::vector<QMetaObject::Connection> monitorConnections_;
};

}  // namespace ostrel
