#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "library/model/telemetry_event.h"
#include "platform/core/date.h"

namespace ostrel {

inline constexpr std::size_t kStoreRecoveredFailureCharacters = 500;

// The "store-recovered" event of a launch that had to move the index aside: the first
// 500 characters of the opening's failure, and the names of the moved files in move order.
TelemetryEvent storeRecoveredReport(const std::string& failure, const std::vector<std::filesystem::path>& movedFiles,
                                    platform::Date now);

}  // namespace ostrel
