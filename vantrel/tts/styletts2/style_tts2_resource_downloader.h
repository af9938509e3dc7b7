#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/shared/models/download_types.h"
#include "vantrel/tts/styletts2/style_tts2_failure.h"

// Puts the StyleTTS2 engine's files on disk before they are opened: the eight default
// models, the token-length bucket variants on demand, the English lexicon and the English
// G2P assets shared with Kokoro. A file counts as present only once verified (see
// TtsVerifiedFiles); in offline mode nothing is fetched.
namespace vantrel::StyleTTS2ResourceDownloader {

namespace fs = std::filesystem;

inline constexpr const char* repositoryId = "Korvath/StyleTTS-2-coreml";
inline constexpr const char* repositoryFolder = "iteration_3/compiled";
inline constexpr const char* kokoroRepositoryId = "Korvath/kokoro-82m-coreml";
inline constexpr const char* lexiconFileName = "us_lexicon_cache.json";

const std::vector<std::string>& defaultModelFiles();
// The two bundles of a bucket size; empty for any size but 64, 128 and 256.
std::vector<std::string> bucketFiles(int size);

// The folder of the default models: styletts2 in the directory, else in the default cache.
StyleTTS2Result<fs::path> ensureModels(const std::optional<fs::path>& directory = std::nullopt,
                                       const ProgressHandler& progress = {});
StyleTTS2Result<void> ensureBucket(int size, const fs::path& folder);
// The folder that holds the lexicon file: kokoro in the default cache.
StyleTTS2Result<fs::path> ensureLexiconCache();
StyleTTS2Result<void> ensureG2PAssets(const std::optional<fs::path>& directory = std::nullopt,
                                      const ProgressHandler& progress = {});

}  // namespace vantrel::StyleTTS2ResourceDownloader
