/*
 * Runs the real monitor source and the process usage list against a live PulseAudio server. The
 * server must provide the sinks "vspk" and "vspk2" and the source "vmic". Tests open a stream,
 * connect the handlers of a Received, start it, and poll until enough has arrived, because
 * callbacks come in on the server's schedule. Some of them change the default sink or load modules
 * through pactl, so they share server state and cannot run side by side.
 */
#include "platform/audio/monitor_source.h"

#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/process_audio_usage.h"
#include "platform/audio/pulse/pulse_context.h"
#include "platform/audio/pulse/pulse_record_stream.h"

namespace platform::audio {
namespace {

// Collects what a shell command prints, newlines included. The exit status is dropped, and a pipe
// that cannot be opened gives an empty string, so callers check the text.
std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 512> chunk{};
    while (fgets(chunk.data(), chunk.size(), pipe) != nullptr) text += chunk.data();
    pclose(pipe);
  }
  return text;
}

// A helper process of this test, ended by its id.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which live until the constructor returns, past
    // the spawn call. The list must end with a null pointer.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null, which keeps it out of the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    // Must come before kill(): a pid of -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Reaps the child, so it does not stay behind as a zombie and is gone when the destructor
    // returns.
    waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Checks the condition every 10 ms, and at least once even with a limit of zero. The steady clock
