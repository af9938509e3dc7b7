/*
 * Drives a recording panel whose visibility, size and place follow the recorder, the stored
 * settings and the pointer. Changes in the recorder, screens and settings are queued and lead to
 * update, which shows or hides the panel. After a recorder change, syncExpansion derives expanded_
 * from a running countdown or an earlier click, and placePanel turns the result into a frame.
 * start has to supply the panel first, since update returns at once without one. Two delayed tasks
 * work on the same state, one collapsing the panel after the pointer leaves and one enabling stop,
 * and hiding the panel cancels both.
 */
#include "ui/floating_indicator_controller.h"

#include <algorithm>
#include <cmath>

#include "platform/qt/awaitables.h"
#include "platform/settings/defaults_store.h"
#include "ui/notch_overlay_controller.h"

namespace ostrel {

namespace {

// The collapsed size is also the reference for stored positions: changing it moves the centre that
// an already saved origin stands for.
constexpr double kPillWidth = 124;
constexpr double kPillHeight = 32;
// Both delays are in seconds, measured on the uptime clock.
constexpr double kStopDelay = 0.4;
constexpr double kLeaveDelay = 0.3;

}  // namespace

// A countdown outranks the split suggestion, which outranks the mute prompt.
// floatingIndicatorPanelSize tests the same conditions, so a change of order or condition here has
// to be repeated there, or the content and the panel size disagree.
FloatingIndicatorLayout floatingIndicatorLayout(const HudRecorder& recorder, bool expanded) {
  const bool countdown = recorder.meetLeaveCountdown().has_value();
  const bool continuation = recorder.continuationPending();
  if (!countdown && recorder.splitSuggestion()) return FloatingIndicatorLayout::splitSuggestion;
  auto prompt = recorder.meetMutePrompt();
  // A prompt without opensHUD shows only once the panel is expanded; until then the pill stays.
  if (!countdown && prompt && (prompt->opensHUD || expanded)) return FloatingIndicatorLayout::meetMutePrompt;
  if (!countdown) return continuation ? FloatingIndicatorLayout::pillWithBadge : FloatingIndicatorLayout::pill;
  return continuation ? FloatingIndicatorLayout::countdownWithContinuation : FloatingIndicatorLayout::countdown;
}

PanelSize floatingIndicatorPanelSize(const HudRecorder& recorder, bool expanded) {
  const bool continuation = recorder.continuationPending();
  if (recorder.meetLeaveCountdown()) return continuation ? PanelSize{324, 96} : PanelSize{324, 64};
  auto prompt = recorder.meetMutePrompt();
  if (recorder.splitSuggestion() || (prompt && (prompt->opensHUD || expanded))) return {324, 64};
  if (continuation) return expanded ? PanelSize{356, 32} : PanelSize{268, 32};
  return expanded ? PanelSize{228, 32} : PanelSize{kPillWidth, kPillHeight};
}

std::optional<ScreenPoint> clampIndicatorOrigin(const std::vector<ScreenInfo>& screens, double x, double y, double width,
                                                double height) {
  const ScreenRect rect{x, y, width, height};
  for (const auto& screen : screens) {
    // The visible frame and the panel strip above it, without the panels at the sides and
    // the bottom.
    const ScreenRect& f = screen.frame;
    const ScreenRect& v = screen.visibleFrame;
    // The y axis grows downwards. With a frame starting at y 0 and a visible frame starting at y
    // 25, the strip is 25 high and the area reaches up to y 0. The max keeps the height from going
    // negative.
    ScreenRect strip{f.minX(), f.minY(), f.width, std::max(0.0, v.minY() - f.minY())};
    ScreenRect area = v.united(strip);
    if (!area.intersects(rect)) continue;
    // With an area from 0 to 1440 and a width of 324, x 1300 becomes 1116. The inner max on the
    // left covers a rectangle wider than the area, which is pinned to the left edge; the next line
    // does the same for the top.
    double cx = std::min(std::max(area.minX(), area.maxX() - width), std::max(x, area.minX()));
    double cy = std::min(std::max(area.minY(), area.maxY() - height), std::max(y, area.minY()));
    return ScreenPoint{cx, cy};
  }
  return std::nullopt;
}

FloatingRecordingIndicatorController::FloatingRecordingIndicatorController(
    HudRecorder& recorder, const NotchOverlayController* notchOverlay, platform::DefaultsStore& defaults,
    ScreenProvider& screens, PointerSource& pointer, platform::Clock& clock, QObject* parent)
    : QObject(parent), recorder_(recorder), notchOverlay_(notchOverlay), defaults_(defaults), screens_(screens),
      pointer_(pointer), clock_(clock) {}

// Gives back the retain on the pointer source if the panel is still being shown.
FloatingRecordingIndicatorController::~FloatingRecordingIndicatorController() { removeMouseMonitors(); }

void FloatingRecordingIndicatorController::start(HudPanelHost* panel) {
  // A second call would connect every signal again, so it is ignored.
  if (started_) return;
  started_ = true;
  panel_ = panel;
  connect(&screens_, &ScreenProvider::screensChanged, this, [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          // update places the panel only when it goes from hidden to shown, so a visible one is
          // moved here first.
          if (panelShown()) placePanel();
          update();
        },
        Qt::QueuedConnection);
  });
  connect(&defaults_, &platform::DefaultsStore::changed, this,
          [this] { QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection); });
  if (panel_) {
    connect(panel_, &HudPanelHost::movedByUser, this, [this] { savePosition(); });
    connect(panel_, &HudPanelHost::clicked, this, [this] { handlePanelClick(); });
  }
  connect(&recorder_, &HudRecorder::phaseChanged, this, [this] { scheduleRefresh(); });
  connect(&recorder_, &HudRecorder::promptsChanged, this, [this] { scheduleRefresh(); });
  if (notchOverlay_) {
    connect(notchOverlay_, &NotchOverlayController::hasNotchChanged, this, [this] { scheduleRefresh(); });
  }
  update();
}

