#include "vantrel/asr/bench/bench_support.h"

#include <cstdlib>
#include <new>

namespace vantrel::bench {

std::atomic<long long> gAllocations{0};

}  // namespace vantrel::bench

// The binary's one replacement of the global allocation functions, so that its sources can all
// read the count.
// GCC takes the free() of these replacements, once inlined into the standard library's code, for a
// free() of memory from operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  vantrel::bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
