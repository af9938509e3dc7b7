#include <algorithm>

#include "platform/speech/recognition_engine.h"

namespace platform::speech {

void JoiningEndpointer::process(std::span<const float> samples, std::int64_t position, std::vector<Boundary>& out) {
  heard_.clear();
  inner_->process(samples, position, heard_);
  position_ = position + std::int64_t(samples.size());
  for (const auto& boundary : heard_) {
    if (boundary.kind == Boundary::Kind::speechEnd) {
      pendingEnd_ = boundary.position;
      continue;
    }
    if (pendingEnd_) {
      // Speech again within the pause: the same utterance goes on.
      if (boundary.position - *pendingEnd_ < pause_) {
        pendingEnd_.reset();
        continue;
      }
      out.push_back({Boundary::Kind::speechEnd, *pendingEnd_});
      pendingEnd_.reset();
    }
    out.push_back(boundary);
  }
  if (pendingEnd_ && position_ - *pendingEnd_ >= pause_) {
    out.push_back({Boundary::Kind::speechEnd, *pendingEnd_});
    pendingEnd_.reset();
  }
}

void JoiningEndpointer::reset() {
  inner_->reset();
  pendingEnd_.reset();
}

std::optional<std::int64_t> JoiningEndpointer::quietSince() const {
  // Known before the pause has passed: the utterance ends there unless speech resumes first.
  return pendingEnd_ ? pendingEnd_ : inner_->quietSince();
}

std::optional<std::int64_t> JoiningEndpointer::pauseSince() const {
  return pendingEnd_ ? pendingEnd_ : inner_->pauseSince();
}

}  // namespace platform::speech
