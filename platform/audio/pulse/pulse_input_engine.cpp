// The microphone engine over a record stream on the default source.
#include <pulse/pulseaudio.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/input_engine.h"
#include "platform/audio/pulse/pulse_context.h"
#include "platform/audio/pulse/pulse_record_stream.h"
#include "platform/audio/tap_reblocker.h"
#include "platform/concurrency/serial_executor.h"
#include "platform/core/platform_exception.h"
#include "platform/log/logger.h"

namespace platform::audio {
namespace {

using media::AudioFormat;
using pulse::monotonicNanos;
using pulse::PulseContext;

// The length of one record fragment: 480 frames at 48000 Hz.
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

// Being [[noreturn]], it lets callers use a result right after the check that raises.
[[noreturn]] void raise(const std::string& name, const std::string& reason) {
  throw PlatformException::withCallStack(name, reason);
}

// The microphone: the default source unless that is a sink's monitor (what the server
// falls back to when no microphone is left), else the first real input; none when every
// source is a monitor. A monitor carries what the machine plays, never the user's voice.
std::optional<PulseContext::DeviceInfo> chooseInput(const std::vector<PulseContext::DeviceInfo>& sources,
                                                    const std::string& defaultName) {
  // The default wins wherever it is in the list. With a speaker's monitor as the default and a USB
  // microphone listed after it, this loop finds nothing and the next one returns the microphone.
  for (const auto& source : sources) {
    if (source.name == defaultName && !source.isMonitor) return source;
  }
  for (const auto& source : sources) {
    if (!source.isMonitor) return source;
  }
  return std::nullopt;
}

// Asks the server twice and blocks for the answers, so it is not for the loop's thread;
// askServer() does the same work there with callbacks.
std::optional<PulseContext::DeviceInfo> chooseInput(const PulseContext& context) {
  const auto server = context.serverInfo();
  if (!server) return std::nullopt;
  return chooseInput(context.sources(), server->defaultSourceName);
}

// What the loop thread shares with the engine; posted work and server callbacks hold it
// weakly, so that nothing reaches a released engine.
struct Shared {
  // Not owned: the queue must outlive the engine and the notifications it posts.
  SerialExecutor* queue = nullptr;
  std::mutex mutex;  // observers only; never taken on the tap path
  // Held by shared_ptr so that a notification can copy the list and still call a function whose
  // entry has since been erased.
  std::map<InputEngine::ObserverId, std::shared_ptr<std::function<void()>>> observers;
  InputEngine::ObserverId nextObserver = 1;

  // Loop thread, or under the loop's lock.
  std::string knownInput;
  // Tells "no microphone" apart from "not looked yet": the first answer sets a baseline and is not
  // reported as a change.
  bool inputKnown = false;
  // PA_INVALID_INDEX while no tap is installed, so that no source's change event matches.
  std::uint32_t tapSourceIndex = PA_INVALID_INDEX;
  // Set from the tap's format at install, then from what the server reports for the source in
  // askSource().
  std::uint32_t knownRate = 0;
  std::uint8_t knownChannels = 0;
  // Zero until the first notification, which therefore cannot count as part of a burst.
  std::uint64_t lastNotifiedAt = 0;
};

// Loop thread.
void notifyChange(const std::shared_ptr<Shared>& shared, const char* why) {
  const std::uint64_t now = monotonicNanos();
  // Measured from the last notification sent, not from the last one dropped: after one at 0 ms, a
  // change at 60 ms is dropped and one at 130 ms is sent.
  const bool sameBurst = shared->lastNotifiedAt != 0 && now - shared->lastNotifiedAt < kNotificationBurstNanos;
  pulseInputEngineLog().notice(std::string("input configuration changed: ") + why + (sameBurst ? " (same change)" : ""));
  if (sameBurst) return;
  shared->lastNotifiedAt = now;
  std::weak_ptr<Shared> weak = shared;
  // Observers run on the queue rather than here, because they may call engine methods that wait
  // for the server, and waiting on the loop's thread would block the very answer.
  shared->queue->post([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<std::pair<InputEngine::ObserverId, std::shared_ptr<std::function<void()>>>> handlers;
    {
      // Copied under the mutex and called without it, so a handler can add or remove observers
      // without deadlocking.
      std::lock_guard guard(self->mutex);
      handlers.assign(self->observers.begin(), self->observers.end());
    }
    for (auto& [id, handler] : handlers) {
      {
        std::lock_guard guard(self->mutex);
        // An observer removed by an earlier handler of this round, or by another thread meanwhile,
        // is skipped.
        if (!self->observers.contains(id)) continue;
      }
      (*handler)();
    }
  });
}

// One tap: the record stream and its re-blocking. The handlers run on the loop thread.
struct Tap {
  std::shared_ptr<Shared> shared;
  std::unique_ptr<pulse::PulseRecordStream> record;
  InputEngine::TapBlock block;
  std::optional<TapReblocker> reblocker;
  std::uint32_t channels = 0;
  double rate = 0;
  // False makes the next chunk start a new timeline: anchorHost becomes its stamp and
  // framesSinceAnchor restarts at zero.
  bool anchored = false;
  std::uint64_t anchorHost = 0;
  std::uint64_t framesSinceAnchor = 0;

