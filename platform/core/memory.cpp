#include "platform/core/memory.h"

#include <malloc.h>

namespace platform {

void keepFreedMemoryForReuse() {
  // No allocation gets a mapping of its own, however large.
  ::mallopt(M_MMAP_MAX, 0);
  // The top of a heap goes back to the system only when a gigabyte of it is free.
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void releaseFreeMemory() { ::malloc_trim(0); }

}  // namespace platform
