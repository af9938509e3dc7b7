#pragma once

#include <memory>

namespace platform::permissions {

// Whether the process may capture the screen and the system audio. On an X11 desktop a
// monitor stream and window names need no grant, so the system's answer is always yes;
// the interface lets tests take the refused paths.
class ScreenCaptureAccess {
 public:
  virtual ~ScreenCaptureAccess() = default;
  // Asks nothing of the user.
  virtual bool preflight() const = 0;
  // May ask the user; the answer as preflight() would give it afterwards.
  virtual bool request() = 0;

  static std::shared_ptr<ScreenCaptureAccess> system();
};

}  // namespace platform::permissions