void FloatingRecordingIndicatorController::scheduleRefresh() {
  // Changes within one turn of the loop give one refresh.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the work, so a change raised during this refresh can queue another one.
        refreshQueued_ = false;
        update();
        syncExpansion();
        // The size can change while expanded_ does not: a continuation arriving on a collapsed
        // pill takes the width from 124 to 268.
        if (panelShown()) placePanel();
      },
      Qt::QueuedConnection);
}

bool FloatingRecordingIndicatorController::countdownRuns() const { return recorder_.meetLeaveCountdown().has_value(); }

bool FloatingRecordingIndicatorController::panelShown() const { return panel_ && panel_->isVisible(); }

// An unknown pointer location counts as outside.
bool FloatingRecordingIndicatorController::pointerInsidePanel() const {
  if (!panel_) return false;
  auto p = pointer_.location();
  return p && panel_->frame().contains(*p);
}

void FloatingRecordingIndicatorController::setExpanded(bool value) {
  if (expanded_ == value) return;
  expanded_ = value;
  Q_EMIT expandedChanged();
}

void FloatingRecordingIndicatorController::setStopEnabled(bool value) {
  if (stopEnabled_ == value) return;
  stopEnabled_ = value;
  Q_EMIT stopEnabledChanged();
}

// Applies the visibility rule: recording, no notch, and the setting turned on. It can be called
// repeatedly, because a visible panel keeps its expansion and the monitors are installed once.
void FloatingRecordingIndicatorController::update() {
  if (!panel_) return;
  const bool notch = notchOverlay_ && notchOverlay_->hasNotch();
  const bool show = recorder_.phase() == RecorderPhase::recording && !notch && defaults_.boolForKey(kShowHUDKey);
  if (!show) {
    panel_->orderOut();
    removeMouseMonitors();
    clickExpanded_ = false;
    hadCountdown_ = false;
    setExpanded(false);
    setStopEnabled(true);
    if (leaveTask_) leaveTask_->cancel();
    if (stopEnableTask_) stopEnableTask_->cancel();
    leaveTask_.reset();
    stopEnableTask_.reset();
    return;
  }
  if (!panel_->isVisible()) {
    // The expansion has to be settled before placing, because panelSize reads expanded_.
    resetExpansionForShow();
    placePanel();
  }
  panel_->orderFront();
  installMouseMonitors();
}

