#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/core/date.h"
#include "platform/log/log_store.h"
#include "platform/log/logger.h"

namespace ostrel {

// What the recorder asks of a watcher for hangs of the sound service: a handler called on
// the main thread for each hang detected, until it is stopped. Main thread.
class HangWatcher {
 public:
  using Handler = std::function<void()>;
  virtual ~HangWatcher() = default;
  // Replaces a running watch with a new one.
  virtual void start(Handler handler) = 0;
  virtual void stop() = 0;
};

// The watcher where the sound service has no hang to watch for (a monitor stream has no
// IO thread that can stall): it never reports.
class QuietHangWatcher final : public HangWatcher {
 public:
  void start(Handler) override {}
  void stop() override {}
};

// While a recording runs, reads the last minute of the sound daemon's log every 3 s and
// reports each new error or fault entry that mentions the IO-thread time-out once to a
// handler on the main thread. It only reads and logs; the recorder decides what to do.
class CoreAudioHangWatcher final : public HangWatcher {
 public:
  using Post = std::function<void(std::function<void()>)>;

  struct Options {
    std::string process = "coreaudiod";
    std::string pattern = "StartIOThread";
  };

  // What one poll loop keeps for its lifetime.
  struct PollState {
    long pollCount = 0;
    std::map<std::string, platform::Date> reported;
  };

  static constexpr double kPollIntervalSeconds = 3;
  static constexpr double kWindowSeconds = 60;
  static constexpr double kRememberSeconds = 90;

  CoreAudioHangWatcher(std::shared_ptr<platform::log::LogStore> store, platform::Clock& clock, Post postToMain,
                       Options options);
  CoreAudioHangWatcher(std::shared_ptr<platform::log::LogStore> store, platform::Clock& clock, Post postToMain)
      : CoreAudioHangWatcher(std::move(store), clock, std::move(postToMain), Options{}) {}
  ~CoreAudioHangWatcher() override;
  CoreAudioHangWatcher(const CoreAudioHangWatcher&) = delete;
  CoreAudioHangWatcher& operator=(const CoreAudioHangWatcher&) = delete;

  // Main thread. Replaces a running loop with a new one that starts afresh.
  void start(Handler handler) override;
  void stop() override;
  bool isRunning() const { return thread_.joinable(); }

  // One poll of the loop, at the clock's current date.
  void poll(PollState& state, const Handler& handler);

  // True when the entry is new, and then remembers it; forgets entries older than 90 s.
  static bool shouldReport(platform::Date date, const std::string& message, platform::Date now,
                           std::map<std::string, platform::Date>& reported);

 private:
  void run(platform::CancellationToken token, Handler handler);

  std::shared_ptr<platform::log::LogStore> store_;
  platform::Clock& clock_;
  Post post_;
  Options options_;
  platform::log::Logger log_{"CoreAudioHangWatcher"};
  platform::CancellationSource stopSource_;
  std::thread thread_;
};

}  // namespace ostrel
