#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "platform/x11/window_system.h"

namespace platform::x11 {

// A window server held in memory: the test sets the active application and the window
// lists each option set returns.
class FakeWindowSystem final : public WindowSystem {
 public:
  std::optional<FrontmostApplication> frontmostApplication() override { return frontmost; }
  std::optional<std::vector<WindowEntry>> windowList(unsigned options) override {
    ++listReads;
    auto found = lists.find(options);
    if (found == lists.end()) return unavailable ? std::nullopt : std::optional<std::vector<WindowEntry>>(all);
    return found->second;
  }
  double idleSeconds() override { return idle; }

  std::optional<FrontmostApplication> frontmost;
  // The list for an exact option set; other option sets get `all`.
  std::map<unsigned, std::optional<std::vector<WindowEntry>>> lists;
  std::vector<WindowEntry> all;
  bool unavailable = false;
  double idle = 0;
  int listReads = 0;
};

// Captures scripted by the test. A blocked call waits until release() (so a time-out can
// fire first); every call is counted.
class FakeWindowCapture final : public WindowCapture {
 public:
  Result<std::vector<CapturableWindow>, CaptureError> shareableWindows(bool onScreenOnly) override {
    waitWhileBlocked(blockListing);
    std::lock_guard<std::mutex> hold(mutex_);
    listings.push_back(onScreenOnly);
    if (listingError) return platform::fail(CaptureError{*listingError});
    return onScreenOnly ? onScreen : everywhere;
  }
  Result<PixelImage, CaptureError> image(std::uint32_t windowID, int width, int height) override {
    waitWhileBlocked(blockImage);
    std::lock_guard<std::mutex> hold(mutex_);
    requestedSizes.push_back({width, height});
    if (imageError) return platform::fail(CaptureError{*imageError});
    PixelImage out;
    out.width = width > 0 ? width : 1;
    out.height = height > 0 ? height : 1;
    out.rgb.assign(static_cast<std::size_t>(out.width) * out.height * 3, 255);
    return out;
  }
  void release() {
    std::lock_guard<std::mutex> hold(mutex_);
    blockListing = blockImage = false;
    released_.notify_all();
  }
  std::vector<bool> listingsMade() {
    std::lock_guard<std::mutex> hold(mutex_);
    return listings;
  }

  std::vector<CapturableWindow> onScreen;
  std::vector<CapturableWindow> everywhere;
  std::optional<std::string> listingError;
  std::optional<std::string> imageError;
  bool blockListing = false;
  bool blockImage = false;
  std::vector<bool> listings;
  std::vector<std::pair<int, int>> requestedSizes;

 private:
  void waitWhileBlocked(bool& flag) {
    std::unique_lock<std::mutex> hold(mutex_);
    released_.wait(hold, [&] { return !flag; });
  }
  std::mutex mutex_;
  std::condition_variable released_;
};

}  // namespace platform::x11
