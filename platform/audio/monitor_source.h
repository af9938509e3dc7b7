#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/result.h"

namespace platform::audio {

// How a stream's samples are laid out, in the terms capture code checks them by.
struct StreamDescription {
  static constexpr std::uint32_t kLinearPCM = 0x6C70636D;  // 'lpcm'
  static constexpr std::uint32_t kFlagIsFloat = 0x1;
  static constexpr std::uint32_t kFlagIsSignedInteger = 0x4;
  static constexpr std::uint32_t kFlagIsPacked = 0x8;
  static constexpr std::uint32_t kFlagIsNonInterleaved = 0x20;

  double sampleRate = 0;
  std::uint32_t formatID = kLinearPCM;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 1;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;

  bool isNonInterleaved() const { return (formatFlags & kFlagIsNonInterleaved) != 0; }
  // 32-bit float, interleaved, packed.
  static StreamDescription float32Interleaved(double sampleRate, std::uint32_t channels);
  bool operator==(const StreamDescription&) const = default;
};

// One delivery of a monitor stream: one plane when interleaved, one per channel when not.
// Valid only during the call.
struct MonitorBuffer {
  static constexpr int kMaxPlanes = 8;
  struct Plane {
    const void* data = nullptr;
    std::uint32_t byteSize = 0;
  };
  const StreamDescription* description = nullptr;
  int planeCount = 0;
  std::array<Plane, kMaxPlanes> planes{};
  // CLOCK_MONOTONIC nanoseconds of the first frame, when the server's timing is known.
  std::optional<std::uint64_t> hostTime;
};

// Which step of opening or starting a stream failed, with the sound server's error code.
struct MonitorError {
  enum class Step { resolveMonitor, createStream, readFormat, connect, start };
  Step step = Step::resolveMonitor;
  int code = 0;
  std::string description;
};

// One record stream on the default sink's monitor. Handlers run on the sound server's
// thread; after stop() returns none runs again.
class MonitorStream {
 public:
  using BufferHandler = std::function<void(const MonitorBuffer&)>;
  // The stream stopped by itself: it failed or ended, its sink went away, or the default
  // sink changed. At most once per stream.
  using StoppedHandler = std::function<void(const std::string& reason)>;

  virtual ~MonitorStream() = default;
  virtual const StreamDescription& description() const = 0;
  // The monitor source it records, "<sink>.monitor".
  virtual const std::string& monitorName() const = 0;
  // Connects the stream; delivery begins once start() succeeds.
  virtual Result<void, MonitorError> connect(BufferHandler onBuffer, StoppedHandler onStopped) = 0;
  virtual Result<void, MonitorError> start() = 0;
  // After start(): blocks until the server delivered a first buffer or the time passed. A
  // sink that was idle takes a while to run; a caller that must not miss its start waits.
  virtual bool waitUntilDelivering(double seconds) = 0;
  virtual bool isConnected() const = 0;
  virtual bool isStarted() const = 0;
  // Disconnects what exists; any number of times.
  virtual void stop() = 0;
};

// Records what the machine plays: the monitor of the default sink, resolved from the
// server's default sink name + ".monitor". This process's own playback is not excluded.
class MonitorSource {
 public:
  enum class Mode {
    // FLOAT32LE, 48000 Hz, stereo, interleaved; stops by itself on a default sink change.
    fixedFormat,
    // The monitor's own rate and channels as float.
    nativeFormat,
  };
  struct Request {
    Mode mode = Mode::fixedFormat;
    // The stream's media.name, so the server's stream list shows which capture it is.
    std::string mediaName;
    double sampleRate = 48000;
    std::uint32_t channelCount = 2;
  };

  virtual ~MonitorSource() = default;
  virtual Result<std::shared_ptr<MonitorStream>, MonitorError> open(const Request& request) = 0;

  // The sound server's monitor of the default sink.
  static std::shared_ptr<MonitorSource> system();
};

}  // namespace platform::audio
