// The microphone engine over a record stream on the default source.
#include <pulse/pulseaudio.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/input_engine.h"
#include "platform/audio/pulse/pulse_context.h"
#include "platform/audio/tap_reblocker.h"
#include "platform/concurrency/serial_executor.h"
#include "platform/core/platform_exception.h"
#include "platform/log/logger.h"

namespace platform::audio {
namespace {

using media::AudioFormat;
using pulse::PulseContext;

constexpr double kFragmentSeconds = 0.01;
// Server events of one change (the stream moved, the default changed) come within a few
// milliseconds of each other: they make one notification.
constexpr std::uint64_t kNotificationBurstNanos = 100'000'000;
// A stamp this far from the running sample count means frames were lost or the stream
// restarted: the timeline starts again from the server's latency.
constexpr std::int64_t kReanchorNanos = 20'000'000;

const log::Logger& pulseInputEngineLog() {
  static const log::Logger instance("InputEngine");
  return instance;
}

std::uint64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1'000'000'000ull + std::uint64_t(now.tv_nsec);
}

[[noreturn]] void raise(const std::string& name, const std::string& reason) {
  throw PlatformException::withCallStack(name, reason);
}

// The microphone: the default source unless that is a sink's monitor (what the server
// falls back to when no microphone is left), else the first real input; none when every
// source is a monitor. A monitor carries what the machine plays, never the user's voice.
std::optional<PulseContext::DeviceInfo> chooseInput(const std::vector<PulseContext::DeviceInfo>& sources,
                                                    const std::string& defaultName) {
  for (const auto& source : sources) {
    if (source.name == defaultName && !source.isMonitor) return source;
  }
  for (const auto& source : sources) {
    if (!source.isMonitor) return source;
  }
  return std::nullopt;
}

std::optional<PulseContext::DeviceInfo> chooseInput(const PulseContext& context) {
  const auto server = context.serverInfo();
  if (!server) return std::nullopt;
  return chooseInput(context.sources(), server->defaultSourceName);
}

// What the loop thread shares with the engine; posted work and server callbacks hold it
// weakly, so that nothing reaches a released engine.
struct Shared {
  SerialExecutor* queue = nullptr;
  std::mutex mutex;  // observers only; never taken on the tap path
  std::map<InputEngine::ObserverId, std::shared_ptr<std::function<void()>>> observers;
  InputEngine::ObserverId nextObserver = 1;

  // Loop thread, or under the loop's lock.
  std::string knownInput;
  bool inputKnown = false;
  std::uint32_t tapSourceIndex = PA_INVALID_INDEX;
  std::uint32_t knownRate = 0;
  std::uint8_t knownChannels = 0;
  std::uint64_t lastNotifiedAt = 0;
};

// Loop thread.
void notifyChange(const std::shared_ptr<Shared>& shared, const char* why) {
  const std::uint64_t now = monotonicNanos();
  const bool sameBurst = shared->lastNotifiedAt != 0 && now - shared->lastNotifiedAt < kNotificationBurstNanos;
  pulseInputEngineLog().notice(std::string("input configuration changed: ") + why + (sameBurst ? " (same change)" : ""));
  if (sameBurst) return;
  shared->lastNotifiedAt = now;
  std::weak_ptr<Shared> weak = shared;
  shared->queue->post([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<std::pair<InputEngine::ObserverId, std::shared_ptr<std::function<void()>>>> handlers;
    {
      std::lock_guard guard(self->mutex);
      handlers.assign(self->observers.begin(), self->observers.end());
    }
    for (auto& [id, handler] : handlers) {
      {
        std::lock_guard guard(self->mutex);
        if (!self->observers.contains(id)) continue;
      }
      (*handler)();
    }
  });
}

// One tap: the record stream and its re-blocking. Callbacks run on the loop thread.
struct Tap {
  std::shared_ptr<PulseContext> context;
  std::shared_ptr<Shared> shared;
  pa_stream* stream = nullptr;
  InputEngine::TapBlock block;
  std::optional<TapReblocker> reblocker;
  std::uint32_t channels = 0;
  double rate = 0;
  bool anchored = false;
  std::uint64_t anchorHost = 0;
  std::uint64_t framesSinceAnchor = 0;
  bool ended = false;
  bool removing = false;

  std::uint64_t chunkHostTime(std::size_t bytes) {
    const std::uint64_t now = monotonicNanos();
    pa_usec_t latency = 0;
    int negative = 0;
    std::uint64_t delay;
    if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
      delay = negative ? 0 : latency * 1000ull;
    } else {
      delay = std::uint64_t(double(bytes) / (4.0 * channels) / rate * 1e9);
    }
    const std::uint64_t estimate = now > delay ? now - delay : 0;
    const std::uint64_t predicted = anchorHost + std::uint64_t(double(framesSinceAnchor) * 1e9 / rate);
    if (!anchored || std::llabs(std::int64_t(estimate) - std::int64_t(predicted)) > kReanchorNanos) {
      anchored = true;
      anchorHost = estimate;
      framesSinceAnchor = 0;
      return estimate;
    }
    return predicted;
  }

