#pragma once

#include <optional>
#include <string_view>

namespace ostrel {

// Whether a recording's live transcription feed is echo-cancelled, from the user setting
// "com.ostrel.echoCancellationMode".
enum class EchoCancellationMode { automatic, on, off };

inline constexpr const char* kEchoCancellationModeKey = "com.ostrel.echoCancellationMode";
inline constexpr const char* kEchoCancellationModeDefault = "auto";

std::string_view rawValue(EchoCancellationMode mode);
// Exact and case-sensitive; anything else is no mode.
std::optional<EchoCancellationMode> echoCancellationModeFromRaw(std::string_view raw);
// "on" and "off" decide; "auto" and any other value follow the output route.
bool echoCancellationEnabled(std::string_view raw, bool hasEchoPath);

}  // namespace ostrel
