#pragma once

namespace platform {

// Gives the pages the allocator holds free, in every thread's arena, back to the system. A
// burst of short-lived work on a worker otherwise leaves its arena resident for the life of
// the process; call it once such work is over, not in a loop.
void releaseFreeMemory();

}  // namespace platform