  // The stream's own stamp follows its latency reading, which jitters: while it stays near
  // the running sample count, the count is the time.
  std::uint64_t chunkHostTime(std::uint64_t estimate) {
    // Counted from the anchor, so rounding does not add up over chunks. At 48000 Hz, 4800 frames
    // after the anchor predict +100 ms: an estimate of +103 ms is taken as jitter and +100 ms is
    // returned, while +130 ms is beyond the 20 ms limit and becomes the new anchor.
    const std::uint64_t predicted = anchorHost + std::uint64_t(double(framesSinceAnchor) * 1e9 / rate);
    if (!anchored || std::llabs(std::int64_t(estimate) - std::int64_t(predicted)) > kReanchorNanos) {
      anchored = true;
      anchorHost = estimate;
      framesSinceAnchor = 0;
      return estimate;
    }
    return predicted;
  }

  void onData(const void* data, std::size_t bytes, std::uint64_t estimate) {
    // For two channels a frame is 8 bytes, so 3840 bytes are 480 frames.
    const auto frames = std::uint32_t(bytes / (std::size_t(channels) * sizeof(float)));
    // Must come before the count grows: the time belongs to the chunk's first frame. If this call
    // re-anchors, the count restarts at zero and the chunk's frames are then added to it.
    const std::uint64_t host = chunkHostTime(estimate);
    reblocker->push(static_cast<const float*>(data), frames, host, block);
    framesSinceAnchor += frames;
  }

  void onChange(pulse::PulseRecordStream::Change change, std::optional<std::uint32_t> sourceIndex) {
    using Change = pulse::PulseRecordStream::Change;
    switch (change) {
      case Change::moved:
        // Change events are matched by source index, so it has to follow the stream. The new
        // source has its own latency, hence the fresh anchor.
        shared->tapSourceIndex = sourceIndex.value_or(PA_INVALID_INDEX);
        anchored = false;
        notifyChange(shared, "stream moved");
        break;
      case Change::suspended:
        notifyChange(shared, "source suspended");
        break;
      case Change::resumed:
        notifyChange(shared, "source resumed");
        break;
    }
  }
};

class PulseInputEngine final : public InputEngine {
 public:
  // No connection is made here; ensureContext() opens it on first need, so an engine can be
  // created without a sound server.
  explicit PulseInputEngine(SerialExecutor& queue) : shared_(std::make_shared<Shared>()) { shared_->queue = &queue; }

  ~PulseInputEngine() override {
    // The stream goes first, since its handlers point into the Tap.
    removeTap();
    unsubscribe();
  }

  AudioFormat inputFormat() override {
    auto context = ensureContext();
    // A format of zero rate and zero channels tells the caller that there is no server or no
    // microphone.
    if (!context) return AudioFormat{0, 0};
    const auto source = chooseInput(*context);
    if (!source) return AudioFormat{0, 0};
    return AudioFormat::floatPlanar(source->sampleRate, source->channels);
  }

  AudioFormat hardwareInputFormat() override { return inputFormat(); }

