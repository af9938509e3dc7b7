/*
 * Holds the band's view state as read-only Qt properties: each flag has its own notify signal,
 * while the five sizes share bandLayoutChanged because they all come from one BandLayout. The
 * assign helper pairs a member write with its signal and stays silent when nothing changed. The
 * recorder, defaults, screens, pointer and clock are kept as references, so they must outlive the
 * controller; the panel is held weakly and may go away first. Delayed work is kept as optional
 * task handles beside the flags.
 */
#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"
#include "ui/hud_panel_host.h"
#include "ui/hud_recorder.h"
#include "ui/notch_geometry.h"

namespace platform {
// A forward declaration is enough here because the header only names a reference to the store;
// code that calls it needs the full type.
class DefaultsStore;
}

namespace ostrel {

// The recording HUD around a screen's camera notch: shown while recording on a notched
// screen with "showRecordingHUD" on; a compact band that opens on a click, by itself for a
// moment (a peek) when the recorder has something new, and while a meet-leave countdown
// runs; its stop control stays disabled for 0.4 s after each opening.
class NotchOverlayController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasNotch READ hasNotch NOTIFY hasNotchChanged)
  Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
  Q_PROPERTY(bool bandHovered READ bandHovered NOTIFY bandHoveredChanged)
  Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY stopEnabledChanged)
  Q_PROPERTY(bool showsStopButton READ showsStopButton NOTIFY showsStopButtonChanged)
  Q_PROPERTY(double collapsedWidth READ collapsedWidth NOTIFY bandLayoutChanged)
  Q_PROPERTY(double expandedWidth READ expandedWidth NOTIFY bandLayoutChanged)
  Q_PROPERTY(double gap READ gap NOTIFY bandLayoutChanged)
  Q_PROPERTY(double barHeight READ barHeight NOTIFY bandLayoutChanged)
  Q_PROPERTY(double expandedHeight READ expandedHeight NOTIFY bandLayoutChanged)

 public:
  // A parent given here deletes the controller with its other children, so the five dependencies
  // must also outlive that deletion.
  NotchOverlayController(HudRecorder& recorder, platform::DefaultsStore& defaults, ScreenProvider& screens,
                         PointerSource& pointer, platform::Clock& clock, QObject* parent = nullptr);
  ~NotchOverlayController() override;

  // The panel comes in here and not through the constructor, so the controller can be built before
  // a panel exists.
  void start(HudPanelHost* panel);

  bool hasNotch() const { return hasNotch_; }
  bool expanded() const { return expanded_; }
  bool bandHovered() const { return bandHovered_; }
  bool stopEnabled() const { return stopEnabled_; }
  bool showsStopButton() const { return showsStopButton_; }
  const BandLayout& bandLayout() const { return bandLayout_; }
  double collapsedWidth() const { return bandLayout_.collapsedWidth; }
  double expandedWidth() const { return bandLayout_.expandedWidth; }
  double gap() const { return bandLayout_.gap; }
  double barHeight() const { return bandLayout_.barHeight; }
  double expandedHeight() const { return bandLayout_.expandedHeight; }
  // The getters from here to geometry() have no property and no notify signal, so QML can't bind
  // to them and C++ callers have to read them afresh.
  bool peeking() const { return peeking_; }
  bool peekIsForSplit() const { return peekIsForSplit_; }
  bool peekIsForMeetMute() const { return peekIsForMeetMute_; }
  bool clickExpanded() const { return clickExpanded_; }
  bool monitorsInstalled() const { return monitorsInstalled_; }
  // The reference is to the live member, so its content can change after the call; test for a
  // value before dereferencing it.
  const std::optional<NotchGeometry>& geometry() const { return geometry_; }

  void update();
  void applyLayout();
  void recorderStateChanged();
  void screenParametersChanged();
  void handleMouseMoved();
  void handleMouseDown();

  // A click on the band (outside false) or a mouse-down outside the open HUD.
  Q_INVOKABLE void handleClick(bool outside);
  // A menu opened from the HUD began or ended tracking.
  Q_INVOKABLE void menuDidBeginTracking();
  Q_INVOKABLE void menuDidEndTracking();

 Q_SIGNALS:
  void hasNotchChanged();
  void expandedChanged();
  void bandHoveredChanged();
  void stopEnabledChanged();
  void showsStopButtonChanged();
  void bandLayoutChanged();

 private:
  // T is deduced from both member and value, so the two must have exactly the same type: an int
  // passed for a double member doesn't compile.
  template <typename T>
  void assign(T& member, T value, void (NotchOverlayController::*signal)()) {
    if (member == value) return;
    // The write comes before the signal so that a directly connected slot that calls the getter
    // reads the new value.
    member = value;
    (this->*signal)();
  }
  bool countdownRuns() const;
  bool panelShown() const;
  bool pointerInside(const ScreenRect& rect) const;
  bool peekAllowed() const;
  void resetExpansion();
  void refreshPanelFrame();
  void updateHitTestPath();
  void enableStopAfterDelay();
  void scheduleLeaveCheck();
  void scheduleCollapse();
  // The duration is a double in seconds whereas expandedAt_ holds Nanos, so the two need
  // converting before they are combined.
  void peek(bool split, bool meetMute, double seconds);
  void endPeek();
  void peekForLinkage();
  void peekForNewSuggestion();
  void endSplitPeekIfCleared();
  void peekForMeetMutePrompt();
  void installMouseMonitors();
  void removeMouseMonitors();
  void trackRecorder();
  void recompute(const ScreenInfo& screen);

  HudRecorder& recorder_;
  platform::DefaultsStore& defaults_;
  ScreenProvider& screens_;
  PointerSource& pointer_;
  platform::Clock& clock_;
  // Turns null by itself when the panel is destroyed, so it has to be tested before each use.
  QPointer<HudPanelHost> panel_;

  bool hasNotch_ = false;
  bool expanded_ = false;
  bool bandHovered_ = false;
  bool stopEnabled_ = true;
  bool showsStopButton_ = false;
  // Value-initialised so that the size getters return defined numbers before a layout has been
  // computed.
  BandLayout bandLayout_{};
  bool started_ = false;
  bool peeking_ = false;
  std::optional<platform::TaskHandle> peekTask_;
  bool peekIsForSplit_ = false;
  bool peekIsForMeetMute_ = false;
  std::int64_t seenMeetMuteToken_ = 0;
  std::int64_t seenPeekToken_ = 0;
  std::int64_t seenSplitToken_ = 0;
  bool menuTracking_ = false;
  bool clickExpanded_ = false;
  bool hadCountdown_ = false;
  // Empty is distinct from a clock reading of 0, so a clock that starts at 0 isn't mistaken for
  // having no time recorded.
  std::optional<platform::Nanos> expandedAt_;
  std::optional<platform::TaskHandle> leaveTask_;
  std::optional<platform::TaskHandle> stopEnableTask_;
  std::optional<NotchGeometry> geometry_;
  std::optional<platform::TaskHandle> collapseTask_;
  bool trackQueued_ = false;
  bool monitorsInstalled_ = false;
  // Destroying a Connection doesn't disconnect it, so clearing this vector without disconnecting
  // each entry would leave the slots attached.
  std::vector<QMetaObject::Connection> monitorConnections_;
};

}  // namespace ostrel
