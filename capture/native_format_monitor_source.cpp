/*
 * Captures system audio from a monitor stream and feeds it to a ring buffer in the stream's own
 * rate and channel count. prepare() opens the stream and reports its format, startProducing()
 * connects the delivery block and starts it, and stop() lets it go; they must run in that order.
 * The mutex guards the fields that these calls share with the stream's stop notice, and a
 * generation number tells that notice whether its stream is still the current one.
 */
#include "capture/native_format_monitor_source.h"

#include "platform/crypto/random.h"

namespace ostrel {

using platform::audio::MonitorBuffer;
using platform::audio::MonitorError;
using platform::audio::MonitorSource;
using platform::media::AudioFormat;

namespace {

SystemAudioError tapError(TapError::Kind kind, int status) {
  return SystemAudioError{TapError{kind, static_cast<std::int32_t>(status)}};
}

}  // namespace

NativeFormatMonitorSource::NativeFormatMonitorSource(std::shared_ptr<MonitorSource> monitors) : monitors_(std::move(monitors)) {}

NativeFormatMonitorSource::~NativeFormatMonitorSource() { stop(); }

platform::Result<AudioFormat, SystemAudioError> NativeFormatMonitorSource::prepare() {
  // A monitor carries every stream the sink plays, ours included: nothing can be excluded.
  const std::string uid = std::string(kUIDPrefix) + platform::crypto::randomUUIDString();
  auto opened = monitors_->open(MonitorSource::Request{MonitorSource::Mode::nativeFormat, uid});
  {
    std::lock_guard guard(mutex_);
    // Recorded before the result is looked at, so aggregateUID() gives the latest attempt's
    // identifier even when opening failed.
    aggregateUID_ = uid;
  }
  if (!opened) {
    const MonitorError& error = opened.error();
    // Failures are reported in the tap error kinds callers already handle; a step other than these
    // two counts as an unavailable format.
    switch (error.step) {
      case MonitorError::Step::resolveMonitor:
        return platform::fail(tapError(TapError::Kind::processTapCreateFailed, error.code));
      case MonitorError::Step::createStream:
        return platform::fail(tapError(TapError::Kind::aggregateCreateFailed, error.code));
      default: return platform::fail(tapError(TapError::Kind::tapFormatUnavailable, error.code));
    }
  }
  auto stream = std::move(opened).value();
  const auto description = stream->description();
  {
    std::lock_guard guard(mutex_);
    // Stored before the format is validated, so a stream that fails the check is still held here
    // and stop() can release it.
    stream_ = stream;
    // lastGeneration_ is not reset by stop(), so a reopened stream gets a new number, while 0 is
    // left to mean that there is no current stream.
    generation_ = ++lastGeneration_;
  }
  if (auto valid = SystemAudioFormatContract::validate(description); !valid) {
    return platform::fail(SystemAudioError{valid.error()});
  }
  {
    std::lock_guard guard(mutex_);
    bytesPerFrame_ = description.bytesPerFrame;
  }
  const auto format = AudioFormat::floatPlanar(description.sampleRate, description.channelsPerFrame);
  if (!format.isValid()) return platform::fail(tapError(TapError::Kind::tapFormatUnavailable, 0));
  return format;
}

platform::Result<void, SystemAudioError> NativeFormatMonitorSource::startProducing(std::shared_ptr<AudioRingBuffer> ring,
                                                                                   std::shared_ptr<WakeupSemaphore> wakeup) {
  std::shared_ptr<platform::audio::MonitorStream> stream;
  std::int64_t bytesPerFrame = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(mutex_);
    // The fields are copied out so that the stream is called without the lock. The stop notice
    // takes the same non-recursive mutex and would deadlock if it arrived on this thread during
    // such a call.
    stream = stream_;
    bytesPerFrame = bytesPerFrame_;
    generation = generation_;
  }
  if (!stream || bytesPerFrame < 1 || !ring) return platform::fail(tapError(TapError::Kind::ioProcCreateFailed, 0));
  // The delivery block owns what it writes into until the stream lets it go.
  auto block = [bytesPerFrame, ring, wakeup, anchor = anchor_](const MonitorBuffer& buffer) {
    if (buffer.planeCount < 1) return;
    const auto& plane = buffer.planes[0];
    if (plane.data == nullptr || plane.byteSize < bytesPerFrame) return;
    // Whole frames only: at 8 bytes per frame a plane of 4100 bytes gives 512 frames and the last
    // 4 bytes are left out.
    const std::int64_t frames = plane.byteSize / bytesPerFrame;
    produceFrames(*ring, wakeup.get(), *anchor, static_cast<const float*>(plane.data), frames, buffer.hostTime);
  };
  // A stream that dies by itself says so once; one replaced or stopped meanwhile is stale.
  auto connected = stream->connect(std::move(block), [this, generation](const std::string& reason) {
    std::function<void()> callback;
    {
      std::lock_guard guard(mutex_);
      // A stream opened as generation 1 finds 0 after stop() and 2 after the next prepare(), so
      // its late notice is dropped in both cases.
      if (generation == 0 || generation != generation_) return;
      callback = onStreamStopped_;
    }
    log_.error("tap stream stopped: " + reason);
    // Called after the lock is released, because a callback that calls stop() or a getter locks
    // the same mutex.
    if (callback) callback();
  });
  if (!connected) return platform::fail(tapError(TapError::Kind::ioProcCreateFailed, connected.error().code));
  {
    std::lock_guard guard(mutex_);
    // Set before start(), so that after a failed start stop() still disconnects the block that was
    // just connected.
    ioProc_ = true;
  }
  auto started = stream->start();
  if (!started) return platform::fail(tapError(TapError::Kind::deviceStartFailed, started.error().code));
  std::lock_guard guard(mutex_);
  isCapturing_ = true;
  return {};
}

void NativeFormatMonitorSource::stop() {
  std::shared_ptr<platform::audio::MonitorStream> stream;
  bool ioProc = false;
  {
    std::lock_guard guard(mutex_);
    // Taking the stream out under the lock means a second stop(), such as the destructor's, finds
    // none and does nothing more.
    stream = std::move(stream_);
    stream_.reset();
    ioProc = ioProc_;
    ioProc_ = false;
    isCapturing_ = false;
    // Cleared before the stream is stopped below, so a notice caused by that stop is already stale
    // and does not reach the callback.
    generation_ = 0;
  }
  // Disconnecting ends delivery; dropping the stream releases it.
  if (stream && ioProc) stream->stop();
}

void NativeFormatMonitorSource::setOnStreamStopped(std::function<void()> callback) {
  std::lock_guard guard(mutex_);
  onStreamStopped_ = std::move(callback);
}

std::string NativeFormatMonitorSource::aggregateUID() const {
  std::lock_guard guard(mutex_);
  return aggregateUID_;
}

std::int64_t NativeFormatMonitorSource::bytesPerFrame() const {
  std::lock_guard guard(mutex_);
  return bytesPerFrame_;
}

bool NativeFormatMonitorSource::isCapturing() const {
  std::lock_guard guard(mutex_);
  return isCapturing_;
}

}  // namespace ostrel
