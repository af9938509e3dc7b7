#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ml/ml_model.h"

namespace vantrel {

// Which processors a synthesizer's models run on, as a caller picks it.
enum class TtsComputeUnitPreset { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

namespace TtsComputeUnitPresets {
inline constexpr std::array<TtsComputeUnitPreset, 5> allCases = {
    TtsComputeUnitPreset::default_, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

// The case name: "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
std::string rawValue(TtsComputeUnitPreset preset);
// Exactly the five case names, case-sensitive.
std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view rawValue);
// The spelling a user types ("all-ane", "cpu", "m5", ...), case-insensitive, untrimmed.
std::optional<TtsComputeUnitPreset> parse(std::string_view text);
std::string optionName(TtsComputeUnitPreset preset);
// One setting for every model, or none when the engine applies its own per-stage table.
std::optional<platform::ml::MLComputeUnits> uniformComputeUnits(TtsComputeUnitPreset preset);
}  // namespace TtsComputeUnitPresets

// The synthesis engine families.
enum class TtsBackend { pocketTts, kokoroAne, styletts2, supertonic3 };

}  // namespace vantrel
