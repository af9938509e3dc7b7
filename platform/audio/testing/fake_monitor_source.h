#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/monitor_source.h"
#include "platform/audio/process_audio_usage.h"

namespace platform::audio {

// A monitor stream a test drives: it delivers what the test hands it, on the test's
// thread, as the sound server would on its own.
class FakeMonitorStream final : public MonitorStream {
 public:
  FakeMonitorStream(MonitorSource::Request request, StreamDescription description,
                    std::optional<MonitorError> connectError, std::optional<MonitorError> startError,
                    bool deliversAfterStop = false);

  const StreamDescription& description() const override { return description_; }
  const std::string& monitorName() const override { return monitorName_; }
  Result<void, MonitorError> connect(BufferHandler onBuffer, StoppedHandler onStopped) override;
  Result<void, MonitorError> start() override;
  bool waitUntilDelivering(double) override { return true; }
  bool isConnected() const override;
  bool isStarted() const override;
  void stop() override;

  // Each returns false when the stream is not delivering (never started, or stopped).
  bool deliverInterleaved(const std::vector<float>& samples, std::optional<std::uint64_t> hostTime);
  bool deliverPlanar(const std::vector<std::vector<float>>& channels, std::optional<std::uint64_t> hostTime);
  bool deliverBytes(const void* data, std::uint32_t byteSize, std::optional<std::uint64_t> hostTime);
  bool deliverSilence(std::int64_t frames, std::optional<std::uint64_t> hostTime);
  // The server's "stopped by itself"; reported each time it is called.
  void stopByItself(const std::string& reason = "the default sink changed");

  const MonitorSource::Request& request() const { return request_; }
  int stopCalls() const;
  // A delivery the handler got as one (for benchmarks, no copies).
  bool deliver(const MonitorBuffer& buffer);

 private:
  MonitorSource::Request request_;
  StreamDescription description_;
  std::string monitorName_ = "vspk.monitor";
  std::optional<MonitorError> connectError_;
  std::optional<MonitorError> startError_;
  bool deliversAfterStop_ = false;
  mutable std::mutex mutex_;
  BufferHandler onBuffer_;
  StoppedHandler onStopped_;
  bool connected_ = false;
  bool started_ = false;
  int stopCalls_ = 0;
};

// Hands out scripted streams. Without a script a stream gets the request's float
// interleaved layout (fixedFormat) or the native 48000 Hz stereo (nativeFormat).
class FakeMonitorSource final : public MonitorSource {
 public:
  struct Script {
    std::optional<StreamDescription> description;
    std::optional<MonitorError> openError;
    std::optional<MonitorError> connectError;
    std::optional<MonitorError> startError;
    // Keeps calling its handlers after stop(), as a callback in flight on the server would.
    bool deliversAfterStop = false;
  };

  Result<std::shared_ptr<MonitorStream>, MonitorError> open(const Request& request) override;

  // Scripts for the next opens, in order.
  void push(Script script);
  std::shared_ptr<FakeMonitorStream> stream(std::size_t index) const;
  std::shared_ptr<FakeMonitorStream> last() const;
  std::size_t openCount() const;
  // Streams opened and not yet released by their owner.
  std::size_t liveStreams() const;
  std::vector<Request> requests() const;

  StreamDescription nativeDescription = StreamDescription::float32Interleaved(48000, 2);

 private:
  mutable std::mutex mutex_;
  std::deque<Script> scripts_;
  std::vector<Request> requests_;
  std::vector<std::weak_ptr<FakeMonitorStream>> streams_;
};

// Scripted input users.
class FakeProcessAudioUsage final : public ProcessAudioUsage {
 public:
  std::vector<AudioInputProcess> runningInputs() const override;
  void set(std::vector<AudioInputProcess> processes);

 private:
  mutable std::mutex mutex_;
  std::vector<AudioInputProcess> processes_;
};

}  // namespace platform::audio
