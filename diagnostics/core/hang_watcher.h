#pragma once

#include <functional>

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

}  // namespace ostrel
