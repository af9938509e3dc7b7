/*
 * Converts presets to and from text and maps them to compute units. There are two separate
 * spellings: rawValue and fromRawValue form a strict pair, while optionName gives the hyphenated
 * form that parse reads back along with several aliases. All functions are free of state, and
 * unknown text yields an empty optional, leaving the fallback to the caller.
 */
#include "vantrel/tts/shared/tts_compute_unit_preset.h"

#include "platform/text/character_properties.h"

namespace vantrel::TtsComputeUnitPresets {

using platform::ml::MLComputeUnits;

// The return after the switch is reached only by a value outside the enumerators.
std::string rawValue(TtsComputeUnitPreset preset) {
  switch (preset) {
    case TtsComputeUnitPreset::default_: return "default";
    case TtsComputeUnitPreset::allAne: return "allAne";
    case TtsComputeUnitPreset::cpuAndGpu: return "cpuAndGpu";
    case TtsComputeUnitPreset::cpuOnly: return "cpuOnly";
    case TtsComputeUnitPreset::aneTailGpu: return "aneTailGpu";
  }
  return "default";
}

// Searching through rawValue keeps both directions in step, but a new preset is found only once it
// is also in allCases.
std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view text) {
  for (auto preset : allCases) {
    if (rawValue(preset) == text) return preset;
  }
  return std::nullopt;
}

// Only the input is lowercased, so each candidate here must be written in lower case; an entry
// "M5" could never match.
std::optional<TtsComputeUnitPreset> parse(std::string_view text) {
  const std::string lower = platform::text::CharacterProperties::lowercased(text);
  if (lower == "default") return TtsComputeUnitPreset::default_;
  if (lower == "all-ane" || lower == "ane" || lower == "neural-engine") return TtsComputeUnitPreset::allAne;
  if (lower == "cpu-and-gpu" || lower == "cpuandgpu" || lower == "gpu") return TtsComputeUnitPreset::cpuAndGpu;
  if (lower == "cpu-only" || lower == "cpu" || lower == "cpuonly") return TtsComputeUnitPreset::cpuOnly;
  if (lower == "ane-tail-gpu" || lower == "anetailgpu" || lower == "m5") return TtsComputeUnitPreset::aneTailGpu;
  return std::nullopt;
}

// Whatever is returned here must stay among the spellings parse accepts, so that a printed option
// can be typed back.
std::string optionName(TtsComputeUnitPreset preset) {
  switch (preset) {
    case TtsComputeUnitPreset::default_: return "default";
    case TtsComputeUnitPreset::allAne: return "all-ane";
    case TtsComputeUnitPreset::cpuAndGpu: return "cpu-and-gpu";
    case TtsComputeUnitPreset::cpuOnly: return "cpu-only";
    case TtsComputeUnitPreset::aneTailGpu: return "ane-tail-gpu";
  }
  return "default";
}

std::optional<MLComputeUnits> uniformComputeUnits(TtsComputeUnitPreset preset) {
  switch (preset) {
    case TtsComputeUnitPreset::allAne: return MLComputeUnits::cpuAndNeuralEngine;
    case TtsComputeUnitPreset::cpuAndGpu: return MLComputeUnits::cpuAndGPU;
    case TtsComputeUnitPreset::cpuOnly: return MLComputeUnits::cpuOnly;
    // Reached by default_ and aneTailGpu, which have no one setting for all models.
    default: return std::nullopt;
  }
}

}  // namespace vantrel::TtsComputeUnitPresets
