#pragma once

#include <atomic>

#include "platform/permissions/screen_capture_access.h"

namespace platform::permissions {

// Every state a grant can be in; only `granted` lets capture through.
enum class ScreenCaptureState { notDetermined, restricted, denied, granted };

class FakeScreenCaptureAccess final : public ScreenCaptureAccess {
 public:
  explicit FakeScreenCaptureAccess(ScreenCaptureState state = ScreenCaptureState::granted) : state_(state) {}
  bool preflight() const override {
    ++preflights_;
    return state_.load() == ScreenCaptureState::granted;
  }
  // A user asked while undecided answers with `answerOnRequest`; the other states stay.
  bool request() override {
    ++requests_;
    if (state_.load() == ScreenCaptureState::notDetermined) {
      state_ = answerOnRequest ? ScreenCaptureState::granted : ScreenCaptureState::denied;
    }
    return state_.load() == ScreenCaptureState::granted;
  }
  void setState(ScreenCaptureState state) { state_ = state; }
  ScreenCaptureState state() const { return state_.load(); }
  int preflights() const { return preflights_.load(); }
  int requests() const { return requests_.load(); }

  bool answerOnRequest = true;

 private:
  std::atomic<ScreenCaptureState> state_;
  mutable std::atomic<int> preflights_{0};
  std::atomic<int> requests_{0};
};

}  // namespace platform::permissions
