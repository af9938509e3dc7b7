// A short prepared buffer played on the default sink from a worker thread of its own.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/audio/pulse/pulse_context.h"
#include "platform/audio/tone_engine.h"
#include "platform/concurrency/thread_name.h"
#include "platform/log/logger.h"

namespace platform::audio {
namespace {

// A quarter second of buffer: enough to ride out a late writer on a loaded machine, short
// enough that a stop takes effect soon.
constexpr double kTargetLatencySeconds = 0.25;
// Frames per write, 10 ms at 48 kHz. The stop flag is checked between writes, so this bounds how
// much is handed over after a stop request.
constexpr std::uint32_t kWriteFrames = 480;

class PulseToneEngine final : public ToneEngine {
 public:
  ~PulseToneEngine() override { stop(); }

  // An empty format stands for an unreachable server or an unusable default sink; start turns it
  // into an error.
  media::AudioFormat outputFormat() override {
    auto context = pulse::PulseContext::shared();
    if (!context) return {};
    const auto sink = context.value()->defaultSink();
    if (!sink || sink->sampleRate == 0 || sink->channels == 0) return {};
    return media::AudioFormat::floatPlanar(sink->sampleRate, sink->channels);
  }

  // Does nothing when a stream is already open. It also fixes format_, which scheduleBuffer and
  // render use for their interleaved layout, so it has to run before a buffer is scheduled.
  Result<void, Error> start() override {
    if (stream_ != nullptr) return {};
    format_ = outputFormat();
    if (!format_.isValid()) return fail(Error{"AudioEngineStart", 0, "the default output cannot be read", {}});
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format_.sampleRate),
                        static_cast<std::uint8_t>(format_.channelCount)};
    pa_buffer_attr attributes{};
    // The value -1 leaves a setting to the server; only the target length is chosen here. For 48
    // kHz stereo floats, 0.25 s is 12000 frames of 8 bytes, so 96000 bytes.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(pa_usec_t(kTargetLatencySeconds * 1e6), &spec));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "OstrelRecorder", PA_STREAM_PLAYBACK, nullptr, "device test tone", &spec,
                            nullptr, &attributes, &error);
    if (stream_ == nullptr) return fail(pulse::PulseContext::error("AudioEngineStart", error));
    return {};
  }

  void scheduleBuffer(const media::PcmBuffer& buffer, std::function<void()> completion) override {
    // The worker reads interleaved_ without a lock, so it must be joined before the samples are
    // replaced. This also clears the old completion, which is why the new one is stored last.
    stopPlayer();
    const std::uint32_t channels = format_.channelCount;
    const std::uint32_t frames = buffer.frameLength();
    interleaved_.assign(std::size_t(frames) * channels, 0.0f);
    // Output channels that the buffer lacks stay at zero, and surplus buffer channels are ignored.
    // With two channels, frame 3 of channel 1 lands at index 3 * 2 + 1 = 7.
    for (std::uint32_t c = 0; c < channels && c < buffer.channelCount(); ++c) {
      const float* plane = buffer.channel(c);
      for (std::uint32_t i = 0; i < frames; ++i) interleaved_[std::size_t(i) * channels + c] = plane[i];
    }
    completion_ = std::move(completion);
  }

  void play() override {
    if (stream_ == nullptr) return;
    // Even a worker that has finished stays joinable, and assigning over a joinable std::thread
    // terminates the program. The flag is lowered only after the join, or the old worker could
    // miss the request.
    if (worker_.joinable()) {
      stopping_ = true;
      worker_.join();
    }
    stopping_ = false;
    worker_ = std::thread([this] { render(); });
  }

  void stopPlayer() override {
    stopping_ = true;
    if (worker_.joinable()) worker_.join();
    // Cleared after the join because the worker reads it at the end of render.
    completion_ = nullptr;
  }

  void stop() override {
    // The worker writes to the stream, so it has to be gone before the stream is freed.
    stopPlayer();
    if (stream_ != nullptr) {
      pa_simple_free(stream_);
      stream_ = nullptr;
    }
  }

  bool isRunning() const override { return stream_ != nullptr; }

 private:
  void render() {
    setThreadName("com.ostrel.recorder.tone");
    // Counted in floats, not frames: 960 for stereo. The last write is shorter when the buffer is
    // not a multiple of it.
    const std::size_t step = std::size_t(kWriteFrames) * format_.channelCount;
    int error = 0;
    for (std::size_t offset = 0; offset < interleaved_.size(); offset += step) {
      if (stopping_) return;
      const std::size_t count = std::min(step, interleaved_.size() - offset);
      if (pa_simple_write(stream_, interleaved_.data() + offset, count * sizeof(float), &error) < 0) {
        log_.warning(std::string("test tone not played: ") + pa_strerror(error));
        return;
      }
    }
    if (stopping_) return;
    if (pa_simple_drain(stream_, &error) < 0) return;
    // Runs on the worker thread, and only after the whole buffer has drained without a stop or an
    // error.
    if (!stopping_ && completion_) completion_();
  }

  log::Logger log_{"ToneEngine"};
  media::AudioFormat format_;
  pa_simple* stream_ = nullptr;
  std::vector<float> interleaved_;
  std::function<void()> completion_;
  // Written by the controlling thread while the worker runs, hence atomic; the other fields that
  // render uses change only when no worker is running.
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

}  // namespace

std::unique_ptr<ToneEngine> makePulseToneEngine() { return std::make_unique<PulseToneEngine>(); }

}  // namespace platform::audio
