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

// The install folder: BASE/models/speaker-diarization.
std::filesystem::path diarizationModelsDirectory();
std::filesystem::path diarizationInstallFolder();

// Lower-case hexadecimal SHA-256 of a file read in pieces of at most 1 MiB.
platform::Result<std::string, platform::fs::FsError> sha256HexOfFile(const std::filesystem::path& file);

// Every entry present as a file of its size (true for no entries).
bool manifestSizesMatch(const std::vector<platform::speech::ModelFile>& manifest, const std::filesystem::path& folder);
// Every entry present with its size and digest.
bool manifestFullyVerified(const std::vector<platform::speech::ModelFile>& manifest, const std::filesystem::path& folder);

// A digest of the installed files' contents in the order of their relative paths; the
// stamp, hidden files and empty folders do not count. Nothing for an empty or unreadable
// folder.
std::optional<std::string> modelFolderFingerprint(const std::filesystem::path& folder = diarizationInstallFolder());

}  // namespace ostrel
