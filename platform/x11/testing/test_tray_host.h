#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace platform::x11::testing {

// A system tray on the X server named by DISPLAY, on a connection of its own: it takes the
// screen's tray selection, announces itself as its manager and notes when an icon asks to
// be docked. It embeds nothing; an icon's request is the moment its program has shown it.
class TestTrayHost {
 public:
  TestTrayHost();
  ~TestTrayHost();
  TestTrayHost(const TestTrayHost&) = delete;
  TestTrayHost& operator=(const TestTrayHost&) = delete;

  // Connected and holding the selection.
  bool ok() const;
  // Waits for the next dock request, at most `limit`; when it was read, or nothing once
  // the limit has passed.
  std::optional<std::chrono::steady_clock::time_point> waitForDockRequest(std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::x11::testing
