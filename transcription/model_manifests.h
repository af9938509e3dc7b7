#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "transcription/diarization_model_manifest.h"

namespace ostrel {

// Where each folder of BASE/models installs from: the manifest the build was configured
// with, else the file a packager or the user put at
// $XDG_CONFIG_HOME/OstrelRecorder/models/<folder>.json, read once at launch.
class ModelManifests {
 public:
  static constexpr const char* kJapaneseFolder = "parakeet-ja";
  static constexpr const char* kEnglishFolder = "parakeet-tdt-0.6b-v2";
  static constexpr const char* kVoiceActivityFolder = "silero-vad";
  static constexpr const char* kDiarizationFolder = "speaker-diarization";
  static constexpr std::array<const char*, 4> kFolders{kJapaneseFolder, kEnglishFolder, kVoiceActivityFolder,
                                                       kDiarizationFolder};

  struct Choice {
    enum class Source { none, configured, runtime, refused };
    Source source = Source::none;
    // The run-time file: the one read or refused, else where one would go.
    std::filesystem::path file;
    // Set for configured and runtime.
    DiarizationModelManifest manifest;
    // Why the run-time file was refused, in Japanese.
    std::string problem;

    bool hasManifest() const { return source == Source::configured || source == Source::runtime; }
  };

  // The configured manifest of a folder; an empty one when the build carries none.
  using Configured = std::function<DiarizationModelManifest(const std::string& folder)>;

  ModelManifests() = default;
  // The manifest this build was configured with for a folder; empty when none was given.
  static DiarizationModelManifest configured(const std::string& folder);
  // A refused file is logged with its reason; nothing else happens to it.
  static ModelManifests read(const std::filesystem::path& runtimeFolder, const Configured& configured);
  // $XDG_CONFIG_HOME/OstrelRecorder/models.
  static std::filesystem::path runtimeFolder();
  // A configured manifest that is not empty wins; else the file, when it parses, lists files
  // and passes every check of an install source.
  static Choice choose(const DiarizationModelManifest& configured, const std::filesystem::path& runtimeFile);

  // The choice of one of kFolders; none for any other name.
  const Choice& choice(const std::string& folder) const;

 private:
  std::array<Choice, kFolders.size()> choices_;
};

}  // namespace ostrel
