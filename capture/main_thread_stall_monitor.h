#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock/clock.h"
#include "platform/concurrency/strand.h"

namespace ostrel {

// Gap between main-thread heartbeats, judged once per tick.
struct StallDetector {
  double threshold = 5.0;
  std::optional<double> stallStartedAt;
  bool inStall = false;

  struct Result {
    enum class Kind { began, ended } kind;
    double seconds;  // the gap at the start, the whole stall at the end
  };
  std::optional<Result> evaluate(double heartbeat, double now);
};

// Notices a main thread that stopped responding for more than 5 s while the microphone
// is captured, and logs the engine stage that was running. The ticks run on the monitor's
// own queue; only the heartbeat is posted to the main thread. The clock's timers must not
// fire on the main thread, or a stalled main thread would also stall the ticks.
class MainThreadStallMonitor {
 public:
  using PostToMain = std::function<void(std::function<void()>)>;

  MainThreadStallMonitor(platform::Clock& clock, PostToMain postToMain, std::function<std::string()> stage);
  ~MainThreadStallMonitor();
  MainThreadStallMonitor(const MainThreadStallMonitor&) = delete;
  MainThreadStallMonitor& operator=(const MainThreadStallMonitor&) = delete;

  void start();
  void stop();

  // The monitor's queue, "com.ostrel.recorder.main-stall-monitor".
  platform::Strand& queue();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ostrel
