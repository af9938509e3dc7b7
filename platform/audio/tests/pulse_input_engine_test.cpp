/*
 * Runs the microphone engine against a live sound server whose virtual devices are known by name:
 * playTone() feeds the sink vmicfeed, and the source vmic is remapped from that sink's monitor.
 * Tests change the default source or load and unload modules with pactl, then watch taps and
 * change observers through atomics or a mutex-guarded Delivery, since those callbacks come from
 * other threads. The server's state outlives a test, so a test that unloads vmic has to load it
 * again, and the fixture resets the default source.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/input_engine.h"
#include "platform/concurrency/strand.h"
#include "platform/core/platform_exception.h"

namespace platform::audio {
namespace {

using media::AudioFormat;

// Plays a 440 Hz tone into the null sink behind the virtual microphone.
void playTone(double seconds) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  int error = 0;
  pa_simple* out = pa_simple_new(nullptr, "tone", PA_STREAM_PLAYBACK, "vmicfeed", "tone", &spec, nullptr, nullptr, &error);
  ASSERT_NE(out, nullptr) << error;
  // 1.5 s gives 72000 samples; the amplitude of 0.5 is what lets the tests ask for a peak above
  // 0.4.
  std::vector<float> samples(std::size_t(48000 * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / 48000));
  // The write and the drain block until the tone has been played, so the caller gets control back
  // only about `seconds` later, while the tap fills on another thread.
  pa_simple_write(out, samples.data(), samples.size() * sizeof(float), &error);
  pa_simple_drain(out, &error);
  pa_simple_free(out);
}

// Polls every 10 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts. `done` runs on the test's thread and must lock whatever it shares
// with a callback.
bool waitForPulseInputEngine(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The tap writes this on its own thread and the test reads it, so both hold `mutex`.
struct Delivery {
  std::mutex mutex;
  std::vector<std::uint64_t> hostTimes;
  std::vector<std::uint32_t> lengths;
  float peak = 0;
};

struct PulseInputEngineTest : ::testing::Test {
  Strand queue{"com.ostrel.recorder.mic.engine"};
  // Runs after a failed test too, so a default source left changed does not reach the next test.
  void TearDown() override { ASSERT_EQ(std::system("pactl set-default-source vmic"), 0); }
};

TEST_F(PulseInputEngineTest, AToneArrivesInFixedBuffersWhoseHostTimesAdvanceByTheirLength) {
  auto engine = makePulseInputEngine(queue);
  const AudioFormat format = engine->inputFormat();
  ASSERT_TRUE(format.isValid());
  EXPECT_EQ(format, AudioFormat::floatPlanar(48000, 1));
  ASSERT_TRUE(engine->defaultInputDeviceID().has_value());
  EXPECT_EQ(engine->describeDevice(*engine->defaultInputDeviceID()).uid, "vmic");

  Delivery delivery;
  engine->installTap(4096, format, [&](const media::PcmBuffer& buffer, std::uint64_t hostTime) {
    std::lock_guard guard(delivery.mutex);
    delivery.hostTimes.push_back(hostTime);
    delivery.lengths.push_back(buffer.frameLength());
    for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) delivery.peak = std::max(delivery.peak, std::fabs(buffer.channel(0)[i]));
  });
  // One engine holds one tap: a second install throws, and the first goes on to deliver below.
  EXPECT_THROW(engine->installTap(4096, format, [](const media::PcmBuffer&, std::uint64_t) {}), PlatformException);
  engine->prepare();
  engine->start();
  EXPECT_TRUE(engine->isRunning());
  playTone(1.5);
  // 14 buffers of 4096 frames are about 1.19 s of sound, which fits in the 1.5 s tone.
  ASSERT_TRUE(waitForPulseInputEngine([&] { std::lock_guard g(delivery.mutex); return delivery.hostTimes.size() >= 14; }, 5));
  engine->stop();
  EXPECT_FALSE(engine->isRunning());
  engine->removeTap();

  std::lock_guard guard(delivery.mutex);
  EXPECT_GT(delivery.peak, 0.4f);
  for (auto length : delivery.lengths) EXPECT_EQ(length, 4096u);
  const double expected = 4096.0 / 48000.0;
  // The first buffers come while the server settles the latency.
  for (std::size_t i = 3; i < delivery.hostTimes.size(); ++i) {
    // One buffer lasts 4096 / 48000 s = 85.3 ms, and a step may be off by 2 ms. The times are
    // unsigned, so a step backwards would wrap to a huge value and fail as well.
    const double step = double(delivery.hostTimes[i] - delivery.hostTimes[i - 1]) / 1e9;
    EXPECT_NEAR(step, expected, 0.002) << i;
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Host times are compared on the steady clock's epoch; the last buffer began before now, so its
  // time must lie in the past.
  EXPECT_LT(delivery.hostTimes.back(), std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

TEST_F(PulseInputEngineTest, ATapOnARunningEngineDeliversAtOnceAndStopPausesItUntilTheNextStart) {
  auto engine = makePulseInputEngine(queue);
  std::atomic<int> buffers{0};
  engine->start();
  engine->installTap(1024, engine->inputFormat(), [&](const media::PcmBuffer&, std::uint64_t) { ++buffers; });
  ASSERT_TRUE(waitForPulseInputEngine([&] { return buffers > 2; }, 3));

  engine->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The 100 ms before this reading let buffers already under way land; in the 300 ms after it, a
  // running engine at 48 kHz would deliver about 14 buffers of 1024 frames.
  const int paused = buffers;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(buffers, paused);

  engine->start();
  EXPECT_TRUE(engine->isRunning());
  EXPECT_TRUE(waitForPulseInputEngine([&] { return buffers > paused + 2; }, 3));
  engine->removeTap();
}

TEST_F(PulseInputEngineTest, ADefaultSourceChangeGivesOneNotificationOnTheQueue) {
  auto engine = makePulseInputEngine(queue);
  std::atomic<int> changes{0};
  std::atomic<bool> onQueue{true};
  engine->addConfigurationChangeObserver([&] {
    ++changes;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Once false this stays false, so a single call on a wrong thread fails the test.
    onQueue = onQueue && std::string(name) == "mic.engine";
  });
  // pactl prints the new module's index, which the file keeps for the unload at the end.
  ASSERT_EQ(std::system("pactl load-module module-remap-source source_name=othermic master=vmicfeed.monitor "
                        "> /tmp/othermic.module"), 0);
  engine->installTap(4096, engine->inputFormat(), [](const media::PcmBuffer&, std::uint64_t) {});
  engine->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(std::system("pactl set-default-source othermic"), 0);
  ASSERT_TRUE(waitForPulseInputEngine([&] { return changes > 0; }, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The half second leaves room for a duplicate notification, and the sync lets one already queued
  // run before the count is read.
  queue.sync();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(engine->describeDevice(*engine->defaultInputDeviceID()).uid, "othermic");
  engine->stop();
  engine->removeTap();
  ASSERT_EQ(std::system("pactl unload-module $(cat /tmp/othermic.module)"), 0);
}

// The sound server makes a monitor the default source when no microphone is left; what a
// monitor carries is the far end, which must never be recorded as the user's voice.
TEST_F(PulseInputEngineTest, AMonitorIsNeverTakenForTheMicrophone) {
  ASSERT_EQ(std::system("pactl set-default-source vspk.monitor"), 0);
  auto engine = makePulseInputEngine(queue);
  ASSERT_TRUE(engine->defaultInputDeviceID().has_value());
  EXPECT_EQ(engine->describeDevice(*engine->defaultInputDeviceID()).uid, "vmic") << "the real input is chosen";
  Delivery delivery;
  engine->installTap(4096, engine->inputFormat(), [&](const media::PcmBuffer& buffer, std::uint64_t) {
    std::lock_guard guard(delivery.mutex);
    for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) delivery.peak = std::max(delivery.peak, std::fabs(buffer.channel(0)[i]));
  });
  engine->start();
  playTone(1.0);
  // The tone goes to vmicfeed and not to vspk, so a loud peak shows that vmic is recorded and not
  // the default monitor.
  EXPECT_TRUE(waitForPulseInputEngine([&] { std::lock_guard g(delivery.mutex); return delivery.peak > 0.4f; }, 5))
      << "what vmic hears is recorded";
  engine->stop();
  engine->removeTap();

  // With only monitors left there is no microphone at all.
  ASSERT_EQ(std::system("pactl unload-module $(pactl list short modules | awk '/source_name=vmic /{print $1}')"), 0);
  auto none = makePulseInputEngine(queue);
  // Results are only collected here and judged after vmic is loaded again; a fatal assertion in
  // between would leave the server without it for later tests.
  const bool noFormat = !none->inputFormat().isValid();
  const bool noDevice = !none->defaultInputDeviceID().has_value();
  bool tapRefused = false;
  bool startRefused = false;
  try {
    none->installTap(4096, AudioFormat::floatPlanar(48000, 1), [](const media::PcmBuffer&, std::uint64_t) {});
  } catch (const PlatformException&) {
    tapRefused = true;
  }
  try {
    none->start();
  } catch (const PlatformException&) {
    startRefused = true;
  }
  ASSERT_EQ(std::system("pactl load-module module-remap-source source_name=vmic master=vmicfeed.monitor > /dev/null"), 0);
  EXPECT_TRUE(noFormat);
  EXPECT_TRUE(noDevice);
  EXPECT_TRUE(tapRefused);
  EXPECT_TRUE(startRefused);
}

TEST_F(PulseInputEngineTest, UnloadingTheSourceUnderARunningTapNotifiesAndNothingReachesAReleasedEngine) {
  ASSERT_EQ(std::system("pactl load-module module-remap-source source_name=tmpmic master=vmicfeed.monitor > /tmp/tmpmic.module"), 0);
  ASSERT_EQ(std::system("pactl set-default-source tmpmic"), 0);
  auto engine = makePulseInputEngine(queue);
  std::atomic<int> changes{0};
  std::atomic<int> buffers{0};
  engine->addConfigurationChangeObserver([&] { ++changes; });
  engine->installTap(4096, engine->inputFormat(), [&](const media::PcmBuffer&, std::uint64_t) { ++buffers; });
  engine->start();
  ASSERT_TRUE(waitForPulseInputEngine([&] { return buffers > 2; }, 3));
  ASSERT_EQ(std::system("pactl unload-module $(cat /tmp/tmpmic.module)"), 0);
  ASSERT_TRUE(waitForPulseInputEngine([&] { return changes > 0; }, 3));

  // After release nothing more is called, even with changes under way.
  engine->removeConfigurationChangeObserver(1);
  engine.reset();
  // Read after the reset, since buffers delivered up to the release are legitimate.
  const int seen = buffers;
  ASSERT_EQ(std::system("pactl set-default-source vspk.monitor"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  queue.sync();
  EXPECT_EQ(buffers, seen);

  // A fresh engine works on the same server.
  auto fresh = makePulseInputEngine(queue);
  EXPECT_TRUE(fresh->inputFormat().isValid());
}

}  // namespace
}  // namespace platform::audio
