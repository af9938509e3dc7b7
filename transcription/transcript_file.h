#pragma once

#include <optional>
#include <string>

#include "library/model/transcript.h"

namespace ostrel {

// transcript.json of the recording; nothing when it is missing or does not decode.
std::optional<Transcript> readTranscriptFile(const std::string& recordingID);

}  // namespace ostrel
