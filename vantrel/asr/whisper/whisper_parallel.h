#pragma once

#include <omp.h>

#include <algorithm>

namespace vantrel::whisper {

template <typename Body>
void parallelFor(int count, int threads, int grain, const Body& body) {
  if (count <= 0) return;
  const int parts = std::max(1, std::min({threads, count / std::max(1, grain), count}));
  if (parts == 1 || omp_in_parallel()) {
    body(0, count);
    return;
  }
#pragma omp parallel num_threads(parts)
  {
    const int part = omp_get_thread_num();
    const int team = omp_get_num_threads();
    const int first = int(static_cast<long long>(count) * part / team);
    const int last = int(static_cast<long long>(count) * (part + 1) / team);
    if (first < last) body(first, last);
  }
}

}  // namespace vantrel::whisper
