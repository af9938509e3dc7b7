#pragma once

namespace platform {

// Makes the allocator keep what it frees for the next allocation, on whichever thread, rather
// than hand it back to the system each time. A model's pass allocates and frees buffers of tens
// of megabytes; given their own mappings, each one costs its pages' faults and zeroing again,
// and its unmapping stalls every other thread of the process on the address space. Serving them
// from the heap took a fifth or more off an int8 encoder's pass on two cores. Call it once, first
// thing in `main`, before any thread starts; `releaseFreeMemory` hands the kept memory back once
// such work ends.
void keepFreedMemoryForReuse();

// Gives the pages the allocator holds free, in every thread's arena, back to the system. A
// burst of short-lived work on a worker otherwise leaves its arena resident for the life of
// the process; call it once such work is over, not in a loop.
void releaseFreeMemory();

}  // namespace platform
