#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "platform/system/tool_process.h"

namespace platform {
class ThreadPool;
}

namespace ostrel {

using platform::system::ToolProcess;

// The set a staging folder is made for, as the catalogue names it.
struct PreparedSet {
  std::string id;
  std::string family;
  std::vector<std::string> languages;
};

// Makes what a family's runtime loads from the makers' verified files in a staging folder of
// `set`; `progress` hears the fraction done and `token` ends the step with its install. Main
// thread, and `progress` is called there.
using ModelPreparation = std::function<QCoro::Task<platform::Result<void, std::string>>(
    std::filesystem::path staging, PreparedSet set, std::function<void(double fraction)> progress,
    platform::CancellationToken token)>;

// The preparations by family, each in a process of its own with the speech package's tools
// (platform/system/tool_process.h), under a memory limit of a small multiple of the file it reads
// and time limits read from `clock`; the staging folder is looked through on `pool`. "tdt"
// exports the set's .nemo checkpoint into the recogniser's model set (vantrel-nemo-export) for
// the set's language; "silero-vad" prepares the release's silero_vad.jit
// (vantrel-silero-prepare). A folder without the makers' file (exports of its own, from a
// packager's manifest) needs nothing. An error says its cause in Japanese (the
// export tool's kind of failure, a signal, a limit, a cancel); the tool's own words go to the
// log.
std::map<std::string, ModelPreparation> makeModelPreparations(platform::Clock& clock, platform::ThreadPool& pool);

// A tool's own exit status (the "exited" failure's code) in Japanese, when the tool gives it a
// meaning.
using ExitCause = std::function<std::optional<std::string>(int status, const ToolProcess::Limits& limits)>;

// Runs a preparation's tool under `limits`: its failure told in Japanese (`step` names the work,
// "モデルの変換"), with `exitCause` for its own statuses, and in English in the log.
QCoro::Task<platform::Result<void, std::string>> runPreparationTool(platform::Clock& clock, std::filesystem::path tool,
                                                                    std::vector<std::string> arguments,
                                                                    ToolProcess::Limits limits, std::string step,
                                                                    std::function<void(double)> progress,
                                                                    platform::CancellationToken token,
                                                                    ExitCause exitCause);

// The export tool's statuses (vantrel/asr/nemo/nemo_export_error.h) for the checkpoint `file`.
std::optional<std::string> nemoExportCause(int status, const std::string& file, const ToolProcess::Limits& limits);

}  // namespace ostrel
