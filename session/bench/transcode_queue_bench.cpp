// The transcode queue on a one-hour two-track recording (48 kHz ALAC: microphone mono,
// system audio stereo): enqueued through the recorder, staged on the utility pool,
// committed through the library. Reported: the staging's CPU time per second of audio, the
// two tracks' 7,200 s together (target below 1/50), and beside it per second of the
// recording; the main thread's CPU time; and the longest the main loop went without turning
// while the transcode ran (target at most 50 ms), measured by a 5 ms timer, also less the
// time the main thread waited for a processor.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "library/model/recording_meta.h"
#include "platform/core/thread_settings.h"
#include "platform/log/logger.h"
#include "platform/media/audio_file_writer.h"
#include "platform/testing/qt/run_until_idle.h"
#include "session/bench/bench_support.h"
#include "session/bench/hour_of_audio.h"
#include "session/recorder/stored_recording_work.h"
#include "session/tests/recorder_test_support.h"

namespace {

using platform::media::AudioFileSettings;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;
namespace files = ostrel::recording_files;

constexpr double kRate = 48000;
constexpr double kSeconds = 3600;
// Both tracks are transcoded: the microphone's hour and the system audio's.
constexpr double kAudioSeconds = 2 * kSeconds;
constexpr std::uint32_t kBlock = 16384;

QCoreApplication& application() { return ostrel::bench::application("session_transcode_queue_bench"); }

// The calling thread's time spent waiting on a run queue for a processor, from the kernel's
// scheduler statistics; 0 when they cannot be read.
double threadRunQueueWaitMs() {
  std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
  if (file == nullptr) return 0;
  unsigned long long running = 0, waiting = 0;
  const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
  std::fclose(file);
  return read == 2 ? double(waiting) / 1e6 : 0;
}

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double threadCpuSeconds() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

using ostrel::bench::writeHour;

struct Fixture : ostrel::testing::RecorderTest {
  void TestBody() override {}
  void up() { SetUp(); }
  void down() { TearDown(); }
  using RecorderTest::recorder;
  using RecorderTest::store;
};

void BM_TranscodeOfAnHourOfTwoTracks(benchmark::State& state) {
  application();
  const ostrel::bench::DiscardedLog quiet;
  Fixture fixture;
  fixture.up();
  const std::string id = "20250601-090000-BNCH";
  if (!writeHour(ostrel::recordingFileURL(id, files::kMic), 1) ||
      !writeHour(ostrel::recordingFileURL(id, files::kSpeaker), 2)) {
    state.SkipWithError("could not write the recording");
    fixture.down();
    return;
  }
  auto& store = *fixture.store;
  auto& recorder = *fixture.recorder;
  store.edits().insertRecording(id, "一時間", platform::Date::fromUnixSeconds(1748768400), kSeconds);
  const auto mic = ostrel::recordingFileURL(id, files::kMic);
  const auto speaker = ostrel::recordingFileURL(id, files::kSpeaker);
  std::filesystem::copy_file(mic, mic.string() + ".orig", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(speaker, speaker.string() + ".orig", std::filesystem::copy_options::overwrite_existing);

  // The staging's CPU is the whole process's while it runs less the main thread's, so that a
  // track staged on a thread of its own is counted too; the staging thread's own is kept to
  // show whether any went elsewhere.
  clockid_t mainThreadClock{};
  if (pthread_getcpuclockid(pthread_self(), &mainThreadClock) != 0) {
    state.SkipWithError("no CPU clock for the main thread");
    fixture.down();
    return;
  }
  std::atomic<double> stagingCpu{0}, stagingThreadCpu{0};
  recorder.storedWork().stageTranscode = [&stagingCpu, &stagingThreadCpu, mainThreadClock](const std::string& rid,
                                                                                         bool includeSpeaker) {
    const double threadBegan = threadCpuSeconds();
    const double processBegan = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(mainThreadClock);
    auto staged = ostrel::AudioTranscoder::stageTranscode(rid, includeSpeaker);
    stagingCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuSeconds(mainThreadClock) - processBegan;
    stagingThreadCpu = threadCpuSeconds() - threadBegan;
    return staged;
  };

  double stagingTotal = 0, stagingThreadTotal = 0, mainTotal = 0, longestGapMs = 0, longestOwnGapMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(mic.string() + ".orig", mic, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(speaker.string() + ".orig", speaker, std::filesystem::copy_options::overwrite_existing);
    (void)ostrel::updateRecordingMeta(id, [](ostrel::RecordingMeta& meta) { meta.audioCodec.reset(); });
    state.ResumeTiming();

    QElapsedTimer sinceTurn;
    double gap = 0, ownGap = 0, waitedAtTurn = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const double elapsed = double(sinceTurn.nsecsElapsed()) / 1e6;
      const double waited = threadRunQueueWaitMs();
      gap = std::max(gap, elapsed);
      // Less the time the thread was ready but other processes had the processors.
      ownGap = std::max(ownGap, elapsed - (waited - waitedAtTurn));
      waitedAtTurn = waited;
      sinceTurn.restart();
    });
    const double mainBegan = threadCpuSeconds();
    sinceTurn.start();
    waitedAtTurn = threadRunQueueWaitMs();
    ticker.start();
    auto task = recorder.storedWork().enqueueTranscode(id);
    if (!task) {
      state.SkipWithError("the library refused the transcode");
      break;
    }
    // The timer wakes the loop at least every 5 ms; between wake-ups the thread sleeps.
    while (!task->isDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ticker.stop();
    mainTotal += threadCpuSeconds() - mainBegan;
    stagingTotal += stagingCpu;
    stagingThreadTotal += stagingThreadCpu;
    longestGapMs = std::max(longestGapMs, gap);
    longestOwnGapMs = std::max(longestOwnGapMs, ownGap);
    const auto meta = ostrel::readRecordingMeta(id);
    if (!meta || meta->audioCodec != std::optional<std::string>("aac")) state.SkipWithError("not transcoded");
  }
  const double runs = double(state.iterations());
  state.counters["stagingCpuSecondsPerRun"] = stagingTotal / runs;
  state.counters["stagingThreadCpuSecondsPerRun"] = stagingThreadTotal / runs;
  // Target: below 1/50 of a second of CPU per second of audio, on one core.
  const double perAudioSecond = stagingTotal / runs / kAudioSeconds;
  state.counters["stagingCpuPerSecondOfAudio"] = perAudioSecond;
  state.counters["stagingRatioToBar"] = perAudioSecond * 50;
  state.counters["stagingWithinBar"] = perAudioSecond < 1.0 / 50 ? 1 : 0;
  // The same CPU per second of the recording, both tracks' staging in each second.
  state.counters["stagingCpuPerSecondOfRecording"] = stagingTotal / runs / kSeconds;
  state.counters["mainThreadCpuSecondsPerRun"] = mainTotal / runs;
  // Target: at most 50 ms.
  state.counters["longestMainLoopGapMs"] = longestGapMs;
  // The same without the waits for a processor, which a loaded machine adds to any gap.
  state.counters["longestMainLoopGapLessRunQueueWaitMs"] = longestOwnGapMs;
  fixture.down();
}
BENCHMARK(BM_TranscodeOfAnHourOfTwoTracks)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  application();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
