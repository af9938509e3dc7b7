#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/speech/asset_inventory.h"
#include "transcription/diarization_model_manifest.h"
#include "transcription/live/speech_analyzer_session.h"

namespace ostrel {

class DiarizationModelManager;

// The pinned manifest this build carries for "ja-JP", "en-US" or the voice-activity model;
// nothing when the build was configured without one.
std::optional<platform::speech::EngineManifest> bundledSpeechManifest(const std::string& name);

platform::speech::EngineManifest engineManifestOf(const DiarizationModelManifest& manifest);
DiarizationModelManifest diarizationManifestOf(const platform::speech::EngineManifest& manifest);

// Installs a speech model folder with the diarization models' verified protocol: staging
// folder, size and SHA-256 per file, swap with restore, stamp written last.
ModelProvisioner::Install verifiedSpeechInstall(DiarizationModelManager& manager);

// Points the speech analyzer at BASE/models with the given manifests (the bundled ones by
// default) and at the Parakeet recogniser.
void configureSpeechAssets(
    const std::filesystem::path& modelsDirectory,
    std::function<std::optional<platform::speech::EngineManifest>(const std::string&)> manifest = bundledSpeechManifest);

}  // namespace ostrel
