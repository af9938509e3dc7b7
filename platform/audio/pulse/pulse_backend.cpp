// The one file that speaks libpulse: playback and the output route.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/output_route.h"
#include "platform/audio/playback_engine.h"
#include "platform/audio/segment_renderer.h"
#include "platform/concurrency/thread_name.h"
#include "platform/log/logger.h"

namespace platform::audio {
namespace {

constexpr double kFallbackRate = 48000;
constexpr std::uint32_t kChannels = 2;

const log::Logger& logger() {
  static const log::Logger instance("PlaybackEngine");
  return instance;
}

Error pulseError(const std::string& what, int code) {
  Error error;
  error.domain = "PulseAudio";
  error.code = code;
  error.description = what + ": " + pa_strerror(code);
  return error;
}

// start() builds loop, context and stream in that order and launches the render thread last;
// stop() joins that thread before teardown() releases what it uses. The loop's lock guards the
// libpulse objects between the caller, the loop's thread and the render thread.
class PulsePlaybackEngine : public PlaybackEngine {
 public:
  PulsePlaybackEngine() = default;
  ~PulsePlaybackEngine() override { stop(); }

  Result<void, Error> start() override {
    if (running_) return {};
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "OstrelRecorder");
    // Each state change wakes the wait in connectStream(), which then reads the state again.
    pa_context_set_state_callback(context_, [](pa_context*, void* loop) {
      pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }, loop_);
    // The loop's thread does not run yet, so no lock is needed. NOAUTOSPAWN makes this fail
    // instead of launching a sound server when none is running.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      auto error = pulseError("cannot connect to the sound server", pa_context_errno(context_));
      teardown();
      return fail(error);
    }
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    auto result = connectStream();
    pa_threaded_mainloop_unlock(loop_);
    if (!result) {
      // The lock is already released here, because teardown() stops the loop and that must not be
      // done while holding it.
      teardown();
      return result;
    }
    // Set before the thread starts, since render() leaves its loop as soon as it sees false.
    running_ = true;
    renderThread_ = std::thread([this] { render(); });
    return {};
  }

  void stop() override {
    if (running_) {
      pa_threaded_mainloop_lock(loop_);
      // Cleared and signalled under the lock, so the render thread cannot test the flag and then
      // fall asleep after the signal has passed. The lock must be released before the join,
      // because the render thread needs it to wake up and leave.
      running_ = false;
      pa_threaded_mainloop_signal(loop_, 0);
      pa_threaded_mainloop_unlock(loop_);
      renderThread_.join();
    }
    teardown();
  }

  bool isRunning() const override { return running_; }
  double outputSampleRate() const override { return rate_; }

  std::optional<std::int64_t> lastRenderSampleTime() const override {
    if (!running_) return std::nullopt;
    pa_threaded_mainloop_lock(loop_);
    pa_usec_t usec = 0;
    int rc = pa_stream_get_time(stream_, &usec);
    pa_threaded_mainloop_unlock(loop_);
    // libpulse has no time to report until the first timing data has arrived.
    if (rc < 0) return std::nullopt;
    // Microseconds to frames: 500000 at a rate of 48000 is frame 24000.
    return static_cast<std::int64_t>(static_cast<double>(usec) * rate_ / 1e6);
  }

  // The index must be 0 or 1. The players belong to the engine, so a reference stays valid across
  // stop() and start() but not beyond the engine.
  PlaybackPlayer& player(int index) override { return players_[index]; }

 private:
  // Called with the loop locked.
  void waitFor(pa_operation* operation) {
    // Null means the request could not be issued; no callback will come, and the caller's result
    // keeps its initial values.
    if (operation == nullptr) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(operation);
  }

