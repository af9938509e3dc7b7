#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"

namespace ostrel {

// Makes what a family's runtime loads from the makers' verified files in a staging folder; the
// tools say nothing of their progress, and an install is never cancelled midway.
using ModelPreparation = std::function<platform::Result<void, std::string>(
    const std::filesystem::path& staging, std::function<void(double fraction)> progress,
    platform::CancellationToken token)>;

// The TDT set that a staging folder is made for: its folder's name and its language ("ja",
// "en"), from the catalogue.
struct TdtSetFolder {
  std::string folder;
  std::string language;
};

// The preparations by family, each in a process of its own with the speech package's tools
// (they run libtorch, which the recorder itself loads only with its first model): "tdt" exports
// the set's .nemo checkpoint into the recogniser's model set (vantrel-nemo-export), for the
// language of the set whose folder the staging folder is made for; "silero-vad" prepares the
// release's silero_vad.jit (vantrel-silero-prepare). A folder without the makers' file (exports
// of its own, from a packager's manifest) needs nothing. An error says what the tool said.
std::map<std::string, ModelPreparation> makeModelPreparations(std::vector<TdtSetFolder> tdtSets);

}  // namespace ostrel
