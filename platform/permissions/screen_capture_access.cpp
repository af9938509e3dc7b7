/*
 * Grants screen capture unconditionally: neither call has a side effect, and system() makes a new
 * stateless object each time.
 */
#include "platform/permissions/screen_capture_access.h"

namespace platform::permissions {
namespace {

class DesktopScreenCaptureAccess final : public ScreenCaptureAccess {
 public:
  bool preflight() const override { return true; }
  bool request() override { return true; }
};

}  // namespace

std::shared_ptr<ScreenCaptureAccess> ScreenCaptureAccess::system() {
  return std::make_shared<DesktopScreenCaptureAccess>();
}

}  // namespace platform::permissions
