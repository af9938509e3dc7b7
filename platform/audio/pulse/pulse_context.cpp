/*
 * Keeps one PulseAudio connection for the process and turns libpulse's asynchronous requests into
 * blocking calls. shared() hands out the connection and makes a new one when the kept one has
 * failed or PULSE_SERVER has changed. A query takes the loop's lock, starts an operation and
 * sleeps in waitFor(); the callback, on the loop's thread, copies the answer into the caller's
 * stack and signals. Server events go the other way: the subscribe callback translates them and
 * dispatch() runs the registered handlers. Because queries sleep until the loop's thread answers,
 * they must be called from another thread.
 */
#include "platform/audio/pulse/pulse_context.h"

#include <pulse/pulseaudio.h>

#include <pulse/rtclock.h>

#include <cstdlib>
#include <vector>

#include "platform/concurrency/thread_name.h"

namespace platform::audio::pulse {
namespace {

std::string currentServer() {
  const char* server = std::getenv("PULSE_SERVER");
  return server ? server : "";
}

// Building a std::string from a null pointer is undefined, and libpulse leaves optional fields
// null, so its strings pass through here.
std::string text(const char* value) { return value ? value : ""; }

// "unknown" is what the server itself reports; "other" collects the types not told apart here,
// such as HDMI.
PulseContext::PortType portType(std::uint32_t type) {
  switch (type) {
    case PA_DEVICE_PORT_TYPE_SPEAKER: return PulseContext::PortType::speaker;
    case PA_DEVICE_PORT_TYPE_HEADPHONES: return PulseContext::PortType::headphones;
    case PA_DEVICE_PORT_TYPE_HEADSET: return PulseContext::PortType::headset;
    case PA_DEVICE_PORT_TYPE_EARPIECE: return PulseContext::PortType::earpiece;
    case PA_DEVICE_PORT_TYPE_HANDSFREE: return PulseContext::PortType::handsfree;
    case PA_DEVICE_PORT_TYPE_MIC: return PulseContext::PortType::mic;
    case PA_DEVICE_PORT_TYPE_LINE: return PulseContext::PortType::lineIn;
    case PA_DEVICE_PORT_TYPE_UNKNOWN: return PulseContext::PortType::unknown;
    default: return PulseContext::PortType::other;
  }
}

// A template because pa_sink_info and pa_source_info are unrelated structs that share these field
// names. Everything is copied, since libpulse's info is valid only while its callback runs.
template <typename Info>
PulseContext::DeviceInfo deviceInfo(const Info& info) {
  PulseContext::DeviceInfo device;
  device.name = text(info.name);
  device.description = text(info.description);
  device.index = info.index;
  device.sampleRate = info.sample_spec.rate;
  device.channels = info.sample_spec.channels;
  device.formFactor = text(pa_proplist_gets(info.proplist, PA_PROP_DEVICE_FORM_FACTOR));
  device.bus = text(pa_proplist_gets(info.proplist, PA_PROP_DEVICE_BUS));
  // A device without ports has a null active_port; activePort then stays empty, which differs from
  // PortType::unknown.
  if (info.active_port) device.activePort = portType(info.active_port->type);
  return device;
}

PulseContext::DeviceInfo sourceInfo(const pa_source_info& info) {
  auto device = deviceInfo(info);
  // The server gives PA_INVALID_INDEX here for a real input and the sink's index for a monitor.
  device.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
  device.monitorOfSink = text(info.monitor_of_sink_name);
  return device;
}

// Lives on the stack of the querying method, which sleeps in waitFor() while the loop's thread
// fills it in. Both callbacks run with the loop's lock held, so they write without further
// locking.
struct DeviceQuery {
  const PulseContext* owner;
  std::optional<PulseContext::DeviceInfo> device;

  static void onSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* q = static_cast<DeviceQuery*>(data);
    // A lookup that succeeds calls back with the device and eol 0, then once more with a positive
    // eol and no device. A failed one, such as an unknown name, comes with a negative eol and
    // leaves `device` empty.
    if (eol == 0 && info != nullptr) q->device = deviceInfo(*info);
    // Signalling on the first call too is harmless: waitUntil() checks the operation's state again
    // after each wake.
    q->owner->signal();
  }

