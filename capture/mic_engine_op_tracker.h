#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel {

// The engine operation in progress and when it last made progress, for the capture
// session's watchdog and the failure records.
class MicEngineOpTracker {
 public:
  struct Snapshot {
    std::string operation;
    std::string stage;
    double lastProgressAt = 0;  // uptime seconds

    bool operator==(const Snapshot&) const = default;
  };

  explicit MicEngineOpTracker(std::function<double()> now) : now_(std::move(now)) {}

  void begin(std::string operation, std::string stage = "-");
  void progress(std::string stage);
  void clear();
  std::optional<Snapshot> snapshot() const;

 private:
  std::function<double()> now_;
  mutable std::mutex mutex_;
  std::optional<Snapshot> state_;
};

}  // namespace ostrel
