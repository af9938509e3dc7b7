#include "ui/notch_overlay_controller.h"

#include "platform/qt/awaitables.h"
#include "platform/settings/defaults_store.h"

namespace ostrel {

namespace {

constexpr double kNotchOverlayControllerStopDelay = 0.4;
constexpr double kNotchOverlayControllerLeaveDelay = 0.3;
constexpr double kCollapseDelay = 0.35;

void cancelTask(std::optional<platform::TaskHandle>& task) {
  if (task) task->cancel();
  task.reset();
}

}  // namespace

NotchOverlayController::NotchOverlayController(HudRecorder& recorder, platform::DefaultsStore& defaults,
                                               ScreenProvider& screens, PointerSource& pointer, platform::Clock& clock,
                                               QObject* parent)
    : QObject(parent), recorder_(recorder), defaults_(defaults), screens_(screens), pointer_(pointer), clock_(clock) {}

NotchOverlayController::~NotchOverlayController() { removeMouseMonitors(); }

void NotchOverlayController::start(HudPanelHost* panel) {
  if (started_) return;
  started_ = true;
  panel_ = panel;
  assign(hasNotch_, NotchScreens::measureNotch(screens_, defaults_), &NotchOverlayController::hasNotchChanged);
  connect(&screens_, &ScreenProvider::screensChanged, this, [this] {
    QMetaObject::invokeMethod(this, [this] { screenParametersChanged(); }, Qt::QueuedConnection);
  });
  connect(&defaults_, &platform::DefaultsStore::changed, this,
          [this] { QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection); });
  // What is present at start never peeks.
  seenPeekToken_ = recorder_.linkagePeekToken();
  seenSplitToken_ = recorder_.splitSuggestion() ? recorder_.splitSuggestion()->token : 0;
  seenMeetMuteToken_ = recorder_.meetMutePrompt() ? recorder_.meetMutePrompt()->token : 0;
  trackRecorder();
  update();
}

void NotchOverlayController::trackRecorder() {
  // Changes within one turn of the loop give one pass, after the change is complete.
  auto queue = [this] {
    if (trackQueued_) return;
    trackQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          trackQueued_ = false;
          recorderStateChanged();
        },
        Qt::QueuedConnection);
  };
  connect(&recorder_, &HudRecorder::phaseChanged, this, queue);
  connect(&recorder_, &HudRecorder::promptsChanged, this, queue);
  connect(&recorder_, &HudRecorder::linkageChanged, this, queue);
}

void NotchOverlayController::recorderStateChanged() {
  update();
  peekForLinkage();
  peekForNewSuggestion();
  endSplitPeekIfCleared();
  peekForMeetMutePrompt();
  if (peekIsForMeetMute_ && !recorder_.meetMutePrompt()) endPeek();
  applyLayout();
}

bool NotchOverlayController::countdownRuns() const { return recorder_.meetLeaveCountdown().has_value(); }

bool NotchOverlayController::panelShown() const { return panel_ && panel_->isVisible(); }

bool NotchOverlayController::pointerInside(const ScreenRect& rect) const {
  auto p = pointer_.location();
  return p && rect.contains(*p);
}

void NotchOverlayController::update() {
  if (!panel_) return;
  const bool show = defaults_.boolForKey("showRecordingHUD") && recorder_.phase() == RecorderPhase::recording && hasNotch_;
  if (show) {
    if (!panel_->isVisible()) {
      cancelTask(collapseTask_);
      resetExpansion();
      refreshPanelFrame();
    }
    panel_->orderFront();
    installMouseMonitors();
    return;
  }
  cancelTask(collapseTask_);
  panel_->orderOut();
  clickExpanded_ = false;
  endPeek();
  menuTracking_ = false;
  hadCountdown_ = false;
  assign(expanded_, false, &NotchOverlayController::expandedChanged);
  assign(showsStopButton_, false, &NotchOverlayController::showsStopButtonChanged);
  assign(bandHovered_, false, &NotchOverlayController::bandHoveredChanged);
  cancelTask(leaveTask_);
  cancelTask(stopEnableTask_);
  removeMouseMonitors();
}

void NotchOverlayController::resetExpansion() {
  const bool countdown = countdownRuns();
  clickExpanded_ = false;
  endPeek();
  hadCountdown_ = countdown;
  assign(bandHovered_, false, &NotchOverlayController::bandHoveredChanged);
  cancelTask(leaveTask_);
  cancelTask(stopEnableTask_);
  assign(expanded_, countdown, &NotchOverlayController::expandedChanged);
  assign(showsStopButton_, countdown, &NotchOverlayController::showsStopButtonChanged);
  if (expanded_) enableStopAfterDelay();
  else assign(stopEnabled_, true, &NotchOverlayController::stopEnabledChanged);
}

