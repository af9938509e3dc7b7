/*
 * Implements a fake tone engine that counts calls and keeps samples in a mutex-guarded Log shared
 * with the test, which can still read it after the engine is gone. A completion waits in the Log
 * until finishPlaying() runs it, or until a new buffer, stopPlayer(), stop() or the destructor
 * drops it.
 */
#include "platform/audio/tone_engine.h"

namespace platform::audio {

FakeToneEngine::FakeToneEngine(std::shared_ptr<Log> log, media::AudioFormat format, bool failStart)
    : log_(std::move(log)), format_(format), failStart_(failStart) {
  std::lock_guard lock(log_->mutex);
  ++log_->alive;
}

FakeToneEngine::~FakeToneEngine() {
  std::lock_guard lock(log_->mutex);
  --log_->alive;
  log_->completion = nullptr;
}

Result<void, Error> FakeToneEngine::start() {
  std::lock_guard lock(log_->mutex);
  ++log_->starts;
  // A refused start is still counted, and running_ keeps its value.
  if (failStart_) return fail(Error{"AudioEngineStart", 0, "no output", {}});
  running_ = true;
  return {};
}

void FakeToneEngine::scheduleBuffer(const media::PcmBuffer& buffer, std::function<void()> completion) {
  std::lock_guard lock(log_->mutex);
  const float* samples = buffer.channel(0);
  log_->scheduled.emplace_back(samples, samples + buffer.frameLength());
  log_->completion = std::move(completion);
}

void FakeToneEngine::play() {
  std::lock_guard lock(log_->mutex);
  ++log_->plays;
}

void FakeToneEngine::stopPlayer() {
  std::lock_guard lock(log_->mutex);
  ++log_->playerStops;
  log_->completion = nullptr;
}

void FakeToneEngine::stop() {
  std::lock_guard lock(log_->mutex);
  ++log_->stops;
  log_->completion = nullptr;
  running_ = false;
}

void FakeToneEngine::finishPlaying(Log& log) {
  std::function<void()> completion;
  {
    std::lock_guard lock(log.mutex);
    // Taken out under the lock but run after it, as the completion may call back into the engine,
    // which locks the same mutex. The reset matters because a moved-from std::function has no
    // specified content, and a second call must find nothing to run.
    completion = std::move(log.completion);
    log.completion = nullptr;
  }
  if (completion) completion();
}

}  // namespace platform::audio
