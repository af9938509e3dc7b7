#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/tts/pockettts/pocket_tts_constants_bundle.h"
#include "vantrel/tts/pockettts/pocket_tts_failure.h"
#include "vantrel/tts/pockettts/pocket_tts_voice_data.h"

namespace vantrel::PocketTtsConstantsLoader {

// The constants of the language pack in `packDirectory` (the folder holding constants_bin).
PocketTtsResult<PocketTtsConstantsBundle> load(const std::filesystem::path& packDirectory);

// A built-in voice from constants_bin/<sanitized name>.safetensors of a language pack.
PocketTtsResult<PocketTtsVoiceData> loadVoice(std::string_view name, const std::filesystem::path& packDirectory);

// Raw little-endian floats of exactly `expectedCount` values (1 to 3 trailing bytes ignored).
PocketTtsResult<std::vector<float>> loadFloatArray(const std::filesystem::path& file, std::int64_t expectedCount,
                                                   const std::string& name);
// Raw floats whose count is a positive multiple of `rowWidth`.
PocketTtsResult<std::vector<float>> loadFloatTable(const std::filesystem::path& file, std::int64_t rowWidth,
                                                   const std::string& name);
// constants_bin/bos_before_voice.bin when present; absent is not an error.
PocketTtsResult<std::optional<std::vector<float>>> loadBosBeforeVoice(const std::filesystem::path& constantsFolder);

PocketTtsResult<PocketTtsVoiceCacheSnapshot> loadVoiceCacheSnapshot(const std::filesystem::path& file,
                                                                    const std::string& name);
// Keeps letters, numbers and "_"; drops everything else, so a name cannot leave the folder.
std::string sanitizedVoiceName(std::string_view name);

}  // namespace vantrel::PocketTtsConstantsLoader