  Result<void, Error> connectStream() {
    // A wait can end on any signal, so the state is read again after each one until the context is
    // ready or has failed.
    for (;;) {
      auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return fail(pulseError("cannot connect to the sound server", pa_context_errno(context_)));
      pa_threaded_mainloop_wait(loop_);
    }
    rate_ = kFallbackRate;
    // Written by the callbacks on the loop's thread. It can live on this stack frame because
    // waitFor() returns only when the operation is over.
    struct Lookup {
      pa_threaded_mainloop* loop;
      std::string sink;
      double rate = 0;
    } lookup{loop_, {}, 0};
    waitFor(pa_context_get_server_info(context_, [](pa_context*, const pa_server_info* info, void* data) {
      auto* l = static_cast<Lookup*>(data);
      // The server info is valid only during the callback, so the name is copied.
      if (info && info->default_sink_name) l->sink = info->default_sink_name;
      pa_threaded_mainloop_signal(l->loop, 0);
    }, &lookup));
    if (!lookup.sink.empty()) {
      waitFor(pa_context_get_sink_info_by_name(context_, lookup.sink.c_str(),
                                               [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* l = static_cast<Lookup*>(data);
        if (eol == 0 && info) l->rate = info->sample_spec.rate;
        pa_threaded_mainloop_signal(l->loop, 0);
      }, &lookup));
    }
    if (lookup.rate > 0) rate_ = lookup.rate;

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate_), kChannels};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    stream_ = pa_stream_new(context_, "OstrelRecorder playback", &spec, &map);
    if (stream_ == nullptr) return fail(pulseError("cannot create the playback stream", pa_context_errno(context_)));
    auto signal = [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); };
    pa_stream_set_state_callback(stream_, signal, loop_);
    // Runs when the server can take more data, and wakes render() if it sleeps with nothing to
    // write.
    pa_stream_set_write_callback(stream_, [](pa_stream*, size_t, void* loop) {
      pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }, loop_);
    // A value of -1 leaves the choice to the server. Only tlength is set, to 50 ms: at 48000 Hz
    // that is 2400 frames of 8 bytes, 19200 bytes.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(50000, &spec));
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    // Interpolated timing lets the time read in lastRenderSampleTime() advance between the
    // server's updates.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
      return fail(pulseError("cannot start the playback stream", pa_context_errno(context_)));
    }
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return fail(pulseError("cannot start the playback stream", pa_context_errno(context_)));
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // Our own thread decodes and mixes ahead of the server; the server's thread only signals.
  void render() {
    setThreadName("com.ostrel.recorder.playback");
    std::vector<std::vector<float>> planar(kChannels);
    std::vector<float> interleaved;
    pa_threaded_mainloop_lock(loop_);
    while (running_) {
      size_t writable = pa_stream_writable_size(stream_);
      if (writable == static_cast<size_t>(-1)) break;
      // The writable size is in bytes, 8 per stereo frame, so 19200 bytes make 2400 frames. One
      // pass handles at most 4096 frames; what is left is taken up in the next one.
      std::uint32_t frames = static_cast<std::uint32_t>(std::min<size_t>(writable / (sizeof(float) * kChannels), 4096));
      if (frames == 0) {
        pa_threaded_mainloop_wait(loop_);
        continue;
      }
      // Mixing runs unlocked so that reading files cannot hold up the loop's thread. The buffers
      // and written_ are used by this thread alone while it runs.
      pa_threaded_mainloop_unlock(loop_);
      // Cleared on every pass, so frames that no player fills go out as silence.
      for (auto& plane : planar) plane.assign(frames, 0.0f);
      // Both players get the same written_, the output position of this pass's first frame, which
      // keeps them on one time scale.
      for (auto& player : players_) player.mixInto(planar, written_, frames, rate_);
      interleaved.resize(size_t(frames) * kChannels);
      for (std::uint32_t i = 0; i < frames; ++i) {
        // Frame 1 of channel 0 lands at index 2, and of channel 1 at index 3.
        for (std::uint32_t c = 0; c < kChannels; ++c) interleaved[i * kChannels + c] = planar[c][i];
      }
      pa_threaded_mainloop_lock(loop_);
      // stop() may have cleared the flag while the lock was released.
      if (!running_) break;
      // With no free callback libpulse copies the samples, so the vector can be reused in the next
      // pass.
      if (pa_stream_write(stream_, interleaved.data(), interleaved.size() * sizeof(float), nullptr, 0,
                          PA_SEEK_RELATIVE) < 0) {
        logger().error(std::string("playback write failed: ") + pa_strerror(pa_context_errno(context_)));
        break;
      }
      written_ += frames;
    }
    pa_threaded_mainloop_unlock(loop_);
  }

  // Stopping the loop's thread first means no callback can run during the release, and no lock is
  // needed. The loop is freed last because the context and stream depend on it. The null checks
  // let this run after a partial start and more than once.
  void teardown() {
    if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    if (loop_ != nullptr) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
    // The next stream's clock starts from zero, and written_ has to start with it.
    written_ = 0;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::atomic<bool> running_{false};
  std::thread renderThread_;
  double rate_ = 0;
  std::int64_t written_ = 0;
  SegmentRenderer players_[kPlayerCount];
};

