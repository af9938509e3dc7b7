/*
 * Keeps a set of open windows and switches the activation policy as that set goes from empty to
 * non-empty and back, unless the preference asks for regular at all times. An accessor tied to one
 * window turns its visibility changes into open and close calls, with the window's address as the
 * key in the set. Repeated calls for the same window change nothing.
 */
#include "app/dock_policy_controller.h"

namespace ostrel {

using Policy = platform::ui::ActivationPolicy::Policy;

DockPolicyController::DockPolicyController(platform::ui::ActivationPolicy& policy, platform::DefaultsStore& defaults,
                                           QObject* parent)
    : QObject(parent), policy_(policy), defaults_(defaults) {}

void DockPolicyController::refresh() {
  if (alwaysShown()) {
    policy_.set(Policy::regular);
    return;
  }
  // Windows still open keep the policy regular after the preference is turned off; the last close
  // then lowers it.
  if (!openWindows_.empty()) return;
  if (policy_.policy() == Policy::regular) policy_.set(Policy::accessory);
}

void DockPolicyController::windowDidOpen(const void* window) {
  if (!openWindows_.insert(window).second) return;
  if (!alwaysShown() && openWindows_.size() == 1) policy_.set(Policy::regular);
  policy_.activateIgnoringOtherApps();
}

void DockPolicyController::windowDidClose(const void* window) {
  // A window that hides and is later destroyed is reported twice; the second erase finds nothing
  // and stops here.
  if (!openWindows_.erase(window)) return;
  if (alwaysShown() || !openWindows_.empty()) return;
  policy_.set(Policy::accessory);
}

DockPolicyAccessor::DockPolicyAccessor(DockPolicyController& controller, QWindow* window, std::function<void()> onClose)
    : QObject(window), controller_(controller), window_(window), onClose_(std::move(onClose)) {
  connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
    if (visible) {
      attach();
    } else {
      windowWillClose();
    }
  });
  // A window that goes without hiding first still counts as closed.
  connect(window, &QObject::destroyed, &controller_, [&controller = controller_, id = static_cast<const void*>(window)] {
    controller.windowDidClose(id);
  });
  if (window->isVisible()) attach();
}

void DockPolicyAccessor::attach() {
  if (!window_ || observed_ == window_.data()) return;
  observed_ = window_.data();
  controller_.windowDidOpen(observed_);
}

void DockPolicyAccessor::windowWillClose() {
  if (!observed_) return;
  controller_.windowDidClose(observed_);
  observed_ = nullptr;
  if (onClose_) onClose_();
}

}  // namespace ostrel
