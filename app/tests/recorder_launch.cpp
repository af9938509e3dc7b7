/*
 * Runs a program as a child process and reports whether it started, what it wrote to stderr and
 * how it ended. The launches that end by a signal go through launchUntilStarted, which reads
 * stderr until the start line shows, hands the live process to a callback, then signals it and
 * waits. The run to the end sends no signal unless the time limit passes. Both ways build the
 * child's environment with the same helper and fill one RecorderRun as they go.
 */
#include "app/tests/recorder_launch.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

namespace ostrel::testing {

namespace {

// A start-up, a hand-over or a quit on a loaded machine with two cores can take many
// seconds: the limits are generous and only a process that never gets there waits them out.
constexpr int kStartedLimitMs = 60000;
constexpr int kFinishLimitMs = 60000;

// The caller's values are applied last, so they can replace the two settings made here, or take
// the platform setting out again with an empty value.
QProcessEnvironment recorderEnvironment(const std::map<std::string, std::string>& environment) {
  auto variables = QProcessEnvironment::systemEnvironment();
  variables.insert("QT_QPA_PLATFORM", "offscreen");
  variables.remove("XCTestConfigurationFilePath");
  for (const auto& [name, value] : environment) {
    if (value.empty()) {
      variables.remove(QString::fromStdString(name));
    } else {
      variables.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
  }
  return variables;
}

// Runs `command` until its start line, lets `whileRunning` watch the running process, then
// sends the signal and waits for the end.
RecorderRun launchUntilStarted(const std::vector<std::string>& command,
                               const std::map<std::string, std::string>& environment, int signal,
                               const std::function<void(QProcess&, RecorderRun&)>& whileRunning) {
  QProcess process;
  process.setProcessEnvironment(recorderEnvironment(environment));
  QStringList arguments;
  for (std::size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
  process.start(command.empty() ? QString() : QString::fromStdString(command.front()), arguments);
  RecorderRun run;
  // A program that cannot be started leaves the defaults in place: not started, exit code -1,
  // CrashExit. An empty command ends here too, as it starts an empty program name.
  if (!process.waitForStarted(10000)) return run;
  // Waits by time, not by a count of reads: a chatty start-up delivers many small reads.
  const QDeadlineTimer deadline(kStartedLimitMs);
  while (!deadline.hasExpired() && process.state() == QProcess::Running &&
         run.output.find(") started") == std::string::npos) {
    // The short wait lets the loop look at the deadline and the process state again even when the
    // child is silent.
    process.waitForReadyRead(100);
    run.output += process.readAllStandardError().toStdString();
  }
  // The text is searched in the whole output, since one line may arrive in two reads. A child that
  // printed it and has already exited does not count as started.
  run.started = process.state() == QProcess::Running && run.output.find(") started") != std::string::npos;
  if (run.started) whileRunning(process, run);
  // QProcess gives 0 as the ID of a process that is not running, and kill() with 0 would signal
  // the test's own process group.
  if (process.state() == QProcess::Running) ::kill(static_cast<pid_t>(process.processId()), signal);
  process.waitForFinished(kFinishLimitMs);
  run.output += process.readAllStandardError().toStdString();
  run.exitCode = process.exitCode();
  run.exitStatus = process.exitStatus();
  return run;
}

}  // namespace

RecorderRun runRecorderToTheEnd(const std::map<std::string, std::string>& environment) {
  QProcess process;
  process.setProcessEnvironment(recorderEnvironment(environment));
  process.start(OSTREL_RECORDER_EXECUTABLE, {});
  RecorderRun run;
  if (!process.waitForStarted(10000)) return run;
  run.started = true;
  if (!process.waitForFinished(kFinishLimitMs)) ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
  process.waitForFinished(5000);
  run.output = process.readAllStandardError().toStdString();
  run.exitCode = process.exitCode();
  run.exitStatus = process.exitStatus();
  return run;
}

RecorderRun launchRecorderUntilStarted(const std::map<std::string, std::string>& environment, int signal,
                                       const std::function<void()>& whileRunning) {
  return launchCommandUntilStarted({OSTREL_RECORDER_EXECUTABLE}, environment, signal, whileRunning);
}

RecorderRun launchRecorderUntilSettled(const std::map<std::string, std::string>& environment,
                                       const std::function<bool(const std::string& output)>& settled) {
  return launchUntilStarted({OSTREL_RECORDER_EXECUTABLE}, environment, SIGTERM, [&](QProcess& process, RecorderRun& run) {
    // Reads once and tells whether to go on, so even an expired deadline gets one read.
    const auto readFor = [&](const QDeadlineTimer& until) {
      process.waitForReadyRead(100);
      run.output += process.readAllStandardError().toStdString();
      return !until.hasExpired() && process.state() == QProcess::Running;
    };
    const QDeadlineTimer deadline(kStartedLimitMs);
    while (!settled(run.output) && readFor(deadline)) {
    }
    // Output keeps being collected for this second, so lines that come late are in `run.output`
    // before the signal.
    const QDeadlineTimer grace(1000);
    while (readFor(grace)) {
    }
  });
}

RecorderRun launchCommandUntilStarted(const std::vector<std::string>& command,
                                      const std::map<std::string, std::string>& environment, int signal,
                                      const std::function<void()>& whileRunning) {
  return launchUntilStarted(command, environment, signal, [&](QProcess&, RecorderRun&) {
    // Calling an empty std::function throws, and the header's default argument is empty.
    if (whileRunning) whileRunning();
  });
}

}  // namespace ostrel::testing
