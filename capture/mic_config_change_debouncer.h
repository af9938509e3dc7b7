#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ostrel {

// Folds a burst of engine configuration-change notifications into one handling: only the
// last poke's fire runs the handler. Used only on the engine queue.
class MicConfigChangeDebouncer : public std::enable_shared_from_this<MicConfigChangeDebouncer> {
 public:
  // Runs `work` on the engine queue after `delay` seconds (at once when not above 0).
  using Schedule = std::function<void(double delay, std::function<void()> work)>;

  static std::shared_ptr<MicConfigChangeDebouncer> make(double quietInterval, Schedule schedule,
                                                        std::function<void()> handler);

  void poke(double after);
  void cancel();
  void fire(std::int64_t generation);

  double quietInterval() const { return quietInterval_; }
  bool isPending() const { return isPending_; }
  std::int64_t generation() const { return generation_; }

 private:
  MicConfigChangeDebouncer(double quietInterval, Schedule schedule, std::function<void()> handler)
      : quietInterval_(quietInterval), schedule_(std::move(schedule)), handler_(std::move(handler)) {}

  double quietInterval_;
  Schedule schedule_;
  std::function<void()> handler_;
  std::int64_t generation_ = 0;
  bool isPending_ = false;
};

}  // namespace ostrel
