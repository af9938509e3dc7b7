// Peak files of a one-hour two-track recording (48 kHz ALAC: microphone mono, system audio
// stereo) rebuilt from the audio, decoding included, on the calling thread. Reported as a
// fraction of the recording's real time on one core and as the heap the rebuild held at
// most beyond what was in use before it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "library/model/storage_locations.h"
#include "platform/media/audio_file_writer.h"
#include "session/bench/hour_of_audio.h"
#include "platform/testing/support/temporary_directory.h"
#include "session/finishing/waveform_peaks_regeneration.h"

namespace {

using platform::media::AudioFileSettings;
using platform::media::AudioFormat;
using platform::media::PcmBuffer;

constexpr double kRate = 48000;
constexpr double kSeconds = 3600;
constexpr std::uint32_t kBlock = 16384;
constexpr const char* kID = "20250601-090000-BNCH";

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

using ostrel::bench::writeHour;

// The recording lives under a base folder of its own for the whole run.
struct Recording {
  platform::testing::TemporaryDirectory home;
  bool ready = false;
  Recording() {
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    ready = writeHour(ostrel::recordingFileURL(kID, ostrel::recording_files::kMic), 1) &&
            writeHour(ostrel::recordingFileURL(kID, ostrel::recording_files::kSpeaker), 2);
  }
};

const Recording& recording() {
  static Recording once;
  return once;
}

void removePeaks() {
  std::error_code ignored;
  std::filesystem::remove(ostrel::recordingFileURL(kID, ostrel::recording_files::kMicPeaks), ignored);
  std::filesystem::remove(ostrel::recordingFileURL(kID, ostrel::recording_files::kSpeakerPeaks), ignored);
}

void BM_PeaksOfAnHourOfTwoTracks(benchmark::State& state) {
  if (!recording().ready) {
    state.SkipWithError("could not write the recording");
    return;
  }
  double cpu = 0;
  std::size_t peakHeap = 0;
  for (auto _ : state) {
    removePeaks();
    const std::size_t before = heapInUse();
    std::atomic<bool> running{true};
    std::atomic<std::size_t> highest{before};
    std::thread sampler([&] {
      while (running.load()) {
        const std::size_t now = heapInUse();
        if (now > highest.load()) highest.store(now);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const double began = threadCpuSeconds();
    const auto wallBegan = std::chrono::steady_clock::now();
    ostrel::WaveformPeaksRegeneration::regenerateNow(kID);
    const double used = threadCpuSeconds() - began;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBegan).count());
    running.store(false);
    sampler.join();
    cpu += used;
    peakHeap = std::max(peakHeap, highest.load() > before ? highest.load() - before : 0);
    if (!std::filesystem::exists(ostrel::recordingFileURL(kID, ostrel::recording_files::kSpeakerPeaks))) {
      state.SkipWithError("no peaks were written");
    }
  }
  const double perRun = cpu / double(state.iterations());
  state.counters["cpuSecondsPerRun"] = perRun;
  // Target: below 1/200 of the recording's real time on one core.
  state.counters["cpuFractionOfRealTime"] = perRun / kSeconds;
  state.counters["peakHeapBytes"] = double(peakHeap);
}
BENCHMARK(BM_PeaksOfAnHourOfTwoTracks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same rebuild when both peak files are valid: only the two files are read.
void BM_PeaksOfAnHourOfTwoTracksFromTheirFiles(benchmark::State& state) {
  if (!recording().ready) {
    state.SkipWithError("could not write the recording");
    return;
  }
  ostrel::WaveformPeaksRegeneration::regenerateNow(kID);
  for (auto _ : state) ostrel::WaveformPeaksRegeneration::regenerateNow(kID);
}
BENCHMARK(BM_PeaksOfAnHourOfTwoTracksFromTheirFiles)->Unit(benchmark::kMicrosecond);

}  // namespace