// A panel that appears during a countdown starts expanded with stop disabled; otherwise it starts
// collapsed with stop enabled.
void FloatingRecordingIndicatorController::resetExpansionForShow() {
  clickExpanded_ = false;
  hadCountdown_ = countdownRuns();
  if (leaveTask_) leaveTask_->cancel();
  if (stopEnableTask_) stopEnableTask_->cancel();
  leaveTask_.reset();
  stopEnableTask_.reset();
  setExpanded(hadCountdown_);
  if (expanded_) startStopEnableDelay();
  else setStopEnabled(true);
}

PanelSize FloatingRecordingIndicatorController::panelSize() const {
  return floatingIndicatorPanelSize(recorder_, expanded_);
}

// Needs both coordinates as numbers and a pill that touches some screen; otherwise the default
// applies. Clamping changes only the returned point, so the stored origin works again once its
// screen is back. On a screen from x 0 to 1440 the default x is 720 - 62 = 658.
ScreenPoint FloatingRecordingIndicatorController::savedOrigin(const ScreenInfo& screen) const {
  auto x = defaults_.object(kOriginXKey);
  auto y = defaults_.object(kOriginYKey);
  if (x && y && x->is_number() && y->is_number()) {
    auto clamped = clampIndicatorOrigin(screens_.screens(), x->get<double>(), y->get<double>(), kPillWidth, kPillHeight);
    if (clamped) return *clamped;
  }
  // Flush with the top edge of the screen, centred.
  return {screen.frame.midX() - kPillWidth / 2, screen.frame.minY()};
}

void FloatingRecordingIndicatorController::placePanel() {
  if (!panel_) return;
  std::optional<ScreenInfo> reference = screens_.mainScreen();
  auto all = screens_.screens();
  if (!reference && !all.empty()) reference = all.front();
  if (!reference) return;
  // The reference screen matters only for the default; a saved origin is checked against all the
  // screens.
  ScreenPoint origin = savedOrigin(*reference);
  PanelSize size = panelSize();
  // Keeps the pill's centre for the larger sizes. From origin (658, 0), a 324 by 64 card gets x
  // 658 + 62 - 162 = 558 and y 0 + 16 - 32 = -16, which the clamp then brings to 0 on a screen
  // whose top is 0.
  double x = origin.x + kPillWidth / 2 - size.width / 2;
  double y = origin.y + kPillHeight / 2 - size.height / 2;
  if (auto clamped = clampIndicatorOrigin(all, x, y, size.width, size.height)) {
    x = clamped->x;
    y = clamped->y;
  }
  panel_->setFrame({std::round(x), std::round(y), size.width, size.height});
}

// Converts the centre back to a collapsed origin, so the stored value does not depend on the size
// the panel had when it was moved.
void FloatingRecordingIndicatorController::savePosition() {
  if (!panel_) return;
  ScreenRect f = panel_->frame();
  defaults_.setDouble(kOriginXKey, f.midX() - kPillWidth / 2);
  defaults_.setDouble(kOriginYKey, f.midY() - kPillHeight / 2);
}

// A click only widens the panel; while it is expanded, a click on it changes nothing here.
void FloatingRecordingIndicatorController::handlePanelClick() {
  if (!expanded_) toggleClickExpansion(false);
}

void FloatingRecordingIndicatorController::toggleClickExpansion(bool outsideClick) {
  // A countdown holds the panel open by itself, so clicks neither set nor clear clickExpanded_
  // meanwhile.
  if (countdownRuns()) return;
  if (outsideClick) {
    if (clickExpanded_) {
      clickExpanded_ = false;
      syncExpansion();
    }
    return;
  }
  clickExpanded_ = true;
  syncExpansion();
}

