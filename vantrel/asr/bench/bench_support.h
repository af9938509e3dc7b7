#pragma once

// Helpers of the speech package's benchmarks: a count of heap allocations, the process's CPU
// time, the length of a streaming run and reproducible random values. Include it from the one source of a benchmark binary:
// it replaces the global operator new and delete of that binary.

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>
#include <vector>

namespace vantrel::bench {

// Every operator new of the binary since it started.
inline std::atomic<long long> gAllocations{0};

// CPU time of the whole process (every thread), in seconds.
inline double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// CPU time of the calling thread, in seconds.
inline double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Seconds of audio a streaming benchmark runs: VANTREL_BENCH_MINUTES whole minutes when it is
// set to a positive number, else `fallback`.
inline std::size_t audioSeconds(std::size_t fallback) {
  if (const char* text = std::getenv("VANTREL_BENCH_MINUTES")) {
    char* end = nullptr;
    const long minutes = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && minutes > 0) return static_cast<std::size_t>(minutes) * 60;
  }
  return fallback;
}

inline std::vector<float> randomValues(std::size_t n, float scale, std::mt19937& generator) {
  std::normal_distribution<float> normal(0.0f, scale);
  std::vector<float> values(n);
  for (auto& v : values) v = normal(generator);
  return values;
}

}  // namespace vantrel::bench

void* operator new(std::size_t size) {
  vantrel::bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
