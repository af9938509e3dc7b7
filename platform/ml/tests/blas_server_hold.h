#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace platform::ml::testing {

// Holds the one server that OpenBLAS (built for OpenMP) runs every multi-threaded call through
// while each of `works` runs on a thread of its own, all started together, and says how many of
// them finished while the hold lasted: it is let go once every work has finished, or once
// `bound` has passed without another finishing (work that waits for the server cannot). None
// when the process's BLAS is not such an OpenBLAS.
std::optional<int> finishedBesideAHeldBlasServer(const std::vector<std::function<void()>>& works,
                                                 std::chrono::seconds bound = std::chrono::seconds(10));

}  // namespace platform::ml::testing
