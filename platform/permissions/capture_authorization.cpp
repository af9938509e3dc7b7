/*
 * Reports microphone access as granted through a stateless class that asks nobody.
 */
#include "platform/permissions/capture_authorization.h"

namespace platform::permissions {
namespace {

class DesktopCaptureAuthorization final : public CaptureAuthorization {
 public:
  CaptureAuthorizationStatus status() const override { return CaptureAuthorizationStatus::authorized; }
  void requestAccess(std::function<void(bool)> completion) override {
    // Runs on the caller's thread before requestAccess returns; an empty function is skipped, as
    // calling it would throw.
    if (completion) completion(true);
  }
};

}  // namespace

std::shared_ptr<CaptureAuthorization> CaptureAuthorization::system() {
  return std::make_shared<DesktopCaptureAuthorization>();
}

}  // namespace platform::permissions