  void onRead() {
    for (;;) {
      if (removing) return;
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      const auto frames = std::uint32_t(bytes / (std::size_t(channels) * sizeof(float)));
      const std::uint64_t host = chunkHostTime(bytes);
      reblocker->push(static_cast<const float*>(data), frames, host, block);
      framesSinceAnchor += frames;
      pa_stream_drop(stream);
    }
  }

  void onState() {
    context->signal();
    if (removing || ended) return;
    const auto state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    ended = true;
    notifyChange(shared, state == PA_STREAM_FAILED ? "stream failed" : "stream terminated");
  }

  void onMoved() {
    if (removing) return;
    shared->tapSourceIndex = pa_stream_get_device_index(stream);
    anchored = false;
    notifyChange(shared, "stream moved");
  }

  void onSuspended() {
    if (removing) return;
    notifyChange(shared, pa_stream_is_suspended(stream) ? "source suspended" : "source resumed");
  }
};

struct OperationResult {
  const PulseContext* context;
  bool success = false;
};

class PulseInputEngine final : public InputEngine {
 public:
  explicit PulseInputEngine(SerialExecutor& queue) : shared_(std::make_shared<Shared>()) { shared_->queue = &queue; }

  ~PulseInputEngine() override {
    removeTap();
    unsubscribe();
  }

  AudioFormat inputFormat() override {
    auto context = ensureContext();
    if (!context) return AudioFormat{0, 0};
    const auto source = chooseInput(*context);
    if (!source) return AudioFormat{0, 0};
    return AudioFormat::floatPlanar(source->sampleRate, source->channels);
  }

  AudioFormat hardwareInputFormat() override { return inputFormat(); }

