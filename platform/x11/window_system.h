#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/pixel_image.h"
#include "platform/core/result.h"

namespace platform::x11 {

// In points, origin at the top left of the screen, as the window list gives it.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool contains(const Rect& other) const {
    return other.x >= x && other.y >= y && other.x + other.width <= x + width && other.y + other.height <= y + height;
  }
  bool operator==(const Rect&) const = default;
};

// One window of the window list. Values the window does not carry are absent.
struct WindowEntry {
  std::uint32_t number = 0;
  std::optional<std::int32_t> ownerPID;
  std::string ownerName;
  // 0 for normal, dialog, utility and untyped windows; 20 for docks; other kinds above.
  int layer = 0;
  std::optional<double> alpha;
  std::optional<Rect> bounds;
  // Present exactly when the window has a name property; the bytes as the window set them.
  std::optional<std::string> name;
  // No name because the server refused to tell it, not because the window has none.
  bool nameRefused = false;
  bool onScreen = false;
};

struct FrontmostApplication {
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  std::int32_t pid = 0;
};

// Options of windowList, with the values the window-list interface gives them.
inline constexpr unsigned kOnScreenOnly = 1;
inline constexpr unsigned kExcludeDesktopElements = 16;

// The window server as the activity log reads it: the active application, the windows
// front to back, and the time since the last input.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::optional<FrontmostApplication> frontmostApplication() = 0;
  // Nothing when the list cannot be read.
  virtual std::optional<std::vector<WindowEntry>> windowList(unsigned options) = 0;
  virtual double idleSeconds() = 0;
};

// A window that can be captured, with its size in points and its pixels per point.
struct CapturableWindow {
  std::uint32_t windowID = 0;
  double width = 0;
  double height = 0;
  float scale = 1;
};

struct CaptureError {
  std::string description;
};

// Still images of single windows, on a connection of its own. Safe to call from worker
// threads; calls are serialised inside.
class WindowCapture {
 public:
  virtual ~WindowCapture() = default;
  virtual Result<std::vector<CapturableWindow>, CaptureError> shareableWindows(bool onScreenOnly) = 0;
  // The window's pixels scaled to width × height (its own size when either is 0). Fails for
  // a window that is gone or not mapped.
  virtual Result<PixelImage, CaptureError> image(std::uint32_t windowID, int width, int height) = 0;
};

// Over the X server named by DISPLAY; nothing when it cannot be reached.
std::shared_ptr<WindowSystem> openWindowSystem();
std::shared_ptr<WindowCapture> openWindowCapture();

}  // namespace platform::x11
