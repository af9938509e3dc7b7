#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"
#include "platform/speech/model_set_manifest.h"

namespace ostrel {

// The speaker labels' install folder: BASE/models/speaker-diarization.
std::filesystem::path diarizationInstallFolder();

// A digest of the installed files' contents in the order of their relative paths; the
// stamp, hidden files, links and empty folders do not count. Nothing for an empty or unreadable
// folder.
std::optional<std::string> modelFolderFingerprint(const std::filesystem::path& folder = diarizationInstallFolder());

}  // namespace ostrel
