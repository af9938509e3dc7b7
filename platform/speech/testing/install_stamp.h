#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech/asset_inventory.h"

namespace platform::speech::testing {

// The stamp a verified install writes last into `folder`, naming the revision installed.
inline void writeInstallStamp(const std::filesystem::path& folder, const std::string& revision) {
  std::ofstream(folder / AssetInventory::kStampFile) << "{\"revision\": \"" << revision << "\"}";
}

// The folder of BASE/models the recogniser's sets of these tests use for a job: the Parakeet
// exports' folders, and the voice-activity model's.
inline std::string tdtFolder(SpeechJob job) {
  switch (job) {
    case SpeechJob::japaneseLive:
    case SpeechJob::japaneseStored: return "parakeet-ja";
    case SpeechJob::english: return "parakeet-tdt-0.6b-v2";
    case SpeechJob::voiceActivity: return "silero-vad";
    case SpeechJob::speakerLabels: return "speaker-diarization";
  }
  return {};
}

// Each job served by one set in its tdtFolder, pinned to the manifest `pinned` gives for the job
// (no set for a job it gives none).
inline std::function<std::vector<ModelSetCandidate>(SpeechJob)> tdtCandidates(
    std::function<std::optional<ModelSetManifest>(SpeechJob)> pinned) {
  return [pinned = std::move(pinned)](SpeechJob job) -> std::vector<ModelSetCandidate> {
    auto manifest = pinned(job);
    if (!manifest) return {};
    const bool voice = job == SpeechJob::voiceActivity;
    return {{voice ? "silero-vad" : tdtFolder(job) == "parakeet-ja" ? "tdt-ja" : "tdt-en", voice ? "silero-vad" : "tdt",
             tdtFolder(job), std::move(manifest)}};
  };
}

}  // namespace platform::speech::testing
