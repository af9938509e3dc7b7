#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/result.h"

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace platform::audio::pulse {

// The process's one connection to the PulseAudio server: a threaded main loop and a
// context on it, shared by playback, the output route, the microphone engine and the
// monitor source. Streams of every user live on this context.
//
// Locking follows libpulse: any call on the context or its streams from another thread
// holds the lock; callbacks run on the loop's thread with the lock already held, so
// they must not lock. wait() releases the lock until some callback calls signal().
class PulseContext {
 public:
  // What the server says about itself.
  struct ServerInfo {
    std::string serverName;
    std::string serverVersion;
    std::string defaultSinkName;
    std::string defaultSourceName;
    std::uint32_t sampleRate = 0;
  };

  enum class PortType { unknown, speaker, headphones, headset, earpiece, handsfree, mic, lineIn, other };

  // A sink or a source.
  struct DeviceInfo {
    std::string name;
    std::string description;
    std::uint32_t index = 0;
    std::uint32_t sampleRate = 0;
    std::uint8_t channels = 0;
    std::string formFactor;  // "headphone", "headset", "internal", ... or empty
    std::string bus;         // device.bus: "usb", "bluetooth", "pci", ... or empty
    std::optional<PortType> activePort;
    bool isMonitor = false;  // a sink's monitor (sources only)
    std::string monitorOfSink;
  };

  enum class Facility { sink, source, sinkInput, sourceOutput, server, card };
  enum class Event { added, changed, removed };
  using SubscriptionId = std::uint64_t;
  // Runs on the loop's thread with the lock held.
  using SubscriptionHandler = std::function<void(Facility, Event, std::uint32_t index)>;

  // The shared connection, connected and ready. A context that failed (the server went
  // away) or was made for another PULSE_SERVER is replaced by a fresh one.
  static Result<std::shared_ptr<PulseContext>, Error> shared();

  ~PulseContext();
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* mainLoop() const { return loop_; }
  // True while connected; false once the server has gone.
  bool isGood() const;
  bool inLoopThread() const;

  void lock() const;
  void unlock() const;
  // With the lock held: wakes every wait().
  void signal() const;
  // With the lock held: sleeps until a signal.
  void wait() const;
  // How long one wait on the server may last: a server that stopped answering fails the
  // call instead of holding its caller.
  static constexpr double kAnswerSeconds = 2.0;
  // With the lock held: sleeps until `done` holds or `seconds` passed; whether it holds.
  bool waitUntil(const std::function<bool()>& done, double seconds = kAnswerSeconds) const;
  // With the lock held: waits until the operation is done and releases it (null is fine).
  // False when the server did not answer in time: the operation is cancelled, so its
  // callback never runs.
  bool waitFor(pa_operation* operation) const;

  class Locker {
   public:
    explicit Locker(const PulseContext& context) : context_(context) { context_.lock(); }
    ~Locker() { context_.unlock(); }
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

   private:
    const PulseContext& context_;
  };

  // Queries that take the lock themselves; not from the loop's thread.
  std::optional<ServerInfo> serverInfo() const;
  std::optional<DeviceInfo> defaultSink() const;
  std::optional<DeviceInfo> defaultSource() const;
  std::optional<DeviceInfo> sinkByName(const std::string& name) const;
  std::optional<DeviceInfo> sourceByName(const std::string& name) const;
  std::optional<DeviceInfo> sinkByIndex(std::uint32_t index) const;
  std::optional<DeviceInfo> sourceByIndex(std::uint32_t index) const;
  // Every source, monitors included, in the server's order.
  std::vector<DeviceInfo> sources() const;

  // Events of every facility; the handler filters. Unsubscribing waits for a handler
  // that is running on the loop's thread, so it is safe to destroy what it uses next.
  SubscriptionId subscribe(SubscriptionHandler handler);
  void unsubscribe(SubscriptionId id);

  // A libpulse failure as an Error ("<what>: <libpulse text>").
  static Error error(const std::string& what, int code);
  Error lastError(const std::string& what) const;

 private:
  PulseContext() = default;
  Result<void, Error> connect(const std::string& name);
  void dispatch(Facility facility, Event event, std::uint32_t index);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::string server_;
  bool subscribed_ = false;
  std::map<SubscriptionId, std::shared_ptr<SubscriptionHandler>> handlers_;  // under the loop's lock
  SubscriptionId nextId_ = 1;
};

}  // namespace platform::audio::pulse
