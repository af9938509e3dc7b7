#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"

namespace platform::system {

// A program run in a process of its own, for work that reads files from outside or loads what
// the app itself does not: whatever it does to itself stays in its process. It starts with the
// default signal state, none of the app's files, no core file and an optional address-space
// limit, and it ends with the app whichever way the app ends.
class ToolProcess {
 public:
  struct Limits {
    // Its address space; 0 for none.
    std::uint64_t memoryBytes = 0;
    // Without a progress line ("<percent>%" on its standard output): a tool that stops
    // working, however slow the computer, still reports its steps.
    Nanos stall{};
    // Of the whole run, far past what a slow computer takes.
    Nanos whole{};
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

  // Runs `tool` with `arguments`, its progress lines told to `progress`; the limits and `token`
  // end it with SIGKILL. Time is read from `clock`'s uptime, which stands still while the
  // computer sleeps, as the tool does. The run holds no thread while it waits: the main thread's
  // event loop hears the tool's end through its process descriptor and its output through its
  // pipes, and the clock's timers keep its limits. Main thread, and `progress` is called there.
  static QCoro::Task<Result<void, Failure>> run(Clock& clock, std::filesystem::path tool,
                                                std::vector<std::string> arguments, Limits limits,
                                                std::function<void(double)> progress, CancellationToken token);
};

}  // namespace platform::system
