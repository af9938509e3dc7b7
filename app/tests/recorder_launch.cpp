#include "app/tests/recorder_launch.h"

#include <QProcessEnvironment>

namespace ostrel::testing {

RecorderRun launchRecorderUntilStarted(const std::map<std::string, std::string>& environment, int signal) {
  QProcess process;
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
  process.setProcessEnvironment(variables);
  process.start(OSTREL_RECORDER_EXECUTABLE, {});
  RecorderRun run;
  if (!process.waitForStarted(10000)) return run;
  for (int i = 0; i < 100 && process.state() == QProcess::Running && run.output.find(") started") == std::string::npos;
       ++i) {
    process.waitForReadyRead(100);
    run.output += process.readAllStandardError().toStdString();
  }
  run.started = process.state() == QProcess::Running && run.output.find(") started") != std::string::npos;
  if (process.state() == QProcess::Running) ::kill(static_cast<pid_t>(process.processId()), signal);
  process.waitForFinished(10000);
  run.output += process.readAllStandardError().toStdString();
  run.exitCode = process.exitCode();
  run.exitStatus = process.exitStatus();
  return run;
}

}  // namespace ostrel::testing
