#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/log/logger.h"

namespace ostrel {

// Which microphone engine step is running right now, for log lines and stall reports.
// One instance per process.
class MicStageTracker {
 public:
  static MicStageTracker& shared();

  // Logged stages.
  void begin(std::string_view stage);
  void end(std::string_view stage);
  // Silent stages only set the current stage.
  void setCurrent(std::string_view stage);
  std::string current() const;

  // Runs `make` (which creates an engine) as a logged stage and returns what it made.
  template <typename Make>
  auto makeEngine(std::string_view stage, Make&& make) {
    begin(stage);
    auto engine = make();
    end(stage);
    return engine;
  }

  MicStageTracker() = default;

 private:
  mutable std::mutex mutex_;
  std::string current_ = "idle";
  platform::log::Logger log_{"MicStage"};
};

}  // namespace ostrel
