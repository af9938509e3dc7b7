/*
 * Shows a balloon panel at the status item and takes it away after ten seconds or on the next
 * pointer press, whichever comes first. show places the panel, starts the timer and retains the
 * pointer source; dismiss undoes all three and also runs from the destructor.
 */
#include "ui/menu_bar_balloon_controller.h"

#include "platform/qt/awaitables.h"

namespace ostrel {

MenuBarBalloonController::MenuBarBalloonController(ScreenProvider& screens, PointerSource& pointer,
                                                   platform::Clock& clock, QObject* parent)
    : QObject(parent), screens_(screens), pointer_(pointer), clock_(clock) {}

MenuBarBalloonController::~MenuBarBalloonController() { dismiss(); }

// Centres the panel under the item, at least 8 inside the visible area. An item centred at 1000
// with width 300 gives x 850; if the area ends at 1100, x becomes 792. The right edge is tested
// last and wins when the panel is too wide.
ScreenPoint MenuBarBalloonController::origin(const ScreenRect& item, const ScreenRect& visible, double width,
                                             double height) {
  (void)height;
  double x = item.midX() - width / 2;
  if (x <= visible.minX() + 8) x = visible.minX() + 8;
  if (visible.maxX() - width - 8 < x) x = visible.maxX() - width - 8;
  return {x, item.maxY() - 12};
}

void MenuBarBalloonController::show() {
  if (!statusItem_ || !panel_) return;
  auto item = statusItem_();
  if (!item || item->isEmpty()) return;
  std::optional<ScreenInfo> screen;
  for (const auto& s : screens_.screens()) {
    if (s.frame.intersects(*item)) {
      screen = s;
      break;
    }
  }
  if (!screen) return;
  auto [w, h] = fittingSize_ ? fittingSize_() : std::pair<double, double>{0, 0};
  ScreenPoint p = origin(*item, screen->visibleFrame, w, h);
  panel_->setFrame({p.x, p.y, w, h});
  panel_->orderFront();
  shown_ = true;
  QPointer<MenuBarBalloonController> self(this);
  dismissTask_ = platform::spawn(this, [self, &clock = clock_](platform::CancellationToken token) -> QCoro::Task<void> {
    auto wait = platform::sleep(clock, platform::ClockKind::continuous, platform::seconds(10), token);
    co_await wait;
    if (self) self->dismiss();
  });
  // Showing again while visible must not retain twice, since dismiss releases once.
  if (!monitorsInstalled_) {
    monitorsInstalled_ = true;
    pointer_.retain();
    pressConnection_ = connect(&pointer_, &PointerSource::pressed, this, [this] { dismiss(); });
  }
}

// Each part has its own guard, so repeated calls do nothing more. State is cleared before the
// matching call, so a nested dismiss finds nothing left to do.
void MenuBarBalloonController::dismiss() {
  if (dismissTask_) {
    auto task = *dismissTask_;
    dismissTask_.reset();
    task.cancel();
  }
  if (monitorsInstalled_) {
    monitorsInstalled_ = false;
    disconnect(pressConnection_);
    pointer_.release();
  }
  if (shown_) {
    shown_ = false;
    if (panel_) panel_->orderOut();
  }
}

}  // namespace ostrel