  static void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<DeviceQuery*>(data);
    if (eol == 0 && info != nullptr) q->device = sourceInfo(*info);
    q->owner->signal();
  }
};

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<PulseContext>& sharedSlot() {
  static std::shared_ptr<PulseContext> slot;
  return slot;
}

}  // namespace

Result<std::shared_ptr<PulseContext>, Error> PulseContext::shared() {
  // Held through connect(), so threads that ask at the same time wait and then share one
  // connection instead of each making their own.
  std::lock_guard guard(sharedMutex());
  auto& slot = sharedSlot();
  const std::string server = currentServer();
  if (slot && slot->isGood() && slot->server_ == server) return slot;
  // The constructor is private, which std::make_shared cannot reach.
  std::shared_ptr<PulseContext> made(new PulseContext());
  made->server_ = server;
  auto connected = made->connect("OstrelRecorder");
  // The slot is untouched on failure, so the next call tries again. Dropping `made` runs the
  // destructor, which copes with a half-made connection.
  if (!connected) return fail(std::move(connected).error());
  // Users of the old one keep it alive until they let go.
  slot = made;
  return made;
}

// The callback is set and the connection begun before the loop's thread starts, so these steps
// need no lock. An early return leaves loop_ and context_ as far as they got, for the destructor
// to release.
Result<void, Error> PulseContext::connect(const std::string& name) {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return fail(error("cannot make the sound server's main loop", PA_ERR_INTERNAL));
  // Named as the process's own threads are ("pulse"): the system cuts a name to 15 bytes, which
  // of the whole label would leave "com.ostrel.reco".
  pa_threaded_mainloop_set_name(loop_, platform::shortThreadName("com.ostrel.recorder.pulse").c_str());
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name.c_str());
  if (context_ == nullptr) return fail(error("cannot make the sound server's context", PA_ERR_INTERNAL));
  // Stays installed after the connection is made, so a later loss of the server also wakes whoever
  // is waiting.
  pa_context_set_state_callback(context_, [](pa_context*, void* self) {
    static_cast<PulseContext*>(self)->signal();
  }, this);
  // A null server lets libpulse choose its default one; PA_CONTEXT_NOAUTOSPAWN keeps it from
  // launching a daemon when none runs.
  if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(lastError("cannot connect to the sound server"));
  }
  if (pa_threaded_mainloop_start(loop_) < 0) return fail(error("cannot start the sound server's main loop", PA_ERR_INTERNAL));
  Locker locker(*this);
  // Failure ends the wait as well as success, so a refused connection returns at once rather than
  // after kAnswerSeconds. If the context settled before the lock was taken, waitUntil()'s first
  // check sees it and no signal is missed.
  const bool settled = waitUntil([this] {
    const auto state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) return fail(error("the sound server does not answer", PA_ERR_TIMEOUT));
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) return fail(lastError("cannot connect to the sound server"));
  pa_context_set_subscribe_callback(context_, [](pa_context*, pa_subscription_event_type_t type, uint32_t index,
                                                 void* self) {
    Facility facility;
    // The type packs two values: 0x21 masked with 0x0F gives 1, a source, and masked with 0x30
    // gives 0x20, removed. Facilities outside Facility, such as clients and modules, are dropped.
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
      case PA_SUBSCRIPTION_EVENT_SINK: facility = Facility::sink; break;
      case PA_SUBSCRIPTION_EVENT_SOURCE: facility = Facility::source; break;
      case PA_SUBSCRIPTION_EVENT_SINK_INPUT: facility = Facility::sinkInput; break;
      case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: facility = Facility::sourceOutput; break;
      case PA_SUBSCRIPTION_EVENT_SERVER: facility = Facility::server; break;
      case PA_SUBSCRIPTION_EVENT_CARD: facility = Facility::card; break;
      default: return;
    }
    Event event;
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
      case PA_SUBSCRIPTION_EVENT_NEW: event = Event::added; break;
      case PA_SUBSCRIPTION_EVENT_REMOVE: event = Event::removed; break;
      default: event = Event::changed; break;
    }
    static_cast<PulseContext*>(self)->dispatch(facility, event, index);
  }, this);
  return {};
}