  void installTap(std::uint32_t bufferSize, const AudioFormat& format, TapBlock block) override {
    if (tap_) raise("AudioEngineTap", "a tap is already installed on bus 0");
    if (!format.isValid() || !format.isFloatPlanar() || bufferSize == 0 || format.channelCount > PA_CHANNELS_MAX) {
      raise("AudioEngineTap", "the tap format is not usable");
    }
    auto context = ensureContext();
    if (!context) raise("AudioEngineTap", contextError_);
    auto reblocker = TapReblocker::make(bufferSize, format);
    if (!reblocker) raise("AudioEngineTap", "cannot allocate the tap buffer");
    const auto input = chooseInput(*context);
    if (!input) raise("AudioEngineTap", "no input device");

    auto tap = std::make_unique<Tap>();
    tap->context = context;
    tap->shared = shared_;
    tap->block = std::move(block);
    tap->reblocker = std::move(reblocker);
    tap->channels = format.channelCount;
    tap->rate = format.sampleRate;

    PulseContext::Locker locker(*context);
    shared_->knownInput = input->name;
    shared_->inputKnown = true;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(std::lround(format.sampleRate)),
                        std::uint8_t(format.channelCount)};
    if (!pa_sample_spec_valid(&spec)) raise("AudioEngineTap", "the tap format is not usable");
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    tap->stream = pa_stream_new_with_proplist(context->context(), "OstrelRecorder microphone", &spec, &map, properties);
    pa_proplist_free(properties);
    if (tap->stream == nullptr) raise("AudioEngineTap", context->lastError("cannot create the record stream").description);
    Tap* raw = tap.get();
    pa_stream_set_state_callback(tap->stream, [](pa_stream*, void* t) { static_cast<Tap*>(t)->onState(); }, raw);
    pa_stream_set_read_callback(tap->stream, [](pa_stream*, size_t, void* t) { static_cast<Tap*>(t)->onRead(); }, raw);
    pa_stream_set_moved_callback(tap->stream, [](pa_stream*, void* t) { static_cast<Tap*>(t)->onMoved(); }, raw);
    pa_stream_set_suspended_callback(tap->stream, [](pa_stream*, void* t) { static_cast<Tap*>(t)->onSuspended(); },
                                     raw);
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t(kFragmentSeconds * 1e6), &spec));
    // Pinned to the chosen source: when it goes away the server ends the stream rather than
    // moving it onto a monitor, and another microphone is taken through a retap.
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                PA_STREAM_DONT_MOVE;
    if (!running_) flags |= PA_STREAM_START_CORKED;
    if (pa_stream_connect_record(tap->stream, input->name.c_str(), &attributes, pa_stream_flags_t(flags)) < 0) {
      const std::string reason = context->lastError("cannot connect the record stream").description;
      release(*tap);
      raise("AudioEngineTap", reason);
    }
    const bool settled = context->waitUntil([&] {
      const auto state = pa_stream_get_state(tap->stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled || pa_stream_get_state(tap->stream) != PA_STREAM_READY) {
      const std::string reason = settled ? context->lastError("cannot connect the record stream").description
                                         : "the sound server does not answer";
      release(*tap);
      raise("AudioEngineTap", reason);
    }
    shared_->tapSourceIndex = pa_stream_get_device_index(tap->stream);
    if (const pa_sample_spec* actual = pa_stream_get_sample_spec(tap->stream)) {
      shared_->knownRate = actual->rate;
      shared_->knownChannels = actual->channels;
    }
    tap_ = std::move(tap);
  }

  void removeTap() override {
    if (!tap_) return;
    {
      PulseContext::Locker locker(*tap_->context);
      release(*tap_);
      shared_->tapSourceIndex = PA_INVALID_INDEX;
    }
    tap_.reset();
  }

  void prepare() override { ensureContext(); }

  void start() override {
    auto context = ensureContext();
    if (!context) raise("AudioEngineStart", contextError_);
    // An engine with nothing to record does not run: the owner's recovery takes over.
    if (!tap_ && !chooseInput(*context)) raise("AudioEngineStart", "no input device");
    if (tap_) {
      PulseContext::Locker locker(*tap_->context);
      if (!tap_->context->isGood() || pa_stream_get_state(tap_->stream) != PA_STREAM_READY) {
        raise("AudioEngineStart", tap_->context->lastError("the record stream is gone").description);
      }
      if (!cork(*tap_, false)) raise("AudioEngineStart", tap_->context->lastError("cannot start the record stream").description);
    }
    running_ = true;
  }

  void stop() override {
    running_ = false;
    if (!tap_) return;
    PulseContext::Locker locker(*tap_->context);
    if (tap_->context->isGood() && pa_stream_get_state(tap_->stream) == PA_STREAM_READY) cork(*tap_, true);
  }

  bool isRunning() override {
    if (!running_) return false;
    if (!tap_) return true;
    PulseContext::Locker locker(*tap_->context);
    return tap_->context->isGood() && pa_stream_get_state(tap_->stream) == PA_STREAM_READY;
  }

  void setVoiceProcessingEnabled(bool enabled) override {
    if (enabled) raise("AudioEngineVoiceProcessing", "unsupported");
  }
  void connectMainMixerToOutput(const AudioFormat&) override { raise("AudioEngineVoiceProcessing", "unsupported"); }
  void disconnectMainMixerOutput() override {}
  AudioFormat outputNodeInputFormat() override { return AudioFormat{0, 0}; }

  ObserverId addConfigurationChangeObserver(std::function<void()> handler) override {
    ObserverId id;
    {
      std::lock_guard guard(shared_->mutex);
      id = shared_->nextObserver++;
      shared_->observers[id] = std::make_shared<std::function<void()>>(std::move(handler));
    }
    ensureContext();
    return id;
  }

  void removeConfigurationChangeObserver(ObserverId id) override {
    std::lock_guard guard(shared_->mutex);
    shared_->observers.erase(id);
  }

  std::optional<std::uint32_t> defaultInputDeviceID() override {
    auto context = ensureContext();
    if (!context) return std::nullopt;
    const auto source = chooseInput(*context);
    if (!source) return std::nullopt;
    return source->index;
  }

  AudioDeviceDescription describeDevice(std::uint32_t deviceID) override {
    return AudioDeviceDescription::read(deviceID, AudioDeviceKind::input);
  }

 private:
  // The shared connection, replaced when the server went away; the subscription moves
  // with it.
  std::shared_ptr<PulseContext> ensureContext() {
    if (context_ && context_->isGood()) return context_;
    unsubscribe();
    auto context = PulseContext::shared();
    if (!context) {
      contextError_ = context.error().description;
      context_.reset();
      return nullptr;
    }
    context_ = std::move(context).value();
    std::weak_ptr<Shared> weak = shared_;
    PulseContext* raw = context_.get();
    subscription_ = context_->subscribe([weak, raw](PulseContext::Facility facility, PulseContext::Event event,
                                                    std::uint32_t index) {
      auto shared = weak.lock();
      if (!shared) return;
      if ((facility == PulseContext::Facility::server && event == PulseContext::Event::changed) ||
          (facility == PulseContext::Facility::source && event != PulseContext::Event::changed)) {
        askServer(*raw, shared);
      } else if (facility == PulseContext::Facility::source && event == PulseContext::Event::changed &&
                 index == shared->tapSourceIndex) {
        askSource(*raw, shared, index);
      }
    });
    return context_;
  }

  void unsubscribe() {
    if (context_ && subscription_) context_->unsubscribe(*subscription_);
    subscription_.reset();
  }

  // Loop thread: a server change may be a new default source, and a source that came or
  // went may change which one is the microphone.
  struct InputQuery {
    std::weak_ptr<Shared> shared;
    std::string defaultName;
    std::vector<PulseContext::DeviceInfo> sources;
  };

  static void askServer(PulseContext& context, const std::shared_ptr<Shared>& shared) {
    auto* query = new InputQuery{shared, {}, {}};
    PulseContext* raw = &context;
    struct Step {
      InputQuery* query;
      PulseContext* context;
    };
    auto* step = new Step{query, raw};
    pa_operation* operation = pa_context_get_server_info(context.context(), [](pa_context* c, const pa_server_info* info,
                                                                                void* data) {
      std::unique_ptr<Step> owned(static_cast<Step*>(data));
      std::unique_ptr<InputQuery> query(owned->query);
      if (query->shared.expired() || info == nullptr) return;
      query->defaultName = info->default_source_name ? info->default_source_name : "";
      pa_operation* list = pa_context_get_source_info_list(c, [](pa_context*, const pa_source_info* source, int eol,
                                                                 void* data) {
        auto* query = static_cast<InputQuery*>(data);
        if (eol == 0 && source != nullptr) {
          PulseContext::DeviceInfo device;
          device.name = source->name ? source->name : "";
          device.index = source->index;
          device.isMonitor = source->monitor_of_sink != PA_INVALID_INDEX;
          query->sources.push_back(std::move(device));
          return;
        }
        std::unique_ptr<InputQuery> owned(query);
        auto shared = owned->shared.lock();
        if (!shared || eol < 0) return;
        const auto chosen = chooseInput(owned->sources, owned->defaultName);
        const std::string name = chosen ? chosen->name : "";
        if (shared->inputKnown && name == shared->knownInput) return;
        const bool known = shared->inputKnown;
        shared->knownInput = name;
        shared->inputKnown = true;
        if (known) notifyChange(shared, "default input changed");
      }, query.get());
      if (list == nullptr) return;
      query.release();
      pa_operation_unref(list);
    }, step);
    if (operation == nullptr) {
      delete step;
      delete query;
      return;
    }
    pa_operation_unref(operation);
  }

  // Loop thread: the tapped source changed; only a new rate or channel count matters.
  static void askSource(PulseContext& context, const std::shared_ptr<Shared>& shared, std::uint32_t index) {
    auto* weak = new std::weak_ptr<Shared>(shared);
    pa_operation* operation = pa_context_get_source_info_by_index(
        context.context(), index, [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* holder = static_cast<std::weak_ptr<Shared>*>(data);
          if (eol != 0) {
            delete holder;
            return;
          }
          auto shared = holder->lock();
          if (!shared || info == nullptr) return;
          if (info->sample_spec.rate == shared->knownRate && info->sample_spec.channels == shared->knownChannels) return;
          shared->knownRate = info->sample_spec.rate;
          shared->knownChannels = info->sample_spec.channels;
          notifyChange(shared, "input format changed");
        },
        weak);
    if (operation == nullptr) {
      delete weak;
      return;
    }
    pa_operation_unref(operation);
  }

  // With the tap's context locked.
  static bool cork(Tap& tap, bool corked) {
    OperationResult result{tap.context.get()};
    tap.context->waitFor(pa_stream_cork(tap.stream, corked ? 1 : 0, [](pa_stream*, int success, void* data) {
      auto* r = static_cast<OperationResult*>(data);
      r->success = success != 0;
      r->context->signal();
    }, &result));
    return result.success;
  }

  // With the tap's context locked: no callback of the stream runs after this.
  static void release(Tap& tap) {
    if (tap.stream == nullptr) return;
    tap.removing = true;
    pa_stream_set_read_callback(tap.stream, nullptr, nullptr);
    pa_stream_set_state_callback(tap.stream, nullptr, nullptr);
    pa_stream_set_moved_callback(tap.stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(tap.stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(tap.stream))) pa_stream_disconnect(tap.stream);
    pa_stream_unref(tap.stream);
    tap.stream = nullptr;
  }

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<PulseContext> context_;
  std::optional<PulseContext::SubscriptionId> subscription_;
  std::string contextError_ = "no sound server";
  std::unique_ptr<Tap> tap_;
  bool running_ = false;
};

}  // namespace

std::unique_ptr<InputEngine> makePulseInputEngine(SerialExecutor& queue) { return std::make_unique<PulseInputEngine>(queue); }

}  // namespace platform::audio
