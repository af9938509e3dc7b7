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

// Every entry present as a file of its size (true for no entries).
bool manifestSizesMatch(const std::vector<platform::speech::ModelFile>& manifest, const std::filesystem::path& folder);
// Every entry present with its size and digest, each read without following a link.
bool manifestFullyVerified(const std::vector<platform::speech::ModelFile>& manifest, const std::filesystem::path& folder);

// A digest of the installed files' contents in the order of their relative paths; the
// stamp, hidden files, links and empty folders do not count. Nothing for an empty or unreadable
// folder.
std::optional<std::string> modelFolderFingerprint(const std::filesystem::path& folder = diarizationInstallFolder());

}  // namespace ostrel