void NotchOverlayController::recompute(const ScreenInfo& screen) {
  auto result = NotchScreens::computeGeometry(screen, defaults_.doubleForKey(NotchScreens::kMeasuredNotchWidthKey),
                                              NotchRows::of(recorder_));
  assign(bandLayout_, result.layout, &NotchOverlayController::bandLayoutChanged);
  geometry_ = result.geometry;
}

void NotchOverlayController::applyLayout() {
  if (recorder_.phase() != RecorderPhase::recording || !hasNotch_) return;
  if (auto screen = NotchScreens::notchedScreen(screens_)) recompute(*screen);
  const bool countdown = countdownRuns();
  if (hadCountdown_ && !countdown && geometry_) clickExpanded_ = pointerInside(geometry_->expanded);
  hadCountdown_ = countdown;
  assign(showsStopButton_, clickExpanded_ || countdown, &NotchOverlayController::showsStopButtonChanged);
  const bool wantsOpen = clickExpanded_ || countdown || peeking_;
  if (wantsOpen) {
    cancelTask(collapseTask_);
    if (panel_ && geometry_) {
      panel_->setFrame(geometry_->expanded);
      updateHitTestPath();
    }
    if (!expanded_) {
      enableStopAfterDelay();
      assign(bandHovered_, false, &NotchOverlayController::bandHoveredChanged);
      assign(expanded_, true, &NotchOverlayController::expandedChanged);
    }
    updateHitTestPath();
  } else if (expanded_) {
    cancelTask(stopEnableTask_);
    assign(expanded_, false, &NotchOverlayController::expandedChanged);
    updateHitTestPath();
    scheduleCollapse();
  }
  handleMouseMoved();
}

void NotchOverlayController::scheduleCollapse() {
  cancelTask(collapseTask_);
  QPointer<NotchOverlayController> self(this);
  collapseTask_ = platform::spawn(this, [self, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    auto wait = platform::sleep(clock, platform::ClockKind::continuous, platform::seconds(kCollapseDelay), token);
    co_await wait;
    if (token.isCancelled() || !self || self->expanded_) co_return;
    self->collapseTask_.reset();
    self->refreshPanelFrame();
  });
}

void NotchOverlayController::refreshPanelFrame() {
  if (auto screen = NotchScreens::notchedScreen(screens_)) recompute(*screen);
  if (panel_ && geometry_) {
    panel_->setFrame(expanded_ ? geometry_->expanded : geometry_->compact);
    updateHitTestPath();
  }
}

void NotchOverlayController::updateHitTestPath() {
  if (!panel_) return;
  ScreenRect f = panel_->frame();
  panel_->setInputShape(bandHitPath(bandLayout_, expanded_, {0, 0, f.width, f.height}));
}

void NotchOverlayController::enableStopAfterDelay() {
  cancelTask(stopEnableTask_);
  expandedAt_ = clock_.now(platform::ClockKind::continuous);
  assign(stopEnabled_, false, &NotchOverlayController::stopEnabledChanged);
  QPointer<NotchOverlayController> self(this);
  stopEnableTask_ = platform::spawn(this, [self, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    auto wait = platform::sleep(clock, platform::ClockKind::continuous, platform::seconds(kNotchOverlayControllerStopDelay), token);
    co_await wait;
    if (token.isCancelled() || !self) co_return;
    self->stopEnableTask_.reset();
    auto now = clock.now(platform::ClockKind::continuous);
    self->assign(self->stopEnabled_, !self->expandedAt_ || now - *self->expandedAt_ >= platform::seconds(kNotchOverlayControllerStopDelay),
                 &NotchOverlayController::stopEnabledChanged);
  });
}

bool NotchOverlayController::peekAllowed() const {
  return recorder_.phase() == RecorderPhase::recording && hasNotch_ && panelShown() && !clickExpanded_ &&
         !countdownRuns();
}

void NotchOverlayController::peekForLinkage() {
  auto token = recorder_.linkagePeekToken();
  if (token == seenPeekToken_) return;
  seenPeekToken_ = token;
  if (peekAllowed()) peek(false, false, 4);
}

void NotchOverlayController::peekForNewSuggestion() {
  auto split = recorder_.splitSuggestion();
  if (!split || split->token == seenSplitToken_) return;
  seenSplitToken_ = split->token;
  if (peekAllowed()) peek(true, false, 10);
}

void NotchOverlayController::endSplitPeekIfCleared() {
  if (peekIsForSplit_ && !recorder_.splitSuggestion()) endPeek();
}

void NotchOverlayController::peekForMeetMutePrompt() {
  auto prompt = recorder_.meetMutePrompt();
  if (!prompt || prompt->token == seenMeetMuteToken_) return;
  seenMeetMuteToken_ = prompt->token;
  const bool splitPeekStands = peeking_ && peekIsForSplit_ && recorder_.splitSuggestion();
  if (prompt->opensHUD && peekAllowed() && !splitPeekStands) peek(false, true, 3);
}

