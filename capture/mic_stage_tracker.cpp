#include "capture/mic_stage_tracker.h"

namespace ostrel {

MicStageTracker& MicStageTracker::shared() {
  static MicStageTracker tracker;
  return tracker;
}

void MicStageTracker::begin(std::string_view stage) {
  setCurrent(stage);
  log_.notice("mic stage begin: " + std::string(stage));
}

void MicStageTracker::end(std::string_view stage) {
  log_.notice("mic stage end: " + std::string(stage));
  setCurrent("idle");
}

void MicStageTracker::setCurrent(std::string_view stage) {
  std::lock_guard guard(mutex_);
  current_.assign(stage);
}

std::string MicStageTracker::current() const {
  std::lock_guard guard(mutex_);
  return current_;
}

}  // namespace ostrel
