#pragma once

#include <optional>
#include <string_view>

namespace ostrel {

// Why a recording stopped; the raw value is what meta.json and the breadcrumb keep.
enum class StopReason { manual, split, appQuit, notification, awayAutoStop, meetLeave, captureFailure, diskLow, debug };

std::string_view rawValue(StopReason reason);
std::optional<StopReason> stopReasonFromRaw(std::string_view raw);

}  // namespace ostrel
