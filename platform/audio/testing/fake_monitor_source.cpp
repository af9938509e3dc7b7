/*
 * Plays the sound server's part in tests of code that records a monitor. A test queues scripts on
 * the source, and open() takes one per call and builds a stream that carries the scripted errors
 * and layout. The code under test then calls connect() and start(), after which the deliver calls
 * pass buffers straight to its handler on the calling thread. The source keeps weak references
 * only, so a stream lives as long as its users hold it. A mutex in each object guards the state
 * that changes.
 */
#include "platform/audio/testing/fake_monitor_source.h"

#include <algorithm>
#include <cstring>

namespace platform::audio {

FakeMonitorStream::FakeMonitorStream(MonitorSource::Request request, StreamDescription description,
                                     std::optional<MonitorError> connectError, std::optional<MonitorError> startError,
                                     bool deliversAfterStop)
    : request_(std::move(request)), description_(description), connectError_(std::move(connectError)),
      startError_(std::move(startError)), deliversAfterStop_(deliversAfterStop) {}

// A scripted error returns before the handlers are stored, so the stream stays unconnected and a
// later start() fails too.
Result<void, MonitorError> FakeMonitorStream::connect(BufferHandler onBuffer, StoppedHandler onStopped) {
  std::lock_guard guard(mutex_);
  if (connectError_) return fail(*connectError_);
  onBuffer_ = std::move(onBuffer);
  onStopped_ = std::move(onStopped);
  connected_ = true;
  return {};
}

Result<void, MonitorError> FakeMonitorStream::start() {
  std::lock_guard guard(mutex_);
  // The order is connect, then start. The missing connection is reported ahead of any scripted
  // start error.
  if (!connected_) return fail(MonitorError{MonitorError::Step::start, -15, "not connected"});
  if (startError_) return fail(*startError_);
  started_ = true;
  return {};
}

bool FakeMonitorStream::isConnected() const {
  std::lock_guard guard(mutex_);
  return connected_;
}

bool FakeMonitorStream::isStarted() const {
  std::lock_guard guard(mutex_);
  return started_;
}

void FakeMonitorStream::stop() {
  // The handlers move into these locals, declared outside the locked block, so whatever they
  // captured is destroyed after the mutex is released. A destructor that calls back into this
  // stream then cannot deadlock.
  BufferHandler buffer;
  StoppedHandler stopped;
  {
    std::lock_guard guard(mutex_);
    ++stopCalls_;
    // The call is already counted, but the handlers and both flags stay, so later deliveries still
    // reach the owner.
    if (deliversAfterStop_) return;
    connected_ = false;
    started_ = false;
    buffer = std::move(onBuffer_);
    stopped = std::move(onStopped_);
    onBuffer_ = nullptr;
    onStopped_ = nullptr;
  }
}

int FakeMonitorStream::stopCalls() const {
  std::lock_guard guard(mutex_);
  return stopCalls_;
}

// The mutex is not recursive, so the buffer handler must not call stop() or another locking method
// of this stream from inside the call.
bool FakeMonitorStream::deliver(const MonitorBuffer& buffer) {
  // Held across the call, as the server's lock is: stop() waits for a delivery in flight.
  std::lock_guard guard(mutex_);
  if (!started_ || !onBuffer_) return false;
  onBuffer_(buffer);
  return true;
}

bool FakeMonitorStream::deliverInterleaved(const std::vector<float>& samples, std::optional<std::uint64_t> hostTime) {
  // The size is in bytes: 480 stereo frames are 960 floats, so 3840 bytes.
  return deliverBytes(samples.data(), static_cast<std::uint32_t>(samples.size() * sizeof(float)), hostTime);
}

bool FakeMonitorStream::deliverBytes(const void* data, std::uint32_t byteSize, std::optional<std::uint64_t> hostTime) {
  MonitorBuffer buffer;
  // The buffer points at this stream's own description and at the caller's data. Nothing is copied
  // here, so both need to stay valid during the handler call.
  buffer.description = &description_;
  buffer.planeCount = 1;
  buffer.planes[0] = {data, byteSize};
  buffer.hostTime = hostTime;
  return deliver(buffer);
}

bool FakeMonitorStream::deliverPlanar(const std::vector<std::vector<float>>& channels,
                                      std::optional<std::uint64_t> hostTime) {
  MonitorBuffer buffer;
  buffer.description = &description_;
  // Channels beyond kMaxPlanes are dropped, which keeps the loop inside the planes array.
  buffer.planeCount = static_cast<int>(std::min<std::size_t>(channels.size(), MonitorBuffer::kMaxPlanes));
  for (int i = 0; i < buffer.planeCount; ++i) {
    buffer.planes[i] = {channels[i].data(), static_cast<std::uint32_t>(channels[i].size() * sizeof(float))};
  }
  buffer.hostTime = hostTime;
  return deliver(buffer);
}

bool FakeMonitorStream::deliverSilence(std::int64_t frames, std::optional<std::uint64_t> hostTime) {
  const std::uint32_t channels = description_.channelsPerFrame;
  // Planar silence needs one vector of `frames` zeros per channel, interleaved silence a single
  // one: 480 frames of 2 channels make 960 zeros.
  if (description_.isNonInterleaved()) {
    return deliverPlanar(std::vector<std::vector<float>>(channels, std::vector<float>(frames, 0.0f)), hostTime);
  }
  return deliverInterleaved(std::vector<float>(static_cast<std::size_t>(frames) * channels, 0.0f), hostTime);
}

void FakeMonitorStream::stopByItself(const std::string& reason) {
  StoppedHandler handler;
  {
    std::lock_guard guard(mutex_);
    // Copied under the lock and called outside it, so the handler may call stop() on this stream.
    // After a normal stop() the handler is empty and nothing is reported.
    handler = onStopped_;
  }
  if (handler) handler(reason);
}

Result<std::shared_ptr<MonitorStream>, MonitorError> FakeMonitorSource::open(const Request& request) {
  std::lock_guard guard(mutex_);
  // Recorded before the script is looked at, so requests() also holds the opens that fail.
  requests_.push_back(request);
  Script script;
  if (!scripts_.empty()) {
    script = scripts_.front();
    scripts_.pop_front();
  }
  // A failing open uses up its script but adds no stream, so openCount() and the indexes of
  // stream() count successful opens only.
  if (script.openError) return fail(*script.openError);
  StreamDescription description = request.mode == Mode::fixedFormat
                                      ? StreamDescription::float32Interleaved(request.sampleRate, request.channelCount)
                                      : nativeDescription;
  if (script.description) description = *script.description;
  auto stream = std::make_shared<FakeMonitorStream>(request, description, script.connectError, script.startError,
                                                    script.deliversAfterStop);
  streams_.push_back(stream);
  return std::shared_ptr<MonitorStream>(stream);
}

void FakeMonitorSource::push(Script script) {
  std::lock_guard guard(mutex_);
  scripts_.push_back(std::move(script));
}

std::shared_ptr<FakeMonitorStream> FakeMonitorSource::stream(std::size_t index) const {
  std::lock_guard guard(mutex_);
  // Null for an index out of range and also for a stream that its users have released.
  return index < streams_.size() ? streams_[index].lock() : nullptr;
}

std::shared_ptr<FakeMonitorStream> FakeMonitorSource::last() const {
  std::lock_guard guard(mutex_);
  return streams_.empty() ? nullptr : streams_.back().lock();
}

std::size_t FakeMonitorSource::openCount() const {
  std::lock_guard guard(mutex_);
  // Released streams still count here, since their expired entries are never removed;
  // liveStreams() leaves them out.
  return streams_.size();
}

std::size_t FakeMonitorSource::liveStreams() const {
  std::lock_guard guard(mutex_);
  std::size_t live = 0;
  for (const auto& stream : streams_) live += stream.expired() ? 0 : 1;
  return live;
}

std::vector<MonitorSource::Request> FakeMonitorSource::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

std::vector<AudioInputProcess> FakeProcessAudioUsage::runningInputs() const {
  std::lock_guard guard(mutex_);
  return processes_;
}

void FakeProcessAudioUsage::set(std::vector<AudioInputProcess> processes) {
  std::lock_guard guard(mutex_);
  // Replaces the whole list; a caller of runningInputs() keeps the copy it already has.
  processes_ = std::move(processes);
}

}  // namespace platform::audio
