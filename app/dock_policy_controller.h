#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <set>

#include "platform/settings/defaults_store.h"
#include "platform/ui/activation_policy.h"

namespace ostrel {

// Shows the application as a regular one either always ("showDockIconAlways") or while at
// least one of its ordinary windows is open.
class DockPolicyController : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kAlwaysKey = "showDockIconAlways";

  DockPolicyController(platform::ui::ActivationPolicy& policy, platform::DefaultsStore& defaults,
                       QObject* parent = nullptr);

  void refresh();
  void windowDidOpen(const void* window);
  void windowDidClose(const void* window);
  std::size_t openWindowCount() const { return openWindows_.size(); }

 private:
  bool alwaysShown() const { return defaults_.boolForKey(kAlwaysKey); }

  platform::ui::ActivationPolicy& policy_;
  platform::DefaultsStore& defaults_;
  std::set<const void*> openWindows_;
};

// Reports one window to the dock policy: open once it is shown, closed when it hides or
// goes, then `onClose` once. Showing it again reports it open again.
class DockPolicyAccessor : public QObject {
  Q_OBJECT

 public:
  DockPolicyAccessor(DockPolicyController& controller, QWindow* window, std::function<void()> onClose = {});

 private:
  void attach();
  void windowWillClose();

  DockPolicyController& controller_;
  QPointer<QWindow> window_;
  const void* observed_ = nullptr;
  std::function<void()> onClose_;
};

}  // namespace ostrel