// keeps the limit right when the system time is changed.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Plays a tone into a sink from this process, in blocks, until stopped.
class Tone {
 public:
  Tone(const std::string& sink, std::uint8_t channels) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, channels};
    int error = 0;
    simple_ = pa_simple_new(nullptr, "monitor-test", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec, nullptr,
                            nullptr, &error);
    thread_ = std::thread([this, channels] {
      // One block is 480 frames, 10 ms at 48000 Hz. `n` runs on across blocks, so the sine has no
      // jump where they meet.
      std::vector<float> block(480 * channels);
      std::int64_t n = 0;
      while (!stop_) {
        for (std::size_t i = 0; i < 480; ++i, ++n) {
          for (std::uint8_t c = 0; c < channels; ++c) {
            block[i * channels + c] = 0.5f * float(std::sin(2 * M_PI * 440 * double(n) / 48000));
          }
        }
        int error = 0;
        // The blocking write sets the pace of the loop. Without a connection, or after a failed
        // write, the sleep keeps the thread from spinning.
        if (simple_ == nullptr || pa_simple_write(simple_, block.data(), block.size() * sizeof(float), &error) < 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
  }
  ~Tone() {
    // The order matters: the flag ends the loop, join() waits for the last write, and only then
    // may the connection be freed.
    stop_ = true;
    thread_.join();
    if (simple_ != nullptr) pa_simple_free(simple_);
  }

 private:
  pa_simple* simple_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Gathers what the stream callbacks report. The handlers capture `this`, so the object has to
// outlive every call, and the mutex lets the test read while callbacks write.
struct Received {
  std::mutex mutex;
  std::int64_t bytes = 0;
  float peak = 0;
  int buffers = 0;
  std::vector<std::uint64_t> hostTimes;
  std::vector<std::string> stops;

  MonitorStream::BufferHandler onBuffer() {
    return [this](const MonitorBuffer& buffer) {
      std::lock_guard guard(mutex);
      ++buffers;
      bytes += buffer.planes[0].byteSize;
      const auto* samples = static_cast<const float*>(buffer.planes[0].data);
      // Reads plane 0 as 4-byte floats, which fits the interleaved float layouts these tests open.
      for (std::uint32_t i = 0; i < buffer.planes[0].byteSize / 4; ++i) peak = std::max(peak, std::fabs(samples[i]));
      if (buffer.hostTime) hostTimes.push_back(*buffer.hostTime);
    };
  }
  MonitorStream::StoppedHandler onStopped() {
    return [this](const std::string& reason) {
      std::lock_guard guard(mutex);
      stops.push_back(reason);
    };
  }
  int buffersSoFar() {
    std::lock_guard guard(mutex);
    return buffers;
  }
  std::size_t stopCount() {
    std::lock_guard guard(mutex);
    return stops.size();
  }
};

void setDefaultSink(const std::string& sink) {
  // ASSERT_EQ returns from this helper only, not from the calling test, and it requires a function
  // that returns void.
  ASSERT_EQ(std::system(("pactl set-default-sink " + sink).c_str()), 0);
}

// Sets the default sink before and after each test, so one that switches it does not affect the
// next.
class MonitorSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { setDefaultSink("vspk"); }
  void TearDown() override { setDefaultSink("vspk"); }
  std::shared_ptr<MonitorSource> monitors = MonitorSource::system();
};

TEST_F(MonitorSourceTest, ScreenCaptureModeRecordsTheDefaultSinksMonitorAsFloatStereo) {
  Tone tone("vspk", 1);
  auto opened = monitors->open({MonitorSource::Mode::fixedFormat, "OstrelRecorder system audio"});
  ASSERT_TRUE(opened.hasValue()) << opened.error().description;
  auto stream = opened.value();
  EXPECT_EQ(stream->monitorName(), "vspk.monitor");
  // The tone and the sink are mono, yet fixedFormat has to deliver the requested layout, here the
  // request's defaults.
  EXPECT_EQ(stream->description(), StreamDescription::float32Interleaved(48000, 2));
  Received received;
  ASSERT_TRUE(stream->connect(received.onBuffer(), received.onStopped()).hasValue());
  EXPECT_EQ(received.buffersSoFar(), 0) << "connected corked";
  ASSERT_TRUE(stream->start().hasValue());
  const auto before = pulse::monotonicNanos();
  ASSERT_TRUE(waitFor([&] { return received.buffersSoFar() >= 30; }));
  stream->stop();
  const int buffers = received.buffersSoFar();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Held to the end because the fields are read directly. Calling buffersSoFar() below this line
  // would lock the same mutex twice.
  std::lock_guard guard(received.mutex);
  EXPECT_EQ(received.buffers, buffers) << "nothing arrives after stop";
  // A stereo float frame has 8 bytes, so a remainder would mean a frame was split.
  EXPECT_EQ(received.bytes % 8, 0);
  // The tone peaks at 0.5, so 0.3 tells it from silence and leaves room for some loss of level.
  EXPECT_GT(received.peak, 0.3f);
  ASSERT_FALSE(received.hostTimes.empty());
  // The first time stamp must lie between 1 s before and 200 ms after `before`. A wall clock value
  // would be far outside that window.
  EXPECT_LT(received.hostTimes.front(), before + 200'000'000ull) << "host times are CLOCK_MONOTONIC";
  EXPECT_GT(received.hostTimes.front() + 1'000'000'000ull, before);
  // Allows steps back of up to 5 ms between neighbours: 100 ms followed by 96 ms passes, followed
  // by 94 ms fails.
  for (std::size_t i = 1; i < received.hostTimes.size(); ++i) EXPECT_GE(received.hostTimes[i] + 5'000'000, received.hostTimes[i - 1]);
  // A stop the owner asked for must not be reported as the stream stopping by itself.
  EXPECT_TRUE(received.stops.empty());
}

TEST_F(MonitorSourceTest, TapModeTakesTheMonitorsNativeSpecAndShowsItsName) {
  auto opened = monitors->open({MonitorSource::Mode::nativeFormat, "OstrelRecorder-TEST-NAME"});
  ASSERT_TRUE(opened.hasValue()) << opened.error().description;
  auto stream = opened.value();
  EXPECT_EQ(stream->description(), StreamDescription::float32Interleaved(48000, 1)) << "vspk is a mono sink";
  Received received;
  ASSERT_TRUE(stream->connect(received.onBuffer(), nullptr).hasValue());
  ASSERT_TRUE(stream->start().hasValue());
  // The server lists each recording stream as a source output, so this shows the name as other
  // programs see it.
  EXPECT_NE(output("pactl list source-outputs").find("media.name = \"OstrelRecorder-TEST-NAME\""), std::string::npos);
  stream->stop();
  // A second stop() has to be harmless.
  stream->stop();
  EXPECT_EQ(output("pactl list source-outputs").find("OstrelRecorder-TEST-NAME"), std::string::npos);
}

TEST_F(MonitorSourceTest, ADefaultSinkChangeStopsTheScreenCaptureStreamOnce) {
  auto stream = monitors->open({MonitorSource::Mode::fixedFormat, "switch"}).value();
  Received received;
  ASSERT_TRUE(stream->connect(received.onBuffer(), received.onStopped()).hasValue());
  ASSERT_TRUE(stream->start().hasValue());
  setDefaultSink("vspk2");
  ASSERT_TRUE(waitFor([&] { return received.stopCount() >= 1; }));
  // Switching back is another default sink change. The wait gives a wrong second report time to
  // arrive before the count is checked.
  setDefaultSink("vspk");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(received.stopCount(), 1u);
  stream->stop();

  // The old stream does not come back, so a new open has to look up the current default sink
  // again.
  auto moved = monitors->open({MonitorSource::Mode::fixedFormat, "switch"});
  ASSERT_TRUE(moved.hasValue());
  EXPECT_EQ(moved.value()->monitorName(), "vspk.monitor");
}

TEST_F(MonitorSourceTest, AnUnloadedSinkGivesOneStopAndNoMoreBuffers) {
  // pactl prints the index of the new module, and the unload command below needs it.
  const std::string module = output("pactl load-module module-null-sink sink_name=vgone rate=48000 channels=2");
  ASSERT_FALSE(module.empty());
  setDefaultSink("vgone");
  auto stream = monitors->open({MonitorSource::Mode::fixedFormat, "gone"}).value();
  EXPECT_EQ(stream->monitorName(), "vgone.monitor");
  Received received;
  ASSERT_TRUE(stream->connect(received.onBuffer(), received.onStopped()).hasValue());
  ASSERT_TRUE(stream->start().hasValue());
  ASSERT_TRUE(waitFor([&] { return received.buffersSoFar() > 5; }));
  ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
  ASSERT_TRUE(waitFor([&] { return received.stopCount() >= 1; }));
  // Lets buffers already under way arrive first; the count must then stay the same over another
  // 100 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int buffers = received.buffersSoFar();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(received.buffersSoFar(), buffers);
  EXPECT_EQ(received.stopCount(), 1u);
  stream->stop();
}

TEST(ProcessAudioUsageTest, ListsUncorkedInputRecordersButNotMonitorsOrThisProcess) {
  auto usage = ProcessAudioUsage::system();
  auto context = pulse::PulseContext::shared().value();
  pulse::PulseRecordStream::Options options;
  options.sourceName = "vmic";
  options.channels = 1;
  auto own = pulse::PulseRecordStream::create(context, options).value();
  // This process records from the microphone as well, so the list has an entry of its own to leave
  // out.
  ASSERT_TRUE(own->connect([](const void*, std::size_t, std::uint64_t) {}, nullptr).hasValue());
  ASSERT_TRUE(own->start().hasValue());

  Child mic({"parecord", "--device=vmic", "--raw", "/dev/null"});
  Child monitor({"parecord", "--device=vspk.monitor", "--raw", "/dev/null"});
  ASSERT_GT(mic.pid(), 0);
  std::vector<AudioInputProcess> inputs;
  ASSERT_TRUE(waitFor([&] {
    inputs = usage->runningInputs();
    return !inputs.empty();
  }));
  // The loop above ends at the first entry. The extra time lets the monitor recorder show up too,
  // so a list that wrongly included it would fail the size check.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  inputs = usage->runningInputs();
  ASSERT_EQ(inputs.size(), 1u);
  // parecord is commonly a link to pacat, so the server may report either name.
  EXPECT_TRUE(inputs[0].binary == "parecord" || inputs[0].binary == "pacat") << inputs[0].binary;
  // Both children run the same program; only the pid proves that the microphone recorder was
  // listed and not the monitor one.
  EXPECT_EQ(inputs[0].pid, static_cast<long long>(mic.pid()));
  EXPECT_FALSE(inputs[0].name.empty());
  own->disconnect();
}

}  // namespace
}  // namespace platform::audio
