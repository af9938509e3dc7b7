#include "session/control/make_mic_engine_controller.h"

#include <mutex>
#include <vector>

#include "platform/clock/system_clock.h"
#include "platform/concurrency/strand.h"

namespace ostrel {
namespace {

// A stopped controller's timers (supply watch, back-off waits) still post to its queue for
// up to two minutes, and its last reference may be dropped inside one of the queue's own
// jobs, where a strand cannot be destroyed. The queues, one small object per recording,
// are therefore kept for the life of the process.
platform::Strand& newEngineQueue() {
  static std::mutex mutex;
  static auto* queues = new std::vector<std::unique_ptr<platform::Strand>>();
  std::lock_guard lock(mutex);
  queues->push_back(std::make_unique<platform::Strand>(kMicEngineQueueLabel));
  return *queues->back();
}

}  // namespace

std::shared_ptr<MicEngineController> makeMicEngineController(platform::Clock& clock, MicEngineFactoryMaker engines) {
  platform::Strand& queue = newEngineQueue();
  return MicEngineController::make(queue, clock, engines(queue));
}

std::shared_ptr<MicEngineController> makeMicEngineController() {
  return makeMicEngineController(platform::SystemClock::shared(), [](platform::SerialExecutor& queue) {
    return platform::audio::InputEngineFactory([&queue] { return platform::audio::makePulseInputEngine(queue); });
  });
}

}  // namespace ostrel
