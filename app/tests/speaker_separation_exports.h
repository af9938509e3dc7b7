#pragma once

#include <filesystem>

namespace ostrel::testing {

// The diarizer's four stand-in exports and its PLDA parameters, as the speaker-separation
// models' repository holds them. Written from a source of its own, since the diarizer's
// model helpers and the recogniser's share their names.
void writeSpeakerSeparationExports(const std::filesystem::path& folder);

}  // namespace ostrel::testing
