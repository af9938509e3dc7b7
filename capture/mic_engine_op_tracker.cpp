#include "capture/mic_engine_op_tracker.h"

namespace ostrel {

void MicEngineOpTracker::begin(std::string operation, std::string stage) {
  const double at = now_();
  std::lock_guard guard(mutex_);
  state_ = Snapshot{std::move(operation), std::move(stage), at};
}

void MicEngineOpTracker::progress(std::string stage) {
  const double at = now_();
  std::lock_guard guard(mutex_);
  if (!state_) return;
  state_->stage = std::move(stage);
  state_->lastProgressAt = at;
}

void MicEngineOpTracker::clear() {
  std::lock_guard guard(mutex_);
  state_.reset();
}

std::optional<MicEngineOpTracker::Snapshot> MicEngineOpTracker::snapshot() const {
  std::lock_guard guard(mutex_);
  return state_;
}

}  // namespace ostrel
