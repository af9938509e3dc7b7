// One hour of 48 kHz stereo monitor audio through the screen-capture source, the ring, the
// drain thread, the mono downmix and the ALAC writer: CPU per second of audio for the whole
// track, time on the delivering (sound-server) thread, and its allocations after the first
// buffer.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>
#include <vector>

#include "capture/alac_file_writer.h"
#include "capture/audio_pipeline.h"
#include "capture/fixed_format_monitor_source.h"
#include "capture/mute_gate.h"
#include "capture/waveform_consumer.h"
#include "platform/audio/testing/fake_monitor_source.h"
#include "platform/clock/system_clock.h"
#include "platform/testing/support/temporary_directory.h"

namespace {

thread_local bool countAllocations = false;
std::atomic<std::int64_t> deliveryAllocations{0};

}  // namespace

// GCC takes the free() of these replacements, once inlined into the standard library's code, for a
// free() of memory from operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (countAllocations) deliveryAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace ostrel;
using platform::media::AudioFormat;

constexpr double kRate = 48000;
constexpr int kBlock = 480;  // the monitor's 10 ms fragments

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_SystemAudioTrack(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const platform::testing::TemporaryDirectory scratch;
  const auto& folder = scratch.path();
  // One second of a tone, cycled, so the benchmark measures the capture path, not the signal.
  std::vector<float> second(2 * std::size_t(kRate));
  for (std::size_t i = 0; i < std::size_t(kRate); ++i) {
    const float s = 0.3f * float(std::sin(2 * M_PI * 440 * double(i) / kRate));
    second[2 * i] = s;
    second[2 * i + 1] = -s;
  }
  std::vector<float> block(2 * kBlock);
  double deliverySeconds = 0;
  double trackSeconds = 0;
  std::int64_t allocationsAfterFirst = 0;
  std::uint64_t dropped = 0;
  double written = 0;
  for (auto _ : state) {
    platform::SystemClock clock;
    auto monitors = std::make_shared<platform::audio::FakeMonitorSource>();
    auto source = std::make_shared<FixedFormatMonitorSource>(2, kRate, clock, monitors);
    const auto format = *source->prepare();
    auto writer = ALACFileWriter::create(folder / "speaker.m4a", format, true);
    if (!writer) {
      state.SkipWithError("writer failed");
      return;
    }
    auto pipeline = AudioPipeline::create(format, {std::make_shared<WaveformConsumer>(format, 100, 3)}, *writer,
                                          std::make_shared<MuteGate>(0.5));
    const double cpuStart = processCpuSeconds();
    pipeline->startDrainThread();
    if (!source->startProducing(pipeline->sharedRing(), pipeline->sharedWakeup())) {
      state.SkipWithError("start failed");
      return;
    }
    auto stream = monitors->last();
    AudioRingBuffer& ring = pipeline->ringBuffer();
    const std::int64_t capacity = ring.capacityBytes() / ring.bytesPerFrame();
    const std::int64_t blocks = std::int64_t(seconds) * std::int64_t(kRate) / kBlock;
    for (std::int64_t b = 0; b < blocks; ++b) {
      const std::size_t at = std::size_t(b % 100) * 2 * kBlock;
      std::copy_n(second.data() + at, 2 * kBlock, block.data());
      // Keep to the drain thread's pace, as a real-time source would.
      if (b % 32 == 0) source->syncSampleQueue();
      // Room for every buffer the sample queue may still hold.
      while (ring.availableFrames() > capacity / 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
      const double before = threadCpuSeconds();
      countAllocations = b > 0;
      stream->deliverInterleaved(block, std::uint64_t(b) * 10'000'000ull);
      countAllocations = false;
      deliverySeconds += threadCpuSeconds() - before;
    }
    allocationsAfterFirst += deliveryAllocations.exchange(0);
    source->syncSampleQueue();
    source->stop();
    pipeline->stop();
    pipeline->awaitCompletion(60);
    trackSeconds += processCpuSeconds() - cpuStart;
    written += (*writer)->duration();
    dropped += ring.droppedFrames() + source->droppedBuffers() * kBlock;
  }
  const double audio = double(seconds) * double(state.iterations());
  state.counters["track_cpu_%_of_core"] = 100.0 * trackSeconds / audio;
  state.counters["delivery_thread_cpu_%"] = 100.0 * deliverySeconds / audio;
  state.counters["delivery_allocations_after_first"] = double(allocationsAfterFirst);
  state.counters["dropped_frames"] = double(dropped);
  state.counters["written_seconds"] = written;
}

BENCHMARK(BM_SystemAudioTrack)->Arg(3600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
