#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/speech/model_set_manifest.h"

namespace ostrel {

// Where a set's folder under BASE/models installs from when a packager or the user says so:
// the manifest the build was configured with, else the file
// $XDG_CONFIG_HOME/OstrelRecorder/models/<folder>.json, read once at launch for each folder the
// caller names (the catalogue's sets' folders).
class ModelManifests {
 public:
  // The folder of the speaker labels' set, whose manifest a build may be configured with.
  static constexpr const char* kDiarizationFolder = "speaker-diarization";

  struct Choice {
    enum class Source { none, configured, runtime, refused };
    Source source = Source::none;
    // The run-time file: the one read or refused, else where one would go.
    std::filesystem::path file;
    // Set for configured and runtime.
    platform::speech::ModelSetManifest manifest;
    // Why the run-time file was refused, in Japanese.
    std::string problem;

    bool hasManifest() const { return source == Source::configured || source == Source::runtime; }
  };

  // The configured manifest of a folder; an empty one when the build carries none.
  using Configured = std::function<platform::speech::ModelSetManifest(const std::string& folder)>;

  ModelManifests() = default;
  // The manifest this build was configured with for a folder; empty when none was given.
  static platform::speech::ModelSetManifest configured(const std::string& folder);
  // A refused file is logged with its reason; nothing else happens to it.
  static ModelManifests read(const std::filesystem::path& runtimeFolder, const std::vector<std::string>& folders,
                             const Configured& configured);
  // $XDG_CONFIG_HOME/OstrelRecorder/models.
  static std::filesystem::path runtimeFolder();
  // A configured manifest that is not empty wins; else the file, when it parses, lists files
  // and passes every check of an install source.
  static Choice choose(const platform::speech::ModelSetManifest& configured, const std::filesystem::path& runtimeFile);

  // The choice of a folder that was read; none for any other.
  const Choice& choice(const std::string& folder) const;

 private:
  std::map<std::string, Choice> choices_;
};

}  // namespace ostrel
