#pragma once

#include <chrono>
#include <functional>

namespace platform::ml::testing {

enum class BesideHeldServer { finished, waitedForTheServer, noServer };

// Holds the one server that OpenBLAS (built for OpenMP) runs every multi-threaded call through
// while `work` runs on a thread of its own, and says whether `work` finished before the hold
// was let go, `bound` later at the most: work that needs the server cannot. noServer when the
// process's BLAS is not such an OpenBLAS.
BesideHeldServer runBesideAHeldBlasServer(const std::function<void()>& work,
                                          std::chrono::seconds bound = std::chrono::seconds(60));

}  // namespace platform::ml::testing