PulseContext::~PulseContext() {
  // Stopping joins the loop's thread, so no callback runs afterwards and the rest needs no lock.
  // It must therefore be called without the lock and not from the loop's thread.
  if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) {
    // Disconnecting changes the context's state and would call back into this object while it is
    // being destroyed, so the callbacks go first.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  // The context uses the loop's API, so the loop is freed last.
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

bool PulseContext::isGood() const {
  if (context_ == nullptr) return false;
  // Reading the state is safe without the lock; it is a plain field of the context.
  const auto state = pa_context_get_state(context_);
  return PA_CONTEXT_IS_GOOD(state);
}

bool PulseContext::inLoopThread() const { return loop_ != nullptr && pa_threaded_mainloop_in_thread(loop_); }
void PulseContext::lock() const { pa_threaded_mainloop_lock(loop_); }
void PulseContext::unlock() const { pa_threaded_mainloop_unlock(loop_); }
// The 0 means the loop's thread does not pause until a waiter has taken note; waiters resume once
// the lock is free.
void PulseContext::signal() const { pa_threaded_mainloop_signal(loop_, 0); }
void PulseContext::wait() const { pa_threaded_mainloop_wait(loop_); }

bool PulseContext::waitUntil(const std::function<bool()>& done, double seconds) const {
  if (done()) return true;
  // The default of 2.0 seconds becomes 2,000,000 microseconds on the clock that
  // pa_context_rttime_new() uses.
  const pa_usec_t deadline = pa_rtclock_now() + pa_usec_t(seconds * 1e6);
  // The loop's timer wakes the wait at the deadline even when the server says nothing.
  pa_time_event* timer = pa_context_rttime_new(context_, deadline, [](pa_mainloop_api*, pa_time_event*, const timeval*,
                                                                       void* self) {
    static_cast<const PulseContext*>(self)->signal();
  }, const_cast<PulseContext*>(this));
  bool held = false;
  for (;;) {
    // Checked before the deadline, so an answer that arrives just as time runs out still counts.
    // The loop is needed because a signal meant for another waiter wakes this one too.
    held = done();
    if (held || pa_rtclock_now() >= deadline) break;
    wait();
  }
  if (timer != nullptr) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    // Freed with the lock still held, as the loop's thread works with the same timers.
    api->time_free(timer);
  }
  return held;
}

bool PulseContext::waitFor(pa_operation* operation) const {
  // libpulse returns null when it could not start the request. There is nothing to wait for, and
  // the caller's result simply stays empty.
  if (operation == nullptr) return true;
  const bool answered = waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  // Cancelling matters for more than tidiness: the callback's data is usually on the caller's
  // stack, and a late answer would write into a frame that has gone.
  if (!answered) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return answered;
}

std::optional<PulseContext::ServerInfo> PulseContext::serverInfo() const {
  struct Query {
    const PulseContext* owner;
    std::optional<ServerInfo> info;
  } query{this, std::nullopt};
  // Declared after `query`, so the lock is released before the query is destroyed.
  Locker locker(*this);
  if (!isGood()) return std::nullopt;
  waitFor(pa_context_get_server_info(context_, [](pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<Query*>(data);
    // A null info means the request failed; the caller then gets nullopt, the same as on a
    // timeout.
    if (info != nullptr) {
      q->info = ServerInfo{text(info->server_name), text(info->server_version), text(info->default_sink_name),
                           text(info->default_source_name), info->sample_spec.rate};
    }
    q->owner->signal();
  }, &query));
  return query.info;
}

std::optional<PulseContext::DeviceInfo> PulseContext::sinkByName(const std::string& name) const {
  DeviceQuery query{this, std::nullopt};
  Locker locker(*this);
  if (!isGood()) return std::nullopt;
  waitFor(pa_context_get_sink_info_by_name(context_, name.c_str(), &DeviceQuery::onSink, &query));
  return query.device;
}

std::optional<PulseContext::DeviceInfo> PulseContext::sinkByIndex(std::uint32_t index) const {
  DeviceQuery query{this, std::nullopt};
  Locker locker(*this);
  if (!isGood()) return std::nullopt;
  waitFor(pa_context_get_sink_info_by_index(context_, index, &DeviceQuery::onSink, &query));
  return query.device;
}

