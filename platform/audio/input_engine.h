#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/audio/audio_device_description.h"
#include "platform/media/audio_format.h"
#include "platform/media/pcm_buffer.h"

namespace platform {
class SerialExecutor;
}

namespace platform::audio {

// The microphone's audio engine: one input node whose output format is the default
// source's rate and channels as planar float32, one tap on it, and the engine's run
// state. Node and tap operations raise PlatformException for device trouble and misuse;
// callers go through the exception bridge.
class InputEngine {
 public:
  // Called on the audio thread for each buffer of exactly the tap's buffer size, with the
  // CLOCK_MONOTONIC nanoseconds of its first frame (0 when unknown). The buffer is valid
  // only during the call.
  using TapBlock = std::function<void(const media::PcmBuffer& buffer, std::uint64_t hostTime)>;
  using ObserverId = std::uint64_t;

  virtual ~InputEngine() = default;

  // The input node's output format on bus 0; 0 channels or rate 0 when nothing can be read.
  virtual media::AudioFormat inputFormat() = 0;
  // The hardware side of the input node on bus 0, for telling whether rates settled.
  virtual media::AudioFormat hardwareInputFormat() = 0;

  // Raises PlatformException when a tap is already installed or the stream cannot be made.
  virtual void installTap(std::uint32_t bufferSize, const media::AudioFormat& format, TapBlock block) = 0;
  // Nothing to do without a tap.
  virtual void removeTap() = 0;

  virtual void prepare() = 0;
  // Raises PlatformException{"AudioEngineStart", reason} when the engine does not start.
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isRunning() = 0;

  // Configuration changes (the stream moved, was suspended or failed, the default input
  // changed, or its format changed). Handlers run on the engine's queue, never after
  // removal and never after the engine is gone.
  virtual ObserverId addConfigurationChangeObserver(std::function<void()> handler) = 0;
  virtual void removeConfigurationChangeObserver(ObserverId id) = 0;

  // The system's default input device; nothing when it cannot be read.
  virtual std::optional<std::uint32_t> defaultInputDeviceID() = 0;
  virtual AudioDeviceDescription describeDevice(std::uint32_t deviceID) = 0;
};

// Makes a fresh engine; the microphone engine's bounce replaces its engine with one.
using InputEngineFactory = std::function<std::unique_ptr<InputEngine>()>;

// An engine over the sound server: the tap is a FLOAT32LE record stream on the default
// source (10 ms fragments, following default moves), re-blocked into buffers of the
// tap's size. Configuration changes are posted to `queue`.
std::unique_ptr<InputEngine> makePulseInputEngine(SerialExecutor& queue);

}  // namespace platform::audio
