/*
 * Keeps scenes and their windows in two maps under the same identifier, and builds a window from
 * its scene only when no live one exists.
 */
#include "platform/ui/window_registry.h"

namespace platform::ui {

// Windows already destroyed elsewhere have null pointers here, and deleting null does nothing.
WindowRegistry::~WindowRegistry() {
  for (auto& [id, window] : windows_) delete window.data();
}

// Registering an identifier again replaces its scene, but a window that is already open keeps its
// title and size.
void WindowRegistry::registerScene(const std::string& id, Scene scene) { scenes_[id] = std::move(scene); }

QWindow* WindowRegistry::open(const std::string& id) {
  QWindow* window = this->window(id);
  if (!window) {
    auto scene = scenes_.find(id);
    if (scene == scenes_.end() || !scene->second.make) return nullptr;
    window = scene->second.make();
    if (!window) return nullptr;
    window->setTitle(scene->second.title);
    if (scene->second.defaultSize.isValid()) window->resize(scene->second.defaultSize);
    // Stored before the signal, so a directly connected slot that looks up the identifier finds
    // the window, which is not yet shown by this call.
    windows_[id] = window;
    Q_EMIT windowCreated(QString::fromStdString(id), window);
  }
  window->show();
  window->raise();
  window->requestActivate();
  return window;
}

QWindow* WindowRegistry::window(const std::string& id) const {
  auto found = windows_.find(id);
  return found == windows_.end() ? nullptr : found->second.data();
}

bool WindowRegistry::isVisible(const std::string& id) const {
  QWindow* w = window(id);
  return w && w->isVisible();
}

bool WindowRegistry::hasVisibleWindows() const {
  for (const auto& [id, window] : windows_) {
    if (window && window->isVisible()) return true;
  }
  return false;
}

}  // namespace platform::ui
