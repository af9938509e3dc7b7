// The default sink's monitor as a capture source, over the shared sound-server context.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/audio/monitor_source.h"
#include "platform/audio/pulse/pulse_context.h"
#include "platform/audio/pulse/pulse_record_stream.h"

namespace platform::audio {
namespace {

using pulse::PulseContext;
using pulse::PulseRecordStream;

MonitorError monitorError(MonitorError::Step step, const Error& error) {
  return MonitorError{step, static_cast<int>(error.code), error.description};
}

MonitorError monitorError(MonitorError::Step step, const std::string& what, int code) {
  return monitorError(step, PulseContext::error(what, code));
}

// What the subscription and its server queries share with the stream; under the loop's lock.
struct Watch {
  std::string sinkName;
  std::uint32_t sinkIndex = PA_INVALID_INDEX;
  bool followsDefaultSink = false;
  bool active = false;
  bool reported = false;
  MonitorStream::StoppedHandler onStopped;

  void report(const std::string& reason) {
    if (!active || reported) return;
    reported = true;
    if (onStopped) onStopped(reason);
  }
};

class PulseMonitorStream final : public MonitorStream {
 public:
  PulseMonitorStream(std::shared_ptr<PulseContext> context, std::unique_ptr<PulseRecordStream> record,
                     StreamDescription description, std::string monitorName, std::string sinkName,
                     std::uint32_t sinkIndex, bool followsDefaultSink)
      : context_(std::move(context)), record_(std::move(record)), description_(description),
        monitorName_(std::move(monitorName)), watch_(std::make_shared<Watch>()) {
    watch_->sinkName = std::move(sinkName);
    watch_->sinkIndex = sinkIndex;
    watch_->followsDefaultSink = followsDefaultSink;
  }
  ~PulseMonitorStream() override { stop(); }

  const StreamDescription& description() const override { return description_; }
  const std::string& monitorName() const override { return monitorName_; }
  bool isConnected() const override { return record_->isConnected(); }
  bool isStarted() const override { return record_->isStarted(); }

  bool waitUntilDelivering(double seconds) override {
    std::unique_lock lock(deliveringMutex_);
    return delivering_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return delivered_.load(); });
  }

  Result<void, MonitorError> connect(BufferHandler onBuffer, StoppedHandler onStopped) override {
    onBuffer_ = std::move(onBuffer);
    {
      PulseContext::Locker locker(*context_);
      watch_->onStopped = std::move(onStopped);
      watch_->reported = false;
      watch_->active = true;
    }
    auto connected = record_->connect(
        [this](const void* data, std::size_t bytes, std::uint64_t hostTime) { deliver(data, bytes, hostTime); },
        [watch = watch_](const std::string& reason) { watch->report(reason); });
    if (!connected) {
      deactivate();
      return fail(monitorError(MonitorError::Step::connect, connected.error()));
    }
    if (watch_->followsDefaultSink) {
      std::weak_ptr<Watch> weak = watch_;
      auto* context = context_.get();
      subscription_ = context_->subscribe([weak, context](PulseContext::Facility facility,
                                                          PulseContext::Event event, std::uint32_t index) {
        auto watch = weak.lock();
        if (!watch || !watch->active || watch->reported) return;
        if (facility == PulseContext::Facility::sink && event == PulseContext::Event::removed &&
            index == watch->sinkIndex) {
          watch->report("the sink was removed");
        } else if (facility == PulseContext::Facility::server) {
          queryDefaultSink(*context, weak);
        }
      });
    }
    return {};
  }

  Result<void, MonitorError> start() override {
    auto started = record_->start();
    if (!started) return fail(monitorError(MonitorError::Step::start, started.error()));
    return {};
  }

  void stop() override {
    if (subscription_ != 0) {
      context_->unsubscribe(subscription_);
      subscription_ = 0;
    }
    deactivate();
    record_->disconnect();
    onBuffer_ = nullptr;
  }

