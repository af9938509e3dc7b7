// Playback of two mixed players as one stream on the shared sound-server context.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/playback_engine.h"
#include "platform/audio/pulse/pulse_context.h"
#include "platform/audio/segment_renderer.h"
#include "platform/concurrency/thread_name.h"
#include "platform/log/logger.h"

namespace platform::audio {
namespace {

using pulse::PulseContext;

constexpr double kFallbackRate = 48000;
constexpr std::uint32_t kChannels = 2;

const log::Logger& logger() {
  static const log::Logger instance("PlaybackEngine");
  return instance;
}

class PulsePlaybackEngine : public PlaybackEngine {
 public:
  PulsePlaybackEngine() = default;
  ~PulsePlaybackEngine() override { stop(); }

  Result<void, Error> start() override {
    if (running_) return {};
    auto context = PulseContext::shared();
    if (!context) return fail(std::move(context).error());
    context_ = std::move(context).value();
    const auto sink = context_->defaultSink();
    rate_ = sink && sink->sampleRate > 0 ? sink->sampleRate : kFallbackRate;
    Result<void, Error> result;
    {
      PulseContext::Locker locker(*context_);
      result = connectStream();
    }
    if (!result) {
      teardown();
      return result;
    }
    running_ = true;
    renderThread_ = std::thread([this] { render(); });
    return {};
  }

  void stop() override {
    if (running_) {
      {
        PulseContext::Locker locker(*context_);
        running_ = false;
        context_->signal();
      }
      renderThread_.join();
    }
    teardown();
  }

  bool isRunning() const override { return running_; }
  double outputSampleRate() const override { return rate_; }

  std::optional<std::int64_t> lastRenderSampleTime() const override {
    if (!running_) return std::nullopt;
    pa_usec_t usec = 0;
    int rc = 0;
    {
      PulseContext::Locker locker(*context_);
      rc = pa_stream_get_time(stream_, &usec);
    }
    if (rc < 0) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<double>(usec) * rate_ / 1e6);
  }

  PlaybackPlayer& player(int index) override { return players_[index]; }

 private:
  // Called with the context locked.
  Result<void, Error> connectStream() {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate_), kChannels};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    stream_ = pa_stream_new(context_->context(), "OstrelRecorder playback", &spec, &map);
    if (stream_ == nullptr) return fail(context_->lastError("cannot create the playback stream"));
    auto signal = [](pa_stream*, void* self) { static_cast<PulsePlaybackEngine*>(self)->context_->signal(); };
    pa_stream_set_state_callback(stream_, signal, this);
    pa_stream_set_write_callback(stream_, [](pa_stream*, size_t, void* self) {
      static_cast<PulsePlaybackEngine*>(self)->context_->signal();
    }, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(50000, &spec));
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
      return fail(context_->lastError("cannot start the playback stream"));
    }
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return fail(context_->lastError("cannot start the playback stream"));
      context_->wait();
    }
  }

  // Our own thread decodes and mixes ahead of the server; the server's thread only signals.
  void render() {
    setThreadName("com.ostrel.recorder.playback");
    std::vector<std::vector<float>> planar(kChannels);
    std::vector<float> interleaved;
    context_->lock();
    while (running_) {
      size_t writable = pa_stream_writable_size(stream_);
      if (writable == static_cast<size_t>(-1)) break;
      std::uint32_t frames = static_cast<std::uint32_t>(std::min<size_t>(writable / (sizeof(float) * kChannels), 4096));
      if (frames == 0) {
        context_->wait();
        continue;
      }
      context_->unlock();
      for (auto& plane : planar) plane.assign(frames, 0.0f);
      for (auto& player : players_) player.mixInto(planar, written_, frames, rate_);
      interleaved.resize(size_t(frames) * kChannels);
      for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < kChannels; ++c) interleaved[i * kChannels + c] = planar[c][i];
      }
      context_->lock();
      if (!running_) break;
      if (pa_stream_write(stream_, interleaved.data(), interleaved.size() * sizeof(float), nullptr, 0,
                          PA_SEEK_RELATIVE) < 0) {
        logger().error("playback write failed: " + context_->lastError("write").description);
        break;
      }
      written_ += frames;
    }
    context_->unlock();
  }

  void teardown() {
    if (stream_ != nullptr) {
      PulseContext::Locker locker(*context_);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    context_.reset();
    written_ = 0;
  }

  std::shared_ptr<PulseContext> context_;
  pa_stream* stream_ = nullptr;
  std::atomic<bool> running_{false};
  std::thread renderThread_;
  double rate_ = 0;
  std::int64_t written_ = 0;
  SegmentRenderer players_[kPlayerCount];
};

}  // namespace

std::unique_ptr<PlaybackEngine> makePulsePlaybackEngine() { return std::make_unique<PulsePlaybackEngine>(); }

}  // namespace platform::audio
