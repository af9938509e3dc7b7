#include <benchmark/benchmark.h>

#include "platform/core/thread_settings.h"

// The benchmarks run with the thread settings the recorder sets for itself.
int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
