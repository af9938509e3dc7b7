// The microphone's real-time path: the sound server's 10 ms chunks re-blocked into 4096
// frame buffers, through the tap block with its gate into the capture ring, over one hour
// of 48 kHz mono; and the same through the tap converter from 44.1 kHz. Allocations on
// the producing thread are counted after the first buffer (direct path only: the
// resampler may allocate).
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "capture/audio_pipeline.h"
#include "capture/mic_format_converter.h"
#include "capture/mic_tap_block.h"
#include "platform/audio/tap_reblocker.h"

namespace {

thread_local bool countAllocations = false;
std::atomic<std::int64_t> allocations{0};

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (countAllocations) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace ostrel;
using platform::media::AudioFormat;

class DiscardingConsumer final : public PooledBufferConsumer {
 public:
  void append(std::shared_ptr<PooledAudioBuffer>, std::int64_t) override {}
  void finish(Finished done) override { done({}); }
};

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void runTapPath(benchmark::State& state, double sourceRate) {
  constexpr double kLockedRate = 48000;
  constexpr int kSeconds = 3600;
  const AudioFormat tapFormat = AudioFormat::floatPlanar(sourceRate, 1);
  const AudioFormat locked = AudioFormat::floatPlanar(kLockedRate, 1);
  const auto chunkFrames = std::uint32_t(sourceRate / 100);
  std::vector<float> chunk(chunkFrames);
  for (std::uint32_t i = 0; i < chunkFrames; ++i) chunk[i] = float(0.3 * std::sin(i * 0.0627));

  for (auto _ : state) {
    auto shared = std::make_shared<MicTapShared>();
    shared->pipeline = AudioPipeline::create(locked, {}, std::make_shared<DiscardingConsumer>());
    shared->anchor = std::make_shared<FirstHostTimeAnchor>();
    // The ring is emptied on this thread after every buffer (its reads are counted too),
    // so that every write lands as it would with a drain thread keeping pace.
    auto drained = platform::media::PcmBuffer::make(locked, 16384);
    const std::uint64_t epoch = shared->gate.bumpEpoch(0.05);
    std::shared_ptr<MicFormatConverter> converter;
    if (sourceRate != kLockedRate) converter = MicFormatConverter::make(tapFormat, locked);
    auto block = makeMicTapBlock(shared, epoch, converter);
    auto reblocker = platform::audio::TapReblocker::make(4096, tapFormat);

    allocations = 0;
    std::int64_t framesRead = 0;
    bool firstDelivered = false;
    const auto countingBlock = [&](const platform::media::PcmBuffer& buffer, std::uint64_t host) {
      block(buffer, host);
      for (;;) {
        const auto read = shared->pipeline->ringBuffer().read(*drained).frames;
        if (read <= 0) break;
        framesRead += read;
      }
      if (!firstDelivered) {
        firstDelivered = true;
        countAllocations = !converter;  // the converter may allocate inside the resampler
      }
    };
    const platform::audio::InputEngine::TapBlock tap = countingBlock;
    const double cpuStart = threadCpuSeconds();
    std::uint64_t host = 1;
    const int chunks = kSeconds * 100;
    for (int i = 0; i < chunks; ++i) {
      reblocker->push(chunk.data(), chunkFrames, host, tap);
      host += 10'000'000;
    }
    const double cpu = threadCpuSeconds() - cpuStart;
    countAllocations = false;
    state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / kSeconds;
    if (!converter) state.counters["allocations_after_first_buffer"] = double(allocations.load());
    state.counters["frames_through_the_ring"] = double(framesRead);
    state.counters["frames_counted"] = double(shared->frames.load());
    state.counters["frames_dropped_by_the_ring"] = double(shared->pipeline->ringBuffer().droppedFrames());
  }
}

void BM_MicTapPathOneHour48k(benchmark::State& state) { runTapPath(state, 48000); }
void BM_MicTapPathOneHour44kConverted(benchmark::State& state) { runTapPath(state, 44100); }

BENCHMARK(BM_MicTapPathOneHour48k)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MicTapPathOneHour44kConverted)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