 private:
  // On the loop's thread: has the server's default sink moved away from ours?
  static void queryDefaultSink(PulseContext& context, const std::weak_ptr<Watch>& weak) {
    auto* holder = new std::weak_ptr<Watch>(weak);
    pa_operation* operation = pa_context_get_server_info(context.context(), [](pa_context*, const pa_server_info* info,
                                                                              void* data) {
      std::unique_ptr<std::weak_ptr<Watch>> owned(static_cast<std::weak_ptr<Watch>*>(data));
      auto watch = owned->lock();
      if (!watch || info == nullptr) return;
      const std::string current = info->default_sink_name ? info->default_sink_name : "";
      if (current != watch->sinkName) watch->report("the default sink changed to " + current);
    }, holder);
    if (operation == nullptr) {
      delete holder;
      return;
    }
    pa_operation_unref(operation);
  }

  void deactivate() {
    PulseContext::Locker locker(*context_);
    watch_->active = false;
    watch_->onStopped = nullptr;
  }

  // On the loop's thread.
  void deliver(const void* data, std::size_t bytes, std::uint64_t hostTime) {
    if (!delivered_.load(std::memory_order_relaxed)) {
      {
        std::lock_guard guard(deliveringMutex_);
        delivered_ = true;
      }
      delivering_.notify_all();
    }
    if (!onBuffer_) return;
    if (data == nullptr) {
      // A hole in the server's data: keep the timeline whole with silence.
      if (silence_.size() < bytes) silence_.assign(bytes, 0);
      data = silence_.data();
    }
    MonitorBuffer buffer;
    buffer.description = &description_;
    buffer.planeCount = 1;
    buffer.planes[0] = {data, static_cast<std::uint32_t>(bytes)};
    buffer.hostTime = hostTime;
    onBuffer_(buffer);
  }

  std::shared_ptr<PulseContext> context_;
  std::unique_ptr<PulseRecordStream> record_;
  StreamDescription description_;
  std::string monitorName_;
  std::shared_ptr<Watch> watch_;
  BufferHandler onBuffer_;
  PulseContext::SubscriptionId subscription_ = 0;
  std::vector<unsigned char> silence_;
  std::mutex deliveringMutex_;
  std::condition_variable delivering_;
  std::atomic<bool> delivered_{false};
};

class PulseMonitorSource final : public MonitorSource {
 public:
  Result<std::shared_ptr<MonitorStream>, MonitorError> open(const Request& request) override {
    using Step = MonitorError::Step;
    auto shared = PulseContext::shared();
    if (!shared) return fail(monitorError(Step::resolveMonitor, shared.error()));
    auto context = std::move(shared).value();
    const auto server = context->serverInfo();
    if (!server || server->defaultSinkName.empty()) {
      return fail(monitorError(Step::resolveMonitor, "the sound server has no default sink", PA_ERR_NOENTITY));
    }
    const auto sink = context->sinkByName(server->defaultSinkName);
    const std::string monitorName = server->defaultSinkName + ".monitor";
    const auto monitor = context->sourceByName(monitorName);
    if (!sink || !monitor) {
      return fail(monitorError(Step::resolveMonitor, "cannot find the monitor " + monitorName, PA_ERR_NOENTITY));
    }
    StreamDescription description;
    if (request.mode == Mode::fixedFormat) {
      description = StreamDescription::float32Interleaved(request.sampleRate, request.channelCount);
    } else {
      if (monitor->sampleRate == 0 || monitor->channels == 0) {
        return fail(monitorError(Step::readFormat, "the monitor reports no sample spec", PA_ERR_NOTSUPPORTED));
      }
      description = StreamDescription::float32Interleaved(monitor->sampleRate, monitor->channels);
    }
    PulseRecordStream::Options options;
    options.sourceName = monitorName;
    options.mediaName = request.mediaName.empty() ? "OstrelRecorder system audio" : request.mediaName;
    options.sampleRate = static_cast<std::uint32_t>(description.sampleRate);
    options.channels = static_cast<std::uint8_t>(description.channelsPerFrame);
    auto record = PulseRecordStream::create(context, options);
    if (!record) return fail(monitorError(Step::createStream, record.error()));
    return std::shared_ptr<MonitorStream>(std::make_shared<PulseMonitorStream>(
        context, std::move(record).value(), description, monitorName, sink->name, sink->index,
        request.mode == Mode::fixedFormat));
  }
};

}  // namespace

std::shared_ptr<MonitorSource> MonitorSource::system() { return std::make_shared<PulseMonitorSource>(); }

}  // namespace platform::audio
