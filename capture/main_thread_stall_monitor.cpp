#include "capture/main_thread_stall_monitor.h"

#include <cstdio>
#include <mutex>

#include "platform/log/logger.h"

namespace ostrel {

std::optional<StallDetector::Result> StallDetector::evaluate(double heartbeat, double now) {
  const double gap = now - heartbeat;
  if (gap > threshold) {
    if (inStall) return std::nullopt;
    stallStartedAt = heartbeat;
    inStall = true;
    return Result{Result::Kind::began, gap};
  }
  if (!inStall) return std::nullopt;
  const double duration = std::max(0.0, now - stallStartedAt.value_or(heartbeat));
  stallStartedAt.reset();
  inStall = false;
  return Result{Result::Kind::ended, duration};
}

struct MainThreadStallMonitor::State : std::enable_shared_from_this<State> {
  State(platform::Clock& clock, PostToMain postToMain, std::function<std::string()> stage)
      : clock(clock), postToMain(std::move(postToMain)), stage(std::move(stage)) {}

  struct Heartbeat {
    std::mutex mutex;
    double value = 0;
  };

  platform::Clock& clock;
  PostToMain postToMain;
  std::function<std::string()> stage;
  platform::log::Logger log{"MainStall"};
  platform::Strand queue{"com.ostrel.recorder.main-stall-monitor"};
  std::shared_ptr<Heartbeat> heartbeat = std::make_shared<Heartbeat>();

  // Queue only.
  bool running = false;
  std::uint64_t generation = 0;
  std::optional<platform::TimerId> timer;
  platform::Nanos nextDeadline{0};
  StallDetector detector;

  void scheduleTick() {
    std::weak_ptr<State> weak = weak_from_this();
    const std::uint64_t g = generation;
    timer = clock.schedule(platform::ClockKind::uptime, nextDeadline, [weak, g] {
      auto self = weak.lock();
      if (!self) return;
      self->queue.post([weak, g] {
        if (auto state = weak.lock()) state->tick(g);
      });
    });
  }

  void tick(std::uint64_t g) {
    if (!running || g != generation) return;
    auto beat = heartbeat;
    platform::Clock* c = &clock;
    postToMain([beat, c] {
      const double now = c->uptimeSeconds();
      std::lock_guard guard(beat->mutex);
      beat->value = now;
    });
    double hb;
    {
      std::lock_guard guard(heartbeat->mutex);
      hb = heartbeat->value;
    }
    const double now = clock.uptimeSeconds();
    if (auto result = detector.evaluate(hb, now)) {
      char text[64];
      std::snprintf(text, sizeof text, "%.1fs", result->seconds);
      const std::string prefix =
          result->kind == StallDetector::Result::Kind::began ? "main thread stalled: " : "main thread recovered after ";
      log.error(prefix + text + " stage=" + stage());
    }
    nextDeadline += platform::seconds(1.0);
    scheduleTick();
  }
};

MainThreadStallMonitor::MainThreadStallMonitor(platform::Clock& clock, PostToMain postToMain,
                                               std::function<std::string()> stage)
    : state_(std::make_shared<State>(clock, std::move(postToMain), std::move(stage))) {
  std::lock_guard guard(state_->heartbeat->mutex);
  state_->heartbeat->value = clock.uptimeSeconds();
}

MainThreadStallMonitor::~MainThreadStallMonitor() {
  stop();
  state_->queue.sync();
}

void MainThreadStallMonitor::start() {
  auto state = state_;
  state->queue.post([state] {
    if (state->running) return;
    {
      std::lock_guard guard(state->heartbeat->mutex);
      state->heartbeat->value = state->clock.uptimeSeconds();
    }
    state->running = true;
    ++state->generation;
    state->detector = StallDetector{};
    state->nextDeadline = state->clock.now(platform::ClockKind::uptime) + platform::seconds(1.0);
    state->scheduleTick();
  });
}

void MainThreadStallMonitor::stop() {
  auto state = state_;
  state->queue.post([state] {
    if (!state->running) return;
    state->running = false;
    ++state->generation;
    if (state->timer) state->clock.cancel(*state->timer);
    state->timer.reset();
  });
}

platform::Strand& MainThreadStallMonitor::queue() { return state_->queue; }

}  // namespace ostrel
