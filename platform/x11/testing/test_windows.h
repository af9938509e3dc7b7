#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/pixel_image.h"
#include "platform/x11/window_system.h"

namespace platform::x11::testing {

// What a window carries. Without a window manager the test writes the properties one
// would set.
struct TestWindowSpec {
  Rect bounds{100, 100, 400, 300};
  std::optional<std::int32_t> pid;
  std::string wmClass = "TestApp";
  std::optional<std::string> name;
  std::optional<double> opacity;
  // The _NET_WM_WINDOW_TYPE suffix ("NORMAL", "DOCK", …); empty for none.
  std::string type = "NORMAL";
  bool map = true;
};

// Test windows on the X server named by DISPLAY, on a connection of their own.
class TestWindows {
 public:
  TestWindows();
  ~TestWindows();
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  bool ok() const;
  std::uint32_t create(const TestWindowSpec& spec);
  void destroy(std::uint32_t window);
  // The window manager's stacking list, given front to back.
  void setStacking(const std::vector<std::uint32_t>& frontToBack);
  void setActive(std::uint32_t window);
  // Shows the image as the window's content; the server repaints it by itself.
  void paint(std::uint32_t window, const PixelImage& image);
  // Waits until the server has handled every request sent so far.
  void sync();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::x11::testing