  // Builds everything in a local Tap and hands it to tap_ last, so a raise on the way leaves no
  // tap installed. It waits for the server, so it must not run on the loop's thread.
  void installTap(std::uint32_t bufferSize, const AudioFormat& format, TapBlock block) override {
    if (tap_) raise("AudioEngineTap", "a tap is already installed on bus 0");
    // The channel limit also makes the later cast to std::uint8_t lossless.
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
    tap->shared = shared_;
    tap->block = std::move(block);
    tap->reblocker = std::move(reblocker);
    tap->channels = format.channelCount;
    tap->rate = format.sampleRate;

    {
      // Recorded before the stream exists, so that a server event during the install is compared
      // with the source just chosen. The loop's thread reads these fields, hence the lock.
      PulseContext::Locker locker(*context);
      shared_->knownInput = input->name;
      shared_->inputKnown = true;
    }
    // The server takes whole rates: 44099.6 becomes 44100. The range is checked while the value is
    // still a long, before it is narrowed.
    const long rate = std::lround(format.sampleRate);
    if (rate <= 0 || rate > long(PA_RATE_MAX)) raise("AudioEngineTap", "the tap format is not usable");
    pulse::PulseRecordStream::Options options;
    // Pinned to the chosen source: when it goes away the server ends the stream rather than
    // moving it onto a monitor, and another microphone is taken through a retap.
    options.sourceName = input->name;
    options.mediaName = "OstrelRecorder microphone";
    options.sampleRate = std::uint32_t(rate);
    options.channels = std::uint8_t(format.channelCount);
    options.fragmentSeconds = kFragmentSeconds;
    options.dontMove = true;
    auto record = pulse::PulseRecordStream::create(context, options);
    if (!record) raise("AudioEngineTap", record.error().description);
    tap->record = std::move(record).value();
    // The Tap is on the heap, so this address stays valid when tap_ takes ownership. A shared
    // pointer in the handlers would form a cycle, as the Tap owns the stream that holds them.
    Tap* raw = tap.get();
    auto connected = tap->record->connect(
        [raw](const void* data, std::size_t bytes, std::uint64_t hostTime) { raw->onData(data, bytes, hostTime); },
        [raw](const std::string& reason) { notifyChange(raw->shared, reason.c_str()); },
        [raw](pulse::PulseRecordStream::Change change, std::optional<std::uint32_t> sourceIndex) {
          raw->onChange(change, sourceIndex);
        });
    if (!connected) raise("AudioEngineTap", connected.error().description);
    // A tap installed on a running engine records at once; otherwise start() sets it going.
    if (running_) {
      auto started = tap->record->start();
      if (!started) raise("AudioEngineTap", started.error().description);
    }
    const auto sourceIndex = tap->record->sourceIndex();
    {
      PulseContext::Locker locker(*context);
      // From here on, change events of this source lead to askSource().
      shared_->tapSourceIndex = sourceIndex.value_or(PA_INVALID_INDEX);
      shared_->knownRate = options.sampleRate;
      shared_->knownChannels = options.channels;
    }
    tap_ = std::move(tap);
  }

  void removeTap() override {
    if (!tap_) return;
    // Disconnected before the Tap is freed, because the stream's handlers hold a plain pointer to
    // it.
    tap_->record->disconnect();
    {
      PulseContext::Locker locker(tap_->record->context());
      shared_->tapSourceIndex = PA_INVALID_INDEX;
    }
    tap_.reset();
  }

  // A failure is not raised here; start() tries again and raises if there is still no connection.
  void prepare() override { ensureContext(); }

  void start() override {
    auto context = ensureContext();
    if (!context) raise("AudioEngineStart", contextError_);
    // An engine with nothing to record does not run: the owner's recovery takes over.
    if (!tap_ && !chooseInput(*context)) raise("AudioEngineStart", "no input device");
    if (tap_) {
      // A stream that has ended is not revived by start(); the owner has to remove the tap and
      // install a new one.
      if (!tap_->record->isReady()) {
        // Held while the context's last error is read; the exception releases it on the way out.
        PulseContext::Locker locker(tap_->record->context());
        raise("AudioEngineStart", tap_->record->context().lastError("the record stream is gone").description);
      }
      auto started = tap_->record->start();
      if (!started) raise("AudioEngineStart", started.error().description);
    }
    // Set last, so a start that raises does not mark a stopped engine as running.
    running_ = true;
  }

  void stop() override {
    running_ = false;
    // The tap stays installed, and a later start() resumes the same stream.
    if (tap_) tap_->record->stop();
  }

  bool isRunning() override {
    if (!running_) return false;
    if (!tap_) return true;
    // A lost stream makes this false although running_ stays true, so the caller can notice
    // without having called stop().
    return tap_->record->isReady();
  }

  ObserverId addConfigurationChangeObserver(std::function<void()> handler) override {
    ObserverId id;
    {
      std::lock_guard guard(shared_->mutex);
      id = shared_->nextObserver++;
      shared_->observers[id] = std::make_shared<std::function<void()>>(std::move(handler));
    }
    // Makes sure server events are subscribed to even if nothing else has used the engine yet. It
    // is outside the mutex because it may wait for the server. Without a server the observer stays
    // registered, and a later call that connects brings the events.
    ensureContext();
    return id;
  }

