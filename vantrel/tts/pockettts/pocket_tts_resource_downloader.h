#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/shared/models/download_types.h"
#include "vantrel/shared/models/model_names.h"
#include "vantrel/tts/pockettts/pocket_tts_failure.h"
#include "vantrel/tts/pockettts/pocket_tts_language.h"
#include "vantrel/tts/pockettts/pocket_tts_voice_data.h"

// The PocketTTS repository in the TTS cache: language packs, the Mimi encoder and voices,
// each fetched through the hub's verified download (sizes and content hashes of the listing)
// and never while the package is offline.
namespace vantrel::PocketTtsResourceDownloader {

// <base>/Models/pocket-tts, base defaulting to the TTS cache folder.
PocketTtsResult<std::filesystem::path> repositoryDirectory(const std::optional<std::filesystem::path>& directory);

PocketTtsResult<std::filesystem::path> ensureModels(PocketTtsLanguage language,
                                                    const std::optional<std::filesystem::path>& directory,
                                                    PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                    const ProgressHandler& progressHandler = {});
PocketTtsResult<std::filesystem::path> ensureMimiEncoder(const std::optional<std::filesystem::path>& directory);
PocketTtsResult<PocketTtsVoiceData> ensureVoice(std::string_view name, PocketTtsLanguage language,
                                                const std::filesystem::path& languageDirectory);

PocketTtsResult<void> backfillBosBeforeVoice(PocketTtsLanguage language,
                                             const std::filesystem::path& languageDirectory);
void removeUnusedVariants(const std::filesystem::path& languageDirectory, PocketTtsPrecision precision);
bool shouldSkipRemotePath(const std::string& path);

}  // namespace vantrel::PocketTtsResourceDownloader