bool isHeadphoneFormFactor(const char* formFactor) {
  if (formFactor == nullptr) return false;
  std::string value(formFactor);
  return value == "headphone" || value == "headset" || value == "hands-free";
}

// Keeps nothing between calls: current() opens a connection of its own, asks and closes it again,
// and blocks the caller meanwhile.
class PulseOutputRoute : public OutputRoute {
 public:
  OutputRouteKind current() override {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "OstrelRecorder route");
    pa_context_set_state_callback(context, [](pa_context*, void* l) {
      pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
    }, loop);
    OutputRouteKind kind = OutputRouteKind::unavailable;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      pa_threaded_mainloop_start(loop);
      pa_threaded_mainloop_lock(loop);
      kind = query(loop, context);
      pa_threaded_mainloop_unlock(loop);
      // Stopped after unlocking, as libpulse requires, and before the context is released, so no
      // callback is running by then.
      pa_threaded_mainloop_stop(loop);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
    return kind;
  }

 private:
  struct Query {
    pa_threaded_mainloop* loop;
    std::string sink;
    bool sinkRead = false;
    bool headphones = false;
  };

  static void waitFor(pa_threaded_mainloop* loop, pa_operation* operation) {
    if (operation == nullptr) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(operation);
  }

  // Called with the loop locked.
  static OutputRouteKind query(pa_threaded_mainloop* loop, pa_context* context) {
    for (;;) {
      auto state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return OutputRouteKind::unavailable;
      pa_threaded_mainloop_wait(loop);
    }
    Query q{loop};
    waitFor(loop, pa_context_get_server_info(context, [](pa_context*, const pa_server_info* info, void* data) {
      auto* query = static_cast<Query*>(data);
      if (info != nullptr && info->default_sink_name != nullptr) query->sink = info->default_sink_name;
      pa_threaded_mainloop_signal(query->loop, 0);
    }, &q));
    if (q.sink.empty()) return OutputRouteKind::unavailable;
    waitFor(loop, pa_context_get_sink_info_by_name(context, q.sink.c_str(),
                                                   [](pa_context*, const pa_sink_info* info, int eol, void* data) {
      auto* query = static_cast<Query*>(data);
      if (eol == 0 && info != nullptr) {
        query->sinkRead = true;
        // A sink without ports has no active port, which leaves the form factor to decide.
        if (const pa_sink_port_info* port = info->active_port) {
          query->headphones = port->type == PA_DEVICE_PORT_TYPE_HEADPHONES ||
                              port->type == PA_DEVICE_PORT_TYPE_HEADSET ||
                              port->type == PA_DEVICE_PORT_TYPE_EARPIECE;
        }
        // The form factor can only add to the port's answer: a speaker port on a device marked
        // "headset" still counts as headphones.
        query->headphones = query->headphones ||
                            isHeadphoneFormFactor(pa_proplist_gets(info->proplist, PA_PROP_DEVICE_FORM_FACTOR));
      }
      pa_threaded_mainloop_signal(query->loop, 0);
    }, &q));
    // If the sink lookup brought nothing, headphones is still false and the answer is speakers.
    return q.headphones ? OutputRouteKind::headphones : OutputRouteKind::speakers;
  }
};

}  // namespace

std::unique_ptr<OutputRoute> makePulseOutputRoute() { return std::make_unique<PulseOutputRoute>(); }

std::unique_ptr<PlaybackEngine> makePulsePlaybackEngine() { return std::make_unique<PulsePlaybackEngine>(); }

}  // namespace platform::audio
