#pragma once

#include <filesystem>
#include <string>

#include "platform/core/result.h"

namespace vantrel {

// The SHA-256 of "silero_vad/data/silero_vad.jit" in the makers' silero-vad 6.3 wheel.
inline constexpr const char* kSileroVadReleaseSha256 =
    "07b3e9d41c520f59db3ca3f38fb944eb87e641bc3108ba14254f062b3fd9b24a";

struct SileroReleaseError {
  std::string message;
};

// Turns the makers' TorchScript release (`silero_vad.jit`, refused unless its digest is the
// pinned one) into the detector's model in `folder` (ModelNames::VAD::modelFile): one call takes
// a 256 ms chunk with the 64 samples before it ("audio_input" [1, 4160]) and the recurrent state
// ("hidden_state", "cell_state" [1, 128]), runs the release's own 16 kHz network over the chunk's
// eight 512-sample steps, each with the 64 samples before it and the state the step before left,
// and answers the mean of the eight probabilities ("vad_output" [1, 1]), the eight themselves
// ("step_probabilities" [1, 8]) and the state after the last step.
platform::Result<void, SileroReleaseError> prepareSileroVad(const std::filesystem::path& release,
                                                            const std::filesystem::path& folder);

}  // namespace vantrel
