#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"

namespace ostrel {

// A tool of the speech package that prepares models, run in a process of its own: it loads
// libtorch, which the recorder itself loads only with its first model, and it reads files from
// outside, so whatever it does to itself stays in its process.
class ToolProcess {
 public:
  struct Limits {
    // Its address space; 0 for none.
    std::uint64_t memoryBytes = 0;
    // Without a progress line ("<percent>%" on its standard output): a tool that stops
    // working, however slow the computer, still reports its steps.
    platform::Nanos stall{};
    // Of the whole run, far past what a slow computer takes.
    platform::Nanos whole{};
  };

  // Why a run gave no success; `said` is the end of what the tool wrote on its standard error.
  struct Failure {
    enum class Kind { cannotStart, exited, signalled, stalled, overran, cancelled };
    Kind kind = Kind::exited;
    // The exit status, the signal, or the error of the start.
    int code = 0;
    std::string said;

    // In English, for the log.
    std::string description(const std::string& tool) const;
    // "SIGSEGV" for a tool that a signal ended, else empty.
    std::string signalName() const;
  };

  // Runs `tool` with `arguments` and waits for it on the calling thread, its progress lines
  // told to `progress`; the limits and `token` end it with SIGKILL. Time is read from
  // `clock`'s uptime, which stands still while the computer sleeps, as the tool does.
  static platform::Result<void, Failure> run(platform::Clock& clock, const std::filesystem::path& tool,
                                             const std::vector<std::string>& arguments, const Limits& limits,
                                             const std::function<void(double)>& progress,
                                             const platform::CancellationToken& token);
};

}  // namespace ostrel
