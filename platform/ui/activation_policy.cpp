/*
 * Records the policy without touching the desktop; activating raises a single window, the focused
 * one or else a visible top-level one.
 */
#include "platform/ui/activation_policy.h"

#include <QGuiApplication>
#include <QWindow>

namespace platform::ui {

void ActivationPolicy::set(Policy policy) {
  if (policy_ == policy) return;
  policy_ = policy;
}

void ActivationPolicy::activateIgnoringOtherApps() {
  ++activations_;
  QWindow* window = QGuiApplication::focusWindow();
  if (!window) {
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow* candidate : windows) {
      // There is no break, so the last visible window in Qt's list wins.
      if (candidate->isVisible()) window = candidate;
    }
  }
  if (window) {
    window->raise();
    window->requestActivate();
  }
}

}  // namespace platform::ui
