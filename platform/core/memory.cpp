#include "platform/core/memory.h"

#include <malloc.h>

namespace platform {

void keepFreedMemoryForReuse() {
  // No allocation gets a mapping of its own, however large.
  ::mallopt(M_MMAP_MAX, 0);
  // The top of a heap goes back to the system only when a gigabyte of it is free.
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // One heap for every thread: what a worker frees is kept for whichever thread allocates next,
  // rather than in an arena of its own that only it reuses, so that the memory kept is the most
  // the process used at once, not the sum of each thread's most.
  ::mallopt(M_ARENA_MAX, 1);
}

void releaseFreeMemory() { ::malloc_trim(0); }

}  // namespace platform
