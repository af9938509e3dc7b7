#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <variant>

#include "capture/audio_ring_buffer.h"
#include "capture/first_host_time_anchor.h"
#include "platform/audio/monitor_source.h"
#include "platform/core/error.h"
#include "platform/core/result.h"
#include "platform/media/audio_format.h"

namespace ostrel {

using WakeupSemaphore = std::counting_semaphore<>;

// The rules every system-audio format meets before a source hands frames to a pipeline.
struct SystemAudioFormatContract {
  struct ViolationError {
    enum class Kind { wrongBitDepth, wrongBytesPerFrame, notLinearPCM, notFloat, notInterleaved };
    Kind kind = Kind::notLinearPCM;
    std::int64_t bitsPerChannel = 0;  // wrongBitDepth
    std::int64_t expected = 0;        // wrongBytesPerFrame
    std::int64_t actual = 0;
    std::string localizedDescription() const;
    bool operator==(const ViolationError&) const = default;
  };
  // The first rule that does not hold, in this order: linear PCM, float, 32 bits,
  // interleaved, bytes per frame = channels x 4. Rate and channel count are free.
  static platform::Result<void, ViolationError> validate(const platform::audio::StreamDescription& description);
};

// The process-tap source's failures, each with the sound server's error code.
struct TapError {
  enum class Kind { processTapCreateFailed, aggregateCreateFailed, tapFormatUnavailable, ioProcCreateFailed,
                    deviceStartFailed };
  Kind kind = Kind::processTapCreateFailed;
  std::int32_t status = 0;
  std::string localizedDescription() const;
  bool operator==(const TapError&) const = default;
};

// The failures of the fixed-format monitor source: the default output's monitor, recorded as the
// screen-capture mode asks for it.
struct MonitorSourceError {
  enum class Kind { unsupportedPlanarChannelCount, noDisplay, streamUnavailable };
  Kind kind = Kind::streamUnavailable;
  std::uint32_t channelCount = 0;  // unsupportedPlanarChannelCount
  std::string localizedDescription() const;
  bool operator==(const MonitorSourceError&) const = default;
};

// The capture session's own failure: nothing to try.
struct SystemAudioStartError {
  enum class Kind { allBackendsFailed };
  Kind kind = Kind::allBackendsFailed;
  std::string localizedDescription() const;
  bool operator==(const SystemAudioStartError&) const = default;
};

// Any of the above, or a platform error passed on unchanged.
struct SystemAudioError {
  std::variant<SystemAudioFormatContract::ViolationError, TapError, MonitorSourceError, SystemAudioStartError,
               platform::Error>
      detail;
  std::string localizedDescription() const;
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&detail);
  }
};

// A source of system audio, driven by the capture session in this order: prepare, then
// startProducing; stop at any time, any number of times; after stop, prepare again.
class SystemAudioCapture {
 public:
  virtual ~SystemAudioCapture() = default;
  // Makes the platform objects; the format is 32-bit float planar at the source's rate and
  // channel count, what the pipeline's buffers hold. Blocking; call off the main thread.
  virtual platform::Result<platform::media::AudioFormat, SystemAudioError> prepare() = 0;
  // Starts delivery of interleaved float frames into the ring. Blocking.
  virtual platform::Result<void, SystemAudioError> startProducing(std::shared_ptr<AudioRingBuffer> ring,
                                                                  std::shared_ptr<WakeupSemaphore> wakeup) = 0;
  virtual void stop() = 0;
  // CLOCK_MONOTONIC nanoseconds of the first frame that reached a ring in this source's
  // life; kept across stop and prepare. Any thread.
  virtual std::optional<std::uint64_t> firstHostTime() const = 0;
};

// The delivery thread's step for one buffer of whole interleaved frames: write, record the
// anchor when the write took and the buffer has a time, then signal whatever happened (a
// refused write is a full ring, which counts its dropped frames itself).
inline void produceFrames(AudioRingBuffer& ring, WakeupSemaphore* wakeup, FirstHostTimeAnchor& anchor,
                          const float* interleaved, std::int64_t frames, std::optional<std::uint64_t> hostTime) {
  const bool written = ring.write(interleaved, frames);
  if (written && hostTime) anchor.record(*hostTime);
  if (wakeup != nullptr) wakeup->release();
}

// A monitor failure as the platform error it is.
platform::Error platformError(const platform::audio::MonitorError& error);

}  // namespace ostrel
