#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/shared/models/download_types.h"
#include "vantrel/tts/kokoro/kokoro_constants.h"
#include "vantrel/tts/kokoro/kokoro_failure.h"

// Puts every file of the Kokoro engine on disk before it is opened: the model set of a
// variant, voice packs, the Mandarin front-end data, the English lexicon and the shared
// English G2P models. A file counts as present only once verified (see TtsVerifiedFiles).
// The jieba tables, the g2pW assets and the lexicon are optional: their calls never fail.
namespace vantrel::KokoroResourceDownloader {

namespace fs = std::filesystem;

// The directory given, else ~/.cache/vantrel/Models.
KokoroResult<fs::path> modelsRoot(const std::optional<fs::path>& directory);
// The model bundles and variant files the variant folder must hold.
std::vector<std::string> requiredFiles(KokoroVariant variant);
// Letters, digits and "_" of the name, in order.
std::string sanitizedVoiceName(std::string_view name);
// "bf_emma.bin" for english, "voices/zf_002.bin" for the others.
std::string voicePackRelativePath(const std::string& sanitizedName, KokoroVariant variant);

KokoroResult<fs::path> ensureModels(KokoroVariant variant, const std::optional<fs::path>& directory = std::nullopt,
                                    const ProgressHandler& progress = {});
KokoroResult<fs::path> ensureVoicePack(std::string_view voice, const fs::path& variantFolder,
                                       KokoroVariant variant);
KokoroResult<fs::path> ensureMandarinG2PAssets(const fs::path& variantFolder);
std::optional<fs::path> ensureJiebaHmmAssets(const fs::path& variantFolder);
std::optional<fs::path> ensureG2pwAssets(const fs::path& variantFolder);
std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory = std::nullopt);
KokoroResult<void> ensureSharedG2PAssets(const std::optional<fs::path>& directory = std::nullopt,
                                         const ProgressHandler& progress = {});

}  // namespace vantrel::KokoroResourceDownloader