void NotchOverlayController::peek(bool split, bool meetMute, double seconds) {
  peeking_ = true;
  peekIsForSplit_ = split;
  peekIsForMeetMute_ = meetMute;
  cancelTask(peekTask_);
  QPointer<NotchOverlayController> self(this);
  peekTask_ = platform::spawn(this, [self, seconds, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    auto wait = platform::sleep(clock, platform::ClockKind::continuous, platform::seconds(seconds), token);
    co_await wait;
    if (token.isCancelled() || !self) co_return;
    self->peekTask_.reset();
    if (!self->peeking_) co_return;
    self->peeking_ = false;
    self->peekIsForSplit_ = false;
    self->peekIsForMeetMute_ = false;
    self->applyLayout();
  });
}

void NotchOverlayController::endPeek() {
  peeking_ = false;
  peekIsForSplit_ = false;
  peekIsForMeetMute_ = false;
  cancelTask(peekTask_);
}

void NotchOverlayController::installMouseMonitors() {
  if (!monitorsInstalled_) {
    monitorsInstalled_ = true;
    pointer_.retain();
    monitorConnections_.push_back(connect(&pointer_, &PointerSource::moved, this, [this] { handleMouseMoved(); }));
    monitorConnections_.push_back(connect(&pointer_, &PointerSource::pressed, this, [this] { handleMouseDown(); }));
  }
  handleMouseMoved();
}

void NotchOverlayController::removeMouseMonitors() {
  if (!monitorsInstalled_) return;
  monitorsInstalled_ = false;
  for (auto& c : monitorConnections_) disconnect(c);
  monitorConnections_.clear();
  pointer_.release();
}

void NotchOverlayController::handleMouseMoved() {
  if (!panelShown() || !geometry_) return;
  assign(bandHovered_, !expanded_ && pointerInside(geometry_->compact), &NotchOverlayController::bandHoveredChanged);
  if (!menuTracking_ && clickExpanded_ && !countdownRuns() && !pointerInside(geometry_->expanded)) {
    if (!leaveTask_) scheduleLeaveCheck();
    return;
  }
  cancelTask(leaveTask_);
}

void NotchOverlayController::scheduleLeaveCheck() {
  QPointer<NotchOverlayController> self(this);
  leaveTask_ = platform::spawn(this, [self, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    auto wait = platform::sleep(clock, platform::ClockKind::continuous, platform::seconds(kNotchOverlayControllerLeaveDelay), token);
    co_await wait;
    if (token.isCancelled() || !self) co_return;
    self->leaveTask_.reset();
    if (!self->menuTracking_ && self->geometry_ && !self->pointerInside(self->geometry_->expanded) &&
        !self->countdownRuns() && self->clickExpanded_) {
      self->clickExpanded_ = false;
      self->applyLayout();
    }
  });
}

void NotchOverlayController::handleMouseDown() {
  if (!panelShown() || !geometry_) return;
  if ((clickExpanded_ || peeking_) && !menuTracking_ && !pointerInside(geometry_->expanded)) handleClick(true);
}

void NotchOverlayController::handleClick(bool outside) {
  if (recorder_.phase() != RecorderPhase::recording || !hasNotch_) return;
  const bool p = peeking_;
  const bool c = clickExpanded_;
  bool next = c;
  if (!countdownRuns()) {
    if (outside) {
      next = false;
      if (p) endPeek();
    } else if (p) {
      endPeek();
      enableStopAfterDelay();
      next = true;
    } else {
      // An open HUD closes only once its stop control is enabled, so a second click right
      // after opening leaves it open.
      next = !(c && stopEnabled_);
    }
  } else {
    if (!p) return;
    endPeek();
    if (c) enableStopAfterDelay();
  }
  if (next != c || p) {
    clickExpanded_ = next;
    applyLayout();
  }
}

void NotchOverlayController::menuDidBeginTracking() {
  if (!panelShown() || recorder_.phase() != RecorderPhase::recording || !geometry_ ||
      !pointerInside(geometry_->expanded))
    return;
  menuTracking_ = true;
  cancelTask(leaveTask_);
  if (peeking_) {
    endPeek();
    enableStopAfterDelay();
    if (!clickExpanded_) {
      clickExpanded_ = true;
      applyLayout();
    }
  }
}

void NotchOverlayController::menuDidEndTracking() {
  if (!menuTracking_) return;
  menuTracking_ = false;
  handleMouseMoved();
}

void NotchOverlayController::screenParametersChanged() {
  assign(hasNotch_, NotchScreens::measureNotch(screens_, defaults_), &NotchOverlayController::hasNotchChanged);
  if (panelShown()) {
    cancelTask(collapseTask_);
    resetExpansion();
    refreshPanelFrame();
  }
  update();
}

}  // namespace ostrel
