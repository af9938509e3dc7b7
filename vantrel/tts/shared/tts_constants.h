#pragma once

#include "vantrel/tts/shared/tts_compute_unit_preset.h"

namespace vantrel::TtsConstants {

// The default voice name of the package: one of the Kokoro engine's voices.
inline constexpr const char* defaultVoice = "af_heart";

}  // namespace vantrel::TtsConstants
