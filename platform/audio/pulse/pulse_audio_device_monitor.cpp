// The device list and defaults from the sound server, and its SINK, SOURCE and SERVER
// events as change notices.
#include <pulse/pulseaudio.h>

#include <mutex>

#include "platform/audio/audio_device_monitor.h"
#include "platform/audio/pulse/pulse_context.h"

namespace platform::audio {
namespace {

using pulse::PulseContext;

// read() builds a new snapshot on each call and keeps nothing. The only lasting state is context_
// and subscription_, which mutex_ guards: startListening() sets both and stopListening() clears
// both.
class PulseAudioDeviceMonitor final : public AudioDeviceMonitor {
 public:
  ~PulseAudioDeviceMonitor() override { stopListening(); }

  AudioDeviceSnapshot read() override {
    AudioDeviceSnapshot snapshot;
    auto context = PulseContext::shared();
    if (!context) return snapshot;
    auto& c = **context;
    // The callbacks are plain C functions without captures, so the context and the snapshot reach
    // them through the user data pointer.
    struct Query {
      const PulseContext* owner;
      AudioDeviceSnapshot* snapshot;
    } query{&c, &snapshot};
    {
      // Held for the two list queries only; the block ends before defaultSource() and
      // defaultSink() are called.
      PulseContext::Locker locker(c);
      if (!c.isGood()) return snapshot;
      c.waitFor(pa_context_get_sink_info_list(c.context(), [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* q = static_cast<Query*>(data);
        // libpulse calls this once per sink, then a last time with a non-zero eol and no info.
        if (eol == 0 && info != nullptr) q->snapshot->devices.push_back({AudioDeviceKind::output, info->index});
        q->owner->signal();
      }, &query));
      c.waitFor(pa_context_get_source_info_list(c.context(), [](pa_context*, const pa_source_info* info, int eol,
                                                                void* data) {
        auto* q = static_cast<Query*>(data);
        // A source that is a sink's monitor carries that sink's index here; PA_INVALID_INDEX marks
        // the others.
        if (eol == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) {
          q->snapshot->devices.push_back({AudioDeviceKind::input, info->index});
        }
        q->owner->signal();
      }, &query));
    }
    // When the default source is a monitor, defaultInput stays absent, in line with the device
    // list.
    if (auto source = c.defaultSource(); source && !source->isMonitor) {
      snapshot.defaultInput = AudioDeviceKey{AudioDeviceKind::input, source->index};
    }
    if (auto sink = c.defaultSink()) snapshot.defaultOutput = AudioDeviceKey{AudioDeviceKind::output, sink->index};
    return snapshot;
  }

  AudioDeviceDescription describe(const AudioDeviceKey& device) override {
    return AudioDeviceDescription::read(device.id, device.kind);
  }

  bool startListening(std::function<void()> onChange) override {
    std::lock_guard guard(mutex_);
    // A second call while listening keeps the first handler and drops the new one, yet still
    // returns true.
    if (subscription_) return true;
    auto context = PulseContext::shared();
    if (!context) return false;
    context_ = std::move(context).value();
    subscription_ = context_->subscribe([onChange = std::move(onChange)](PulseContext::Facility facility,
                                                                         PulseContext::Event, std::uint32_t) {
      // A change of the default sink or source arrives as a server event, so that facility counts
      // as well.
      if (facility == PulseContext::Facility::sink || facility == PulseContext::Facility::source ||
          facility == PulseContext::Facility::server) {
        onChange();
      }
    });
    return true;
  }

  void stopListening() override {
    std::lock_guard guard(mutex_);
    // The subscription is withdrawn while context_ is still held. Without one this is skipped, so
    // the destructor can run after an explicit stop.
    if (context_ && subscription_) context_->unsubscribe(*subscription_);
    subscription_.reset();
    context_.reset();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<PulseContext> context_;
  std::optional<PulseContext::SubscriptionId> subscription_;
};

}  // namespace

std::shared_ptr<AudioDeviceMonitor> AudioDeviceMonitor::system() { return std::make_shared<PulseAudioDeviceMonitor>(); }

}  // namespace platform::audio
