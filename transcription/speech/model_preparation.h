#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "transcription/speech/tool_process.h"

namespace ostrel {

// The set a staging folder is made for, as the catalogue names it.
struct PreparedSet {
  std::string id;
  std::string family;
  std::vector<std::string> languages;
};

// Makes what a family's runtime loads from the makers' verified files in a staging folder of
// `set`; `progress` hears the fraction done and `token` ends the step with its install.
using ModelPreparation = std::function<platform::Result<void, std::string>(
    const std::filesystem::path& staging, const PreparedSet& set, std::function<void(double fraction)> progress,
    platform::CancellationToken token)>;

// The preparations by family, each in a process of its own with the speech package's tools
// (tool_process.h), under a memory limit of a small multiple of the file it reads and time
// limits read from `clock`: "tdt" exports the set's .nemo checkpoint into the recogniser's model
// set (vantrel-nemo-export) for the set's language; "silero-vad" prepares the release's
// silero_vad.jit (vantrel-silero-prepare). A folder without the makers' file (exports of its
// own, from a packager's manifest) needs nothing. An error says its cause in Japanese (the
// export tool's kind of failure, a signal, a limit, a cancel); the tool's own words go to the
// log.
std::map<std::string, ModelPreparation> makeModelPreparations(platform::Clock& clock);

// A tool's own exit status (the "exited" failure's code) in Japanese, when the tool gives it a
// meaning.
using ExitCause = std::function<std::optional<std::string>(int status, const ToolProcess::Limits& limits)>;

// Runs a preparation's tool under `limits`: its failure told in Japanese (`step` names the work,
// "モデルの変換"), with `exitCause` for its own statuses, and in English in the log.
platform::Result<void, std::string> runPreparationTool(platform::Clock& clock, const std::filesystem::path& tool,
                                                       const std::vector<std::string>& arguments,
                                                       const ToolProcess::Limits& limits, const std::string& step,
                                                       const std::function<void(double)>& progress,
                                                       const platform::CancellationToken& token,
                                                       const ExitCause& exitCause);

// The export tool's statuses (vantrel/asr/nemo/nemo_export_error.h) for the checkpoint `file`.
std::optional<std::string> nemoExportCause(int status, const std::string& file, const ToolProcess::Limits& limits);

}  // namespace ostrel
