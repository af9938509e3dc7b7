#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// A one-shot event that others can wait for or subscribe to. Copies share the event.
class Completion {
 public:
  Completion() : state_(std::make_shared<State>()) {}

  void complete() const;
  bool isComplete() const;
  void wait() const;
  // Runs `fn` once the event has happened: at once, on this thread, when it already has;
  // else on the completing thread.
  void onComplete(std::function<void()> fn) const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool complete = false;
    std::vector<std::function<void()>> waiters;
  };
  std::shared_ptr<State> state_;
};

}  // namespace platform
