#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/shared/models/download_types.h"
#include "vantrel/tts/supertonic3/supertonic3_types.h"

// Puts the Supertonic-3 files on disk: the model folder with the files one vector-estimator
// variant needs, and one voice file at a time. A file counts as present only once verified
// (see TtsVerifiedFiles); in offline mode nothing is fetched.
namespace vantrel::Supertonic3ResourceDownloader {

namespace fs = std::filesystem;

inline constexpr const char* repositoryId = "Korvath/supertonic-3-coreml";

// The files the model folder must hold for the variant, in catalogue order.
std::vector<std::string> requiredFiles(const std::optional<std::string>& variant);

// The model folder: supertonic-3 in the directory, else in the default models folder.
Supertonic3Result<fs::path> ensureAssets(const std::optional<fs::path>& directory = std::nullopt,
                                         const std::optional<std::string>& variant = std::nullopt,
                                         const ProgressHandler& progress = {});
Supertonic3Result<fs::path> ensureVoice(Supertonic3Voice voice, const std::optional<fs::path>& directory = std::nullopt,
                                        const ProgressHandler& progress = {});
Supertonic3Result<Supertonic3VoiceStyle> loadVoiceStyle(Supertonic3Voice voice,
                                                        const std::optional<fs::path>& directory = std::nullopt,
                                                        const ProgressHandler& progress = {});

}  // namespace vantrel::Supertonic3ResourceDownloader
