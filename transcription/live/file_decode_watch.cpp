/*
 * Keeps, under one mutex, when decoding last got further and what its windows are doing, and
 * derives from them the idle time and the stall threshold to compare it with. progressed and heard
 * write this state; sinceProgress and bounded only read it.
 */
#include "transcription/live/file_decode_watch.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

FileDecodeWatch::FileDecodeWatch(platform::Clock& clock) : clock_(clock), last_(clock.now(platform::ClockKind::continuous)) {}

void FileDecodeWatch::progressed() {
  const auto now = clock_.now(platform::ClockKind::continuous);
  std::lock_guard lock(mutex_);
  last_ = now;
}

void FileDecodeWatch::heard(const platform::speech::LongDecodeProgress& progress) {
  const auto now = clock_.now(platform::ClockKind::continuous);
  std::lock_guard lock(mutex_);
  last_ = now;
  waiting_ = progress.waiting;
  running_ = progress.running;
  // An absent or non-finite figure leaves the last one in place. The expected cost is replaced,
  // while the slowest only grows.
  if (progress.expectedWindowSeconds && std::isfinite(*progress.expectedWindowSeconds)) {
    expected_ = progress.expectedWindowSeconds;
  }
  if (progress.decodedSeconds && std::isfinite(*progress.decodedSeconds)) {
    slowest_ = std::max(slowest_.value_or(0.0), *progress.decodedSeconds);
  }
}

platform::Nanos FileDecodeWatch::sinceProgress() const {
  const auto now = clock_.now(platform::ClockKind::continuous);
  std::lock_guard lock(mutex_);
  if (waiting_ > 0 && running_ == 0) return platform::Nanos::zero();
  return now - last_;
}

FinalizeStallPolicy FileDecodeWatch::bounded(FinalizeStallPolicy policy) const {
  std::lock_guard lock(mutex_);
  if (running_ == 0) return policy;
  platform::Nanos window = kUnmeasuredWindowBound;
  // Costs of 5 s and 8 s allow 4 * 8 = 32 s; at 2 s the 8 s allowed would not lower a 15 s
  // threshold.
  if (expected_ || slowest_) {
    const double cost = std::max(expected_.value_or(0.0), slowest_.value_or(0.0));
    window = std::chrono::duration_cast<platform::Nanos>(std::chrono::duration<double>(kWindowCostFactor * cost));
  }
  policy.stallThreshold = std::max(policy.stallThreshold, window);
  return policy;
}

}  // namespace ostrel
