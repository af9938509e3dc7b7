#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "session/activity/audio_activity_tracker.h"

namespace {

std::atomic<long long> allocations{0};

}  // namespace

// GCC takes the free() of these replacements, once inlined into the standard library's code, for a
// free() of memory from operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using platform::Date;

// One recorder tick (observe, then snapshot) with the 600 s window full, every 66 ms.
void BM_TrackerTickFullWindow(benchmark::State& state) {
  ostrel::AudioActivityTracker tracker;
  double t = 0;
  std::uint32_t seed = 12345;
  auto level = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f * 0.01f;
  };
  auto tick = [&] {
    const Date now = Date::fromReferenceSeconds(800000000 + t);
    tracker.observe(true, t, false, false, now, level(), level(), t);
    auto snapshot = tracker.snapshot(true, now);
    benchmark::DoNotOptimize(snapshot);
    t += 0.066;
  };
  while (t < 700) tick();
  const long long before = allocations.load();
  long long ticks = 0;
  for (auto _ : state) {
    tick();
    ++ticks;
  }
  state.counters["buckets"] = static_cast<double>(tracker.bucketCount());
  state.counters["allocs_per_tick"] = static_cast<double>(allocations.load() - before) / static_cast<double>(ticks);
}
BENCHMARK(BM_TrackerTickFullWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

