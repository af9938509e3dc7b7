#include "platform/audio/pulse/pulse_record_stream.h"

#include <pulse/pulseaudio.h>
#include <time.h>

#include <cmath>
#include <cstdlib>

namespace platform::audio::pulse {

std::uint64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

namespace {

// With the lock held.
pa_stream* makeStream(PulseContext& context, const PulseRecordStream::Options& options) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, options.sampleRate, options.channels};
  pa_channel_map map;
  // Counts without a standard layout get auxiliary positions rather than no map at all.
  pa_channel_map_init_extend(&map, options.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
  pa_stream* stream =
      pa_stream_new_with_proplist(context.context(), options.mediaName.c_str(), &spec, &map, properties);
  pa_proplist_free(properties);
  return stream;
}

// With the lock held: no callback of the stream runs after this.
void clearCallbacks(pa_stream* stream) {
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream, nullptr, nullptr);
}

}  // namespace

Result<std::unique_ptr<PulseRecordStream>, Error> PulseRecordStream::create(std::shared_ptr<PulseContext> context,
                                                                            const Options& options) {
  if (!context) return fail(PulseContext::error("no sound server connection", PA_ERR_CONNECTIONREFUSED));
  if (options.sampleRate == 0 || options.sampleRate > PA_RATE_MAX || options.channels == 0 ||
      options.channels > PA_CHANNELS_MAX) {
    return fail(PulseContext::error("cannot record this sample spec", PA_ERR_INVALID));
  }
  PulseContext::Locker locker(*context);
  if (!context->isGood()) return fail(context->lastError("the sound server connection is gone"));
  pa_stream* stream = makeStream(*context, options);
  if (stream == nullptr) return fail(context->lastError("cannot create the record stream"));
  return std::unique_ptr<PulseRecordStream>(new PulseRecordStream(std::move(context), options, stream));
}

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseContext> context, const Options& options,
                                     pa_stream* stream)
    : context_(std::move(context)), options_(options), stream_(stream) {}

PulseRecordStream::~PulseRecordStream() {
  disconnect();
  PulseContext::Locker locker(*context_);
  if (stream_ != nullptr) pa_stream_unref(stream_);
}

