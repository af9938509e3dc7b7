#pragma once

#include <signal.h>

#include <QProcess>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

struct RecorderRun {
  bool started = false;  // logged its start line before the signal
  int exitCode = -1;
  QProcess::ExitStatus exitStatus = QProcess::CrashExit;
  std::string output;  // everything it wrote to stderr
};

// Launches the recorder headless with the given variables added to this environment
// (an empty value removes one), waits up to 10 s for its start line, runs `whileRunning`,
// then sends the signal and waits for it to end.
RecorderRun launchRecorderUntilStarted(const std::map<std::string, std::string>& environment = {},
                                       int signal = SIGTERM, const std::function<void()>& whileRunning = {});

// The same for any command line (program first), as a session's autostart would run it.
RecorderRun launchCommandUntilStarted(const std::vector<std::string>& command,
                                      const std::map<std::string, std::string>& environment = {},
                                      int signal = SIGTERM, const std::function<void()>& whileRunning = {});

// The same, with the signal sent a second after `settled(output so far)` first holds (at most
// the start's limit after the start line), for checks of what the launch does by itself.
RecorderRun launchRecorderUntilSettled(const std::map<std::string, std::string>& environment,
                                       const std::function<bool(const std::string& output)>& settled);

// One more launch in the same environment, run to its end (at most 15 s).
RecorderRun runRecorderToTheEnd(const std::map<std::string, std::string>& environment = {});

}  // namespace ostrel::testing
