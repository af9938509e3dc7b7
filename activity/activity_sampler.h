#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "activity/activity_records.h"
#include "platform/permissions/screen_capture_access.h"
#include "platform/x11/window_system.h"

namespace ostrel {

// The frontmost application and the window the user is looking at.
struct ActivitySnapshot {
  std::string app;
  std::string bundleID;
  std::optional<std::string> title;
  std::optional<std::uint32_t> windowID;
  bool nameKeyMissing = false;
  bool operator==(const ActivitySnapshot&) const = default;
};

class FrontmostSnapshotProvider {
 public:
  virtual ~FrontmostSnapshotProvider() = default;
  virtual std::optional<ActivitySnapshot> snapshot() = 0;
};

// Over the window server: the active application and its front window of the normal
// layer, skipping transparent, tiny and untitled overlay windows.
class SystemFrontmostProvider : public FrontmostSnapshotProvider {
 public:
  struct ValidWindow {
    std::optional<std::string> title;
    std::uint32_t windowID = 0;
    bool nameKeyMissing = false;
    std::optional<platform::x11::Rect> bounds;
  };

  // `windows` may be null (no X server): then there is never a frontmost application.
  SystemFrontmostProvider(std::shared_ptr<platform::x11::WindowSystem> windows,
                          std::shared_ptr<platform::permissions::ScreenCaptureAccess> access)
      : windows_(std::move(windows)), access_(std::move(access)) {}

  std::optional<ActivitySnapshot> snapshot() override;
  std::optional<ValidWindow> frontWindow(std::int32_t pid);

  static std::optional<ValidWindow> pickFrontWindow(const std::vector<platform::x11::WindowEntry>& list,
                                                    std::int32_t pid);
  static std::optional<ValidWindow> validWindow(const platform::x11::WindowEntry& entry, std::int32_t pid);

 private:
  std::shared_ptr<platform::x11::WindowSystem> windows_;
  std::shared_ptr<platform::permissions::ScreenCaptureAccess> access_;
};

// Turns a snapshot into one sample with the time, the idle and recording flags and the
// application's version.
class ActivitySampler {
 public:
  static constexpr double kIdleSeconds = 180;

  struct Providers {
    std::shared_ptr<FrontmostSnapshotProvider> provider;
    std::function<platform::Date()> now;
    std::function<double()> idleSeconds;
    std::function<bool()> isRecording;
    std::function<std::optional<std::string>()> appVersion;
    std::shared_ptr<platform::permissions::ScreenCaptureAccess> access;
  };

  explicit ActivitySampler(Providers providers) : p_(std::move(providers)) {}

  static const std::set<std::string>& alwaysExcludedBundleIDs();
  std::optional<ActivitySample> sample(const std::set<std::string>& excluding);

 private:
  Providers p_;
};

// Text from a window property as valid UTF-8: ill-formed bytes become U+FFFD.
std::string validUtf8(const std::string& bytes);

}  // namespace ostrel