  void removeConfigurationChangeObserver(ObserverId id) override {
    // Does not wait for a handler already running on the queue; the copy held by the notification
    // keeps that function alive until it returns.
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
    // Comes before context_ is replaced, since the subscription id has meaning only on the context
    // that issued it.
    unsubscribe();
    auto context = PulseContext::shared();
    if (!context) {
      contextError_ = context.error().description;
      // Left empty on failure, so the next call tries to connect again.
      context_.reset();
      return nullptr;
    }
    context_ = std::move(context).value();
    std::weak_ptr<Shared> weak = shared_;
    // A plain pointer, because the context stores this handler: a shared one would make the
    // context own itself.
    PulseContext* raw = context_.get();
    subscription_ = context_->subscribe([weak, raw](PulseContext::Facility facility, PulseContext::Event event,
                                                    std::uint32_t index) {
      auto shared = weak.lock();
      if (!shared) return;
      // A new default, or a source that came or went, can change which microphone is chosen. A
      // change to an existing source matters just for the tapped one, and then for its format.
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

  // Repeats chooseInput() without waiting: the server's answer brings the default's name, its
  // callback asks for the sources, and the end of that list makes the choice. The state is on the
  // heap because this returns before the first answer.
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
      // The callbacks are plain C functions and cannot capture, so their state travels through
      // `data`. The two owners free it on each early return.
      std::unique_ptr<Step> owned(static_cast<Step*>(data));
      std::unique_ptr<InputQuery> query(owned->query);
      if (query->shared.expired() || info == nullptr) return;
      query->defaultName = info->default_source_name ? info->default_source_name : "";
      pa_operation* list = pa_context_get_source_info_list(c, [](pa_context*, const pa_source_info* source, int eol,
                                                                 void* data) {
        auto* query = static_cast<InputQuery*>(data);
        // Called once per source with eol 0, while the query stays alive for the next call. The
        // fields filled in include the two that chooseInput() looks at, the name and isMonitor.
        if (eol == 0 && source != nullptr) {
          PulseContext::DeviceInfo device;
          device.name = source->name ? source->name : "";
          device.index = source->index;
          device.isMonitor = source->monitor_of_sink != PA_INVALID_INDEX;
          query->sources.push_back(std::move(device));
          return;
        }
        // The closing call, at the end or on an error, takes ownership and frees the query.
        std::unique_ptr<InputQuery> owned(query);
        auto shared = owned->shared.lock();
        // A negative eol means the listing failed; a partial list could look as if the microphone
        // had gone, so it is not used.
        if (!shared || eol < 0) return;
        const auto chosen = chooseInput(owned->sources, owned->defaultName);
        const std::string name = chosen ? chosen->name : "";
        if (shared->inputKnown && name == shared->knownInput) return;
        // Read before the flag is set: the first answer just fills in the baseline, and later
        // differences notify.
        const bool known = shared->inputKnown;
        shared->knownInput = name;
        shared->inputKnown = true;
        if (known) notifyChange(shared, "default input changed");
      }, query.get());
      if (list == nullptr) return;
      // The list callback owns the query now. It cannot have run yet, since it needs the loop's
      // thread, which is still in this callback. Had the request not started, the unique_ptr would
      // have freed the query instead.
      query.release();
      pa_operation_unref(list);
    }, step);
    // The request was not sent, so no callback will come to free these.
    if (operation == nullptr) {
      delete step;
      delete query;
      return;
    }
    pa_operation_unref(operation);
  }

  // Loop thread: the tapped source changed; only a new rate or channel count matters.
  static void askSource(PulseContext& context, const std::shared_ptr<Shared>& shared, std::uint32_t index) {
    // On the heap because the answer comes after this returns; weak so that a pending request does
    // not keep the engine's state alive.
    auto* weak = new std::weak_ptr<Shared>(shared);
    pa_operation* operation = pa_context_get_source_info_by_index(
        context.context(), index, [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* holder = static_cast<std::weak_ptr<Shared>*>(data);
          // A successful lookup calls back twice, first with the source and then with a nonzero
          // eol. Freeing the holder on the first call would leave the second with a dangling
          // pointer.
          if (eol != 0) {
            delete holder;
            return;
          }
          auto shared = holder->lock();
          if (!shared || info == nullptr) return;
          // Volume and mute changes raise the same event, and they end here.
          if (info->sample_spec.rate == shared->knownRate && info->sample_spec.channels == shared->knownChannels) return;
          // Stored before notifying, so a further event with the same format stays quiet.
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

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<PulseContext> context_;
  std::optional<PulseContext::SubscriptionId> subscription_;
  // The text raised when there is no connection; each failed attempt in ensureContext() replaces
  // it.
  std::string contextError_ = "no sound server";
  std::unique_ptr<Tap> tap_;
  // What start() and stop() last asked for; isRunning() also looks at the stream.
  bool running_ = false;
};

}  // namespace

// The engine keeps just a pointer to the queue, so the queue must outlive it.
std::unique_ptr<InputEngine> makePulseInputEngine(SerialExecutor& queue) { return std::make_unique<PulseInputEngine>(queue); }

}  // namespace platform::audio
