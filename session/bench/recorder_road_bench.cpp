// A two-track recording on the test sound server with live echo cancellation: what the
// whole process spends per recorded second, and the main thread's share per tick pass.
// Run inside the test environment with the sound server (testenv exec --with pulse).
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <qcoro/qcorotask.h>
#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "capture/echo_cancellation_mode.h"
#include "capture/tests/speech_fixture.h"
#include "platform/qt/qt_clock.h"
#include "session/recorder/speaker_channel.h"
#include "session/tests/recorder_test_support.h"

namespace ostrel {
namespace {

constexpr int kRate = 48000;
// Paces nothing here; it only converts the recorded time into a number of passes for the per-pass
// counter.
constexpr double kTickSeconds = 0.066;

// QCoreApplication keeps references to argc and argv, so these are static and live as long as the
// application object.
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "recorder_road_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Sums user and system time over all threads, so the two player threads count too.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Covers only the calling thread, so both readings must be taken on the main thread.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// Blocks until the sink has played everything, which is why each track gets its own thread.
void play(const char* sink, const std::vector<float>& samples) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
  int error = 0;
  pa_simple* out = pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, sink, "bench", &spec, nullptr, nullptr, &error);
  if (out == nullptr) return;
  pa_simple_write(out, samples.data(), samples.size() * sizeof(float), &error);
  pa_simple_drain(out, &error);
  pa_simple_free(out);
}

// The recorder test fixture outside a test run.
struct Harness : testing::RecorderTest {
  void TestBody() override {}
  void setUp() {
    SetUp();
    // The clock is replaced before the recorder is made, so the recorder is built with real time
    // in the environment.
    environment.clock = &realClock;
    makeRecorder();
    defaults.set(kEchoCancellationModeKey, platform::DefaultsStore::Value(std::string("on")));
  }
  void tearDown() { TearDown(); }
  RecorderViewModel& model() { return *recorder; }
  platform::QtClock realClock;
};

void BM_TwoTrackRecording(benchmark::State& state) {
  application();
  const double seconds = double(state.range(0));
  platform::testing::TemporaryDirectory voices;
  const auto sentence = testing::speech(voices.path(), "far",
                                        "the quarterly numbers look good and we should ship next week", "en-us");
  const auto reply = testing::speech(voices.path(), "near", "はい、承知しました。来週で大丈夫です。", "ja");
  std::vector<float> far;
  while (far.size() < std::size_t(seconds * kRate)) far.insert(far.end(), sentence.begin(), sentence.end());
  far.resize(std::size_t(seconds * kRate));
  std::vector<float> mic(far.size(), 0.0f);
  // 60 ms is 2,880 samples: the microphone hears the far voice that much later, at 0.3 of its
  // level, as an echo to cancel.
  const std::size_t delay = kRate * 60 / 1000;
  for (std::size_t i = 0; i + delay < mic.size(); ++i) mic[i + delay] = 0.3f * far[i];
  // Replies are added on top of the echo at 5, 20, 35 and 50 s of a 60 s run, so both voices
  // overlap; one that would not fit whole is left out.
  for (std::size_t at = 5 * kRate; at + reply.size() < mic.size(); at += 15 * kRate) {
    for (std::size_t i = 0; i < reply.size(); ++i) mic[at + i] += reply[i];
  }

  for (auto _ : state) {
    Harness harness;
    harness.setUp();
    auto& recorder = harness.model();
    QCoro::waitFor(recorder.start(std::nullopt, SystemAudioStartMode::immediate, StartOrigin::user, false, true));
    // Without the speaker track the figures would describe a lighter recording. No player thread
    // exists yet, so returning here leaves nothing to join.
    if (recorder.phase() != RecorderPhase::recording || !recorder.speaker().hasSpeaker()) {
      state.SkipWithError("the recording did not start with both tracks");
      harness.tearDown();
      return;
    }
    // Read after the start has completed and again before the stop, so neither is part of the
    // figures.
    const double cpuBefore = processCpuSeconds();
    const double mainBefore = threadCpuSeconds();
    std::thread farPlayer([&] { play("vspk", far); });
    std::thread micPlayer([&] { play("vmicfeed", mic); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      // Without the sleep an idle loop would spin and its own polling would be charged to the main
      // thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // 60 s holds about 909 passes, so 0.9 s spent here would be reported as roughly 0.99 ms per
    // pass.
    const double mainSpent = threadCpuSeconds() - mainBefore;
    const double cpuSpent = processCpuSeconds() - cpuBefore;
    QCoro::waitFor(recorder.stop(StopReason::manual, std::nullopt));
    // Both threads read the sample vectors by reference and must be joined before their thread
    // objects are destroyed.
    farPlayer.join();
    micPlayer.join();
    state.counters["cpu_s_per_recorded_s"] = cpuSpent / seconds;
    // The main thread's whole time over the passes: an upper bound of one pass.
    state.counters["main_ms_per_tick_pass"] = 1000 * mainSpent / (seconds / kTickSeconds);
    harness.tearDown();
  }
}

// An iteration plays 60 s in real time, so the count is fixed at one instead of being chosen by
// the library.
BENCHMARK(BM_TwoTrackRecording)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ostrel
