#pragma once

#include <functional>
#include <memory>

#include "capture/mic_engine_controller.h"
#include "platform/audio/input_engine.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/serial_executor.h"

namespace ostrel {

inline constexpr const char* kMicEngineQueueLabel = "com.ostrel.recorder.mic.engine";

// The microphone engine controller of a new recording: its own serial queue, the system's
// uptime clock and the sound server's input engine. Each recording gets a queue of its own,
// so an engine call stuck in an earlier recording never holds up the next one.
std::shared_ptr<MicEngineController> makeMicEngineController();

// The same over another clock and engine maker (tests); `engines` receives the new queue.
using MicEngineFactoryMaker = std::function<platform::audio::InputEngineFactory(platform::SerialExecutor& queue)>;
std::shared_ptr<MicEngineController> makeMicEngineController(platform::Clock& clock, MicEngineFactoryMaker engines);

}  // namespace ostrel