Result<void, Error> PulseRecordStream::connect(DataHandler onData, EndHandler onEnd, ChangeHandler onChange) {
  PulseContext::Locker locker(*context_);
  if (connected_) return fail(PulseContext::error("the record stream is already connected", PA_ERR_BADSTATE));
  if (stream_ == nullptr) {
    // A stream that was connected once cannot connect again: each connection gets a fresh one.
    stream_ = makeStream(*context_, options_);
    if (stream_ == nullptr) return fail(context_->lastError("cannot create the record stream"));
  }
  onData_ = std::move(onData);
  onEnd_ = std::move(onEnd);
  onChange_ = std::move(onChange);
  disconnecting_ = false;
  ended_ = false;
  pa_stream_set_state_callback(stream_, [](pa_stream*, void* self) {
    static_cast<PulseRecordStream*>(self)->onState();
  }, this);
  pa_stream_set_read_callback(stream_, [](pa_stream*, size_t bytes, void* self) {
    static_cast<PulseRecordStream*>(self)->onRead(bytes);
  }, this);
  if (onChange_) {
    pa_stream_set_moved_callback(stream_, [](pa_stream*, void* self) {
      static_cast<PulseRecordStream*>(self)->onChange(Change::moved);
    }, this);
    pa_stream_set_suspended_callback(stream_, [](pa_stream* stream, void* self) {
      static_cast<PulseRecordStream*>(self)->onChange(pa_stream_is_suspended(stream) ? Change::suspended
                                                                                     : Change::resumed);
    }, this);
  }
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = static_cast<uint32_t>(-1);
  attributes.prebuf = static_cast<uint32_t>(-1);
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = static_cast<uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(std::llround(options_.fragmentSeconds * 1e6)), spec));
  int flags = PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
              PA_STREAM_AUTO_TIMING_UPDATE;
  if (options_.dontMove && !options_.sourceName.empty()) flags |= PA_STREAM_DONT_MOVE;
  const char* device = options_.sourceName.empty() ? nullptr : options_.sourceName.c_str();
  if (pa_stream_connect_record(stream_, device, &attributes, static_cast<pa_stream_flags_t>(flags)) < 0) {
    const Error error = context_->lastError("cannot connect the record stream");
    clearCallbacks(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    onData_ = nullptr;
    onEnd_ = nullptr;
    onChange_ = nullptr;
    return fail(error);
  }
  const bool settled = context_->waitUntil([this] {
    const auto state = pa_stream_get_state(stream_);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
    const Error error = settled ? context_->lastError("cannot connect the record stream")
                                : PulseContext::error("the sound server does not answer", PA_ERR_TIMEOUT);
    clearCallbacks(stream_);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    onData_ = nullptr;
    onEnd_ = nullptr;
    onChange_ = nullptr;
    return fail(error);
  }
  connected_ = true;
  return {};
}

Result<void, Error> PulseRecordStream::start() {
  PulseContext::Locker locker(*context_);
  if (!connected_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
    return fail(PulseContext::error("cannot start the record stream", PA_ERR_BADSTATE));
  }
  if (!cork(false)) return fail(context_->lastError("cannot start the record stream"));
  started_ = true;
  return {};
}

void PulseRecordStream::stop() {
  PulseContext::Locker locker(*context_);
  if (!connected_ || !context_->isGood() || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
  cork(true);
  started_ = false;
}

bool PulseRecordStream::cork(bool corked) {
  struct Done {
    const PulseContext* context;
    bool success = false;
  } done{context_.get()};
  context_->waitFor(pa_stream_cork(stream_, corked ? 1 : 0, [](pa_stream*, int success, void* data) {
    auto* d = static_cast<Done*>(data);
    d->success = success != 0;
    d->context->signal();
  }, &done));
  return done.success;
}

void PulseRecordStream::disconnect() {
  PulseContext::Locker locker(*context_);
  if (!connected_) return;
  disconnecting_ = true;
  clearCallbacks(stream_);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  connected_ = false;
  started_ = false;
  // The handlers may own what they write into; let it go now that no callback can run.
  onData_ = nullptr;
  onEnd_ = nullptr;
  onChange_ = nullptr;
}

bool PulseRecordStream::isReady() const {
  PulseContext::Locker locker(*context_);
  return connected_ && context_->isGood() && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

std::optional<std::uint32_t> PulseRecordStream::sourceIndex() const {
  PulseContext::Locker locker(*context_);
  if (!connected_) return std::nullopt;
  const uint32_t index = pa_stream_get_device_index(stream_);
  if (index == PA_INVALID_INDEX) return std::nullopt;
  return index;
}

void PulseRecordStream::onRead(std::size_t) {
  const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
  for (;;) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
    // The chunk is the oldest data the stream holds: its first frame was captured the
    // whole stream latency (source plus what is buffered) ago.
    std::uint64_t now = monotonicNanos();
    pa_usec_t latency = 0;
    int negative = 0;
    std::uint64_t delay = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
      delay = negative ? 0 : latency * 1000ull;
    } else {
      delay = pa_bytes_to_usec(bytes, spec) * 1000ull;
    }
    const std::uint64_t hostTime = now > delay ? now - delay : 0;
    if (onData_) onData_(data, bytes, hostTime);
    pa_stream_drop(stream_);
    if (!connected_ || disconnecting_) return;
  }
}

void PulseRecordStream::onChange(Change change) {
  if (!connected_ || disconnecting_ || !onChange_) return;
  std::optional<std::uint32_t> index;
  const uint32_t device = pa_stream_get_device_index(stream_);
  if (device != PA_INVALID_INDEX) index = device;
  onChange_(change, index);
}

void PulseRecordStream::onState() {
  context_->signal();
  if (!connected_ || disconnecting_ || ended_) return;
  const auto state = pa_stream_get_state(stream_);
  if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
  ended_ = true;
  const int code = pa_context_errno(context_->context());
  std::string reason = state == PA_STREAM_FAILED ? "stream failed" : "stream terminated";
  if (code != PA_OK) reason += std::string(": ") + pa_strerror(code);
  if (onEnd_) onEnd_(reason);
}

}  // namespace platform::audio::pulse
