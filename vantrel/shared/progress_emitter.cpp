/*
 * Keeps at most one progress stream open, with the mutex guarding stream_ and isActive_ together:
 * ensureSession opens it, yield feeds it, and report or finishSession ends and drops it.
 */
#include "vantrel/shared/progress_emitter.h"

namespace vantrel {

ProgressEmitter::Stream ProgressEmitter::ensureSession() {
  std::lock_guard lock(mutex_);
  if (stream_) return stream_;
  stream_ = std::make_shared<platform::Channel<double>>();
  isActive_ = true;
  stream_->push(0.0);
  return stream_;
}

void ProgressEmitter::yield(double fraction) {
  std::lock_guard lock(mutex_);
  if (!isActive_ || !stream_) return;
  stream_->push(fraction < 0 ? 0.0 : (fraction > 1 ? 1.0 : fraction));
}

void ProgressEmitter::report() {
  std::lock_guard lock(mutex_);
  if (!isActive_) return;
  if (stream_) {
    stream_->push(1.0);
    stream_->finish();
  }
  // Dropping the stream lets the next ensureSession open a fresh one; holders of the finished one
  // keep it alive.
  stream_.reset();
  isActive_ = false;
}

void ProgressEmitter::finishSession(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (stream_) stream_->finish(error);
  stream_.reset();
  isActive_ = false;
}

bool ProgressEmitter::isActive() const {
  std::lock_guard lock(mutex_);
  return isActive_;
}

}  // namespace vantrel
