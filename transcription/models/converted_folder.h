#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/result.h"

namespace ostrel {

// The regular files below a folder of converted speaker-label models (what convert_pyannote.py
// writes), none reached through a link, sorted: what a set its makers keep behind their
// conditions installs from a folder of the user's. The reason it is not such a folder, in
// Japanese.
platform::Result<std::vector<std::string>, std::string> convertedFiles(const std::filesystem::path& folder);

}  // namespace ostrel
