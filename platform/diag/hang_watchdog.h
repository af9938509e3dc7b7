#pragma once

#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"

namespace platform::diag {

// Watches the main loop from a thread of its own: a ping is posted every 250 ms, and when
// one waits 2 s or more the main thread is interrupted (SIGUSR2) to sample its stack.
// Once the loop answers again, a hang record with the stall's length goes to
// `<reports>/hang-<pid>-<n>.rec` for the next launch. One watchdog per process.
class HangWatchdog {
 public:
  using Post = std::function<void(std::function<void()>)>;
  struct Options {
    Nanos pingInterval = seconds(0.25);
    Nanos threshold = seconds(2.0);
  };

  // `postToMain` queues work on the main loop; `clock` gives uptime on any thread.
  HangWatchdog(std::filesystem::path reportsDirectory, Post postToMain, Clock& clock, Options options);
  HangWatchdog(std::filesystem::path reportsDirectory, Post postToMain, Clock& clock)
      : HangWatchdog(std::move(reportsDirectory), std::move(postToMain), clock, Options{}) {}
  ~HangWatchdog();
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

  // On the main thread: that thread is the one watched.
  void start(const std::string& buildVersion);
  void stop();

  int recordsWritten() const { return recordsWritten_.load(); }

 private:
  void run();
  void writeRecord(Nanos duration);

  std::filesystem::path directory_;
  Post post_;
  Clock& clock_;
  Options options_;
  pthread_t mainThread_{};
  CancellationSource stopSource_;
  std::thread thread_;
  std::atomic<int> recordsWritten_{0};
};

}  // namespace platform::diag