std::optional<PulseContext::DeviceInfo> PulseContext::sourceByName(const std::string& name) const {
  DeviceQuery query{this, std::nullopt};
  Locker locker(*this);
  if (!isGood()) return std::nullopt;
  waitFor(pa_context_get_source_info_by_name(context_, name.c_str(), &DeviceQuery::onSource, &query));
  return query.device;
}

std::optional<PulseContext::DeviceInfo> PulseContext::sourceByIndex(std::uint32_t index) const {
  DeviceQuery query{this, std::nullopt};
  Locker locker(*this);
  if (!isGood()) return std::nullopt;
  waitFor(pa_context_get_source_info_by_index(context_, index, &DeviceQuery::onSource, &query));
  return query.device;
}

std::vector<PulseContext::DeviceInfo> PulseContext::sources() const {
  struct Query {
    const PulseContext* owner;
    std::vector<DeviceInfo> devices;
  } query{this, {}};
  Locker locker(*this);
  if (!isGood()) return {};
  waitFor(pa_context_get_source_info_list(context_, [](pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    if (eol == 0 && info != nullptr) q->devices.push_back(sourceInfo(*info));
    // Unlike a single lookup, this signals at the end of the list alone, sparing a wake for each
    // device. A negative eol ends it too, and what was collected so far is returned.
    if (eol != 0) q->owner->signal();
  }, &query));
  return query.devices;
}

std::optional<PulseContext::DeviceInfo> PulseContext::defaultSink() const {
  // Two separate round trips, with the lock released in between: a default that vanishes meanwhile
  // gives nullopt, and the two waits can last up to 4 seconds together.
  auto info = serverInfo();
  if (!info || info->defaultSinkName.empty()) return std::nullopt;
  return sinkByName(info->defaultSinkName);
}

std::optional<PulseContext::DeviceInfo> PulseContext::defaultSource() const {
  auto info = serverInfo();
  if (!info || info->defaultSourceName.empty()) return std::nullopt;
  return sourceByName(info->defaultSourceName);
}

PulseContext::SubscriptionId PulseContext::subscribe(SubscriptionHandler handler) {
  // The loop's thread already holds the lock in a callback and must not take it again, so this
  // check lets a handler subscribe or unsubscribe.
  const bool inLoop = inLoopThread();
  if (!inLoop) lock();
  const SubscriptionId id = nextId_++;
  handlers_[id] = std::make_shared<SubscriptionHandler>(std::move(handler));
  // The server is asked once per connection, for every facility in Facility; later subscribers
  // just join handlers_.
  if (!subscribed_ && isGood()) {
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
        PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD);
    pa_operation* operation = pa_context_subscribe(context_, mask, nullptr, nullptr);
    if (operation != nullptr) {
      // Drops this reference alone; the request goes on without it.
      pa_operation_unref(operation);
      subscribed_ = true;
    }
  }
  if (!inLoop) unlock();
  return id;
}

void PulseContext::unsubscribe(SubscriptionId id) {
  const bool inLoop = inLoopThread();
  if (!inLoop) lock();
  handlers_.erase(id);
  if (!inLoop) unlock();
}

void PulseContext::dispatch(Facility facility, Event event, std::uint32_t index) {
  // A handler may unsubscribe itself or others while it runs.
  std::vector<SubscriptionId> ids;
  ids.reserve(handlers_.size());
  for (const auto& entry : handlers_) ids.push_back(entry.first);
  for (SubscriptionId id : ids) {
    auto found = handlers_.find(id);
    if (found == handlers_.end()) continue;
    // The copied pointer keeps the function alive even if it unsubscribes itself while running.
    auto handler = found->second;
    (*handler)(facility, event, index);
  }
}

Error PulseContext::error(const std::string& what, int code) {
  Error error;
  error.domain = "PulseAudio";
  error.code = code;
  error.description = what + ": " + pa_strerror(code);
  return error;
}

Error PulseContext::lastError(const std::string& what) const {
  // Without a context there is no errno to read, so a general internal error stands in.
  return error(what, context_ ? pa_context_errno(context_) : PA_ERR_INTERNAL);
}

}  // namespace platform::audio::pulse
