#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/audio_pipeline.h"
#include "capture/buffer_pool.h"
#include "platform/clock/manual_clock.h"
#include "platform/concurrency/serial_executor.h"
#include "platform/log/logger.h"

namespace ostrel::testing {

// The engine queue run by hand on the test thread: jobs run when the test (or the manual
// clock's pump) drains it, never inside another job.
class ManualQueue final : public platform::SerialExecutor {
 public:
  void post(std::function<void()> job) override;
  void drain();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;
};

// Keeps every log line with the manual clock's uptime at the moment it was written.
class TimedLogSink final : public platform::log::LogSink {
 public:
  explicit TimedLogSink(const platform::ManualClock& clock) : clock_(clock) {}
  void write(const platform::log::LogRecord& record) override;
  struct Line {
    double uptime;
    std::string message;
  };
  std::vector<Line> lines() const;
  std::vector<Line> withPrefix(const std::string& prefix) const;
  bool contains(const std::string& fragment) const;

 private:
  const platform::ManualClock& clock_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

class DiscardingConsumer final : public PooledBufferConsumer {
 public:
  void append(std::shared_ptr<PooledAudioBuffer> buffer, std::int64_t) override { buffer->release(); }
  void finish(Finished done) override { done({}); }
};

}  // namespace ostrel::testing
