#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/permissions/capture_authorization.h"

namespace platform::permissions {

// Any authorisation state. A request while undecided is answered with `answerOnRequest`
// (and the state follows it), at once or, with `holdRequests`, only when the test calls
// answerHeldRequests(); decided states answer with their own verdict.
class FakeCaptureAuthorization final : public CaptureAuthorization {
 public:
  explicit FakeCaptureAuthorization(CaptureAuthorizationStatus status = CaptureAuthorizationStatus::authorized)
      : status_(status) {}

  CaptureAuthorizationStatus status() const override {
    ++statusReads_;
    return status_.load();
  }
  void requestAccess(std::function<void(bool)> completion) override {
    ++requests_;
    if (holdRequests) {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(completion));
      return;
    }
    answer(completion);
  }
  void answerHeldRequests() {
    std::vector<std::function<void(bool)>> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& completion : held) answer(completion);
  }

  void setStatus(CaptureAuthorizationStatus status) { status_ = status; }
  int statusReads() const { return statusReads_.load(); }
  int requests() const { return requests_.load(); }

  bool answerOnRequest = true;
  bool holdRequests = false;

 private:
  void answer(const std::function<void(bool)>& completion) {
    if (status_.load() == CaptureAuthorizationStatus::notDetermined) {
      status_ = answerOnRequest ? CaptureAuthorizationStatus::authorized : CaptureAuthorizationStatus::denied;
    }
    if (completion) completion(status_.load() == CaptureAuthorizationStatus::authorized);
  }

  std::atomic<CaptureAuthorizationStatus> status_;
  mutable std::atomic<int> statusReads_{0};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::vector<std::function<void(bool)>> held_;
};

}  // namespace platform::permissions
