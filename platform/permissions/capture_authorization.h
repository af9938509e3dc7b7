#pragma once

#include <functional>
#include <memory>

namespace platform::permissions {

// The capture-device authorisation for audio. The raw values are the ones the status is
// stored and logged with.
enum class CaptureAuthorizationStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// Whether the process may record from a microphone. A desktop PulseAudio session has no
// per-application microphone permission, so the system's answer is always "authorized";
// the interface lets tests take the refused and undecided paths.
class CaptureAuthorization {
 public:
  virtual ~CaptureAuthorization() = default;
  virtual CaptureAuthorizationStatus status() const = 0;
  // Asks the user when undecided; `completion` receives whether access is granted. It may
  // run before requestAccess returns, and on any thread.
  virtual void requestAccess(std::function<void(bool granted)> completion) = 0;

  static std::shared_ptr<CaptureAuthorization> system();
};

}  // namespace platform::permissions