void FloatingRecordingIndicatorController::syncExpansion() {
  const bool hasCountdown = countdownRuns();
  // When a countdown has just ended, a pointer over the panel keeps it open as if it had been
  // clicked, and otherwise it collapses. This has to run before hadCountdown_ is overwritten.
  if (hadCountdown_ && !hasCountdown && panel_) clickExpanded_ = pointerInsidePanel();
  hadCountdown_ = hasCountdown;
  const bool shouldExpand = hasCountdown || clickExpanded_;
  if (shouldExpand != expanded_) {
    setExpanded(shouldExpand);
    if (!shouldExpand) {
      if (stopEnableTask_) stopEnableTask_->cancel();
      stopEnableTask_.reset();
      setStopEnabled(true);
    } else {
      startStopEnableDelay();
    }
    if (panelShown()) placePanel();
  }
  // Without this call, a panel left open with the pointer already outside would wait for the next
  // movement before the leave delay began. It also cancels a pending leave when a countdown
  // starts.
  handleMouseMoved();
}

// Disables stop for 0.4 seconds from the expansion; a new expansion replaces the running delay.
void FloatingRecordingIndicatorController::startStopEnableDelay() {
  if (stopEnableTask_) stopEnableTask_->cancel();
  expandedAt_ = clock_.now(platform::ClockKind::uptime);
  setStopEnabled(false);
  // The controller may be gone when the coroutine resumes, so it is reached through a guarded
  // pointer that is tested after the wait.
  QPointer<FloatingRecordingIndicatorController> self(this);
  stopEnableTask_ = platform::spawn(this, [self, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    auto wait = platform::sleep(clock, platform::ClockKind::uptime, platform::seconds(kStopDelay), token);
    co_await wait;
    if (token.isCancelled() || !self) co_return;
    self->stopEnableTask_.reset();
    auto now = clock.now(platform::ClockKind::uptime);
    // Measured from the latest expansion: expanded at 10.0 and resumed at 10.4 gives 0.4, which
    // enables stop.
    self->setStopEnabled(!self->expandedAt_ || now - *self->expandedAt_ >= platform::seconds(kStopDelay));
  });
}

void FloatingRecordingIndicatorController::installMouseMonitors() {
  // The flag pairs one retain with one release, however often update runs.
  if (monitorsInstalled_) return;
  monitorsInstalled_ = true;
  pointer_.retain();
  monitorConnections_.push_back(connect(&pointer_, &PointerSource::moved, this, [this] { handleMouseMoved(); }));
  monitorConnections_.push_back(connect(&pointer_, &PointerSource::pressed, this, [this] { handleMouseDown(); }));
}

void FloatingRecordingIndicatorController::removeMouseMonitors() {
  if (!monitorsInstalled_) return;
  monitorsInstalled_ = false;
  for (auto& c : monitorConnections_) disconnect(c);
  monitorConnections_.clear();
  pointer_.release();
}

void FloatingRecordingIndicatorController::handleMouseMoved() {
  if (!panelShown()) return;
  if (clickExpanded_ && !countdownRuns() && !pointerInsidePanel()) {
    // Further movement outside does not restart the delay, so the 0.3 seconds count from the first
    // event that found the pointer outside. Returning inside cancels it.
    if (!leaveTask_) scheduleLeaveCheck();
    return;
  }
  if (leaveTask_) leaveTask_->cancel();
  leaveTask_.reset();
}

void FloatingRecordingIndicatorController::scheduleLeaveCheck() {
  QPointer<FloatingRecordingIndicatorController> self(this);
  leaveTask_ = platform::spawn(this, [self, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    auto wait = platform::sleep(clock, platform::ClockKind::uptime, platform::seconds(kLeaveDelay), token);
    co_await wait;
    if (token.isCancelled() || !self) co_return;
    // Dropped before syncExpansion, which ends in handleMouseMoved and would otherwise cancel the
    // task that is running it.
    self->leaveTask_.reset();
    // Checked again because a countdown may have started, or the panel may have changed under a
    // still pointer, during the wait.
    if (self->panel_ && self->clickExpanded_ && !self->countdownRuns() && !self->pointerInsidePanel()) {
      self->clickExpanded_ = false;
      self->syncExpansion();
    }
  });
}

// A press outside collapses a click-expanded panel at once, without the leave delay. Presses
// inside are left to the panel's own clicked signal.
void FloatingRecordingIndicatorController::handleMouseDown() {
  if (panelShown() && clickExpanded_ && !pointerInsidePanel()) toggleClickExpansion(true);
}

}  // namespace ostrel
