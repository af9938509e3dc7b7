/*
 * Holds jobs and log lines behind mutexes, so that a test chooses when jobs run and can search the
 * log afterwards.
 */
#include "capture/tests/mic_engine_test_support.h"

namespace ostrel::testing {

void ManualQueue::post(std::function<void()> job) {
  std::lock_guard guard(mutex_);
  jobs_.push_back(std::move(job));
}

void ManualQueue::drain() {
  // A job that drains again, directly or through the clock's pump, returns here, so jobs never
  // nest.
  if (draining_) return;
  draining_ = true;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard guard(mutex_);
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs unlocked, so a job may post another, which this same loop then picks up.
    job();
  }
  draining_ = false;
}

void TimedLogSink::write(const platform::log::LogRecord& record) {
  const double uptime = clock_.uptimeSeconds();
  std::lock_guard guard(mutex_);
  lines_.push_back({uptime, record.message});
}

std::vector<TimedLogSink::Line> TimedLogSink::lines() const {
  std::lock_guard guard(mutex_);
  return lines_;
}

std::vector<TimedLogSink::Line> TimedLogSink::withPrefix(const std::string& prefix) const {
  std::vector<Line> found;
  for (const auto& line : lines()) {
    // Searching backwards from position 0 matches only at the start of the message.
    if (line.message.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

bool TimedLogSink::contains(const std::string& fragment) const {
  for (const auto& line : lines()) {
    if (line.message.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace ostrel::testing
