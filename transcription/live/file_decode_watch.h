#pragma once

#include <mutex>
#include <optional>

#include "platform/clock/clock.h"
#include "platform/speech/recognition_engine.h"
#include "transcription/finalize_stall_policy.h"

namespace ostrel {

// Whether the transcription of a stored recording still gets further. Its analyzer gets
// further when it takes input or a window of a piece is decoded; a window waiting for its
// threads is no time without progress, and a window being decoded may take what windows take
// on this machine (the engine's timing, or the slowest window of the run when that is slower)
// several times over before the decoder counts as stopped. Any thread.
class FileDecodeWatch {
 public:
  // How many times a window's cost a running window may take.
  static constexpr double kWindowCostFactor = 4;
  // What a running window may take while no window's cost is known yet.
  static constexpr platform::Nanos kUnmeasuredWindowBound = std::chrono::minutes(4);

  explicit FileDecodeWatch(platform::Clock& clock);

  // Progress now: the watch starts, or the analyzer took input.
  void progressed();
  void heard(const platform::speech::LongDecodeProgress& progress);

  // The time since the decoder last got further; none while it only waits for threads.
  platform::Nanos sinceProgress() const;
  // `policy` with its stall threshold raised to what the window being decoded may take.
  FinalizeStallPolicy bounded(FinalizeStallPolicy policy) const;

 private:
  platform::Clock& clock_;
  mutable std::mutex mutex_;
  platform::Nanos last_{};
  int waiting_ = 0;
  int running_ = 0;
  std::optional<double> expected_;
  std::optional<double> slowest_;
};

}  // namespace ostrel
