#include <gtest/gtest.h>

#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <fstream>

#include "platform/testing/support/temporary_directory.h"

namespace {

namespace stdfs = std::filesystem;

// Runs the recorder on its own data and config homes until its start line, then stops it.
std::string runOnce(const stdfs::path& home) {
  QProcess process;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
  environment.remove("XCTestConfigurationFilePath");
  process.setProcessEnvironment(environment);
  process.start(OSTREL_RECORDER_EXECUTABLE, {});
  std::string output;
  if (!process.waitForStarted(10000)) return output;
  for (int i = 0; i < 100 && process.state() == QProcess::Running && output.find(") started") == std::string::npos;
       ++i) {
    process.waitForReadyRead(100);
    output += process.readAllStandardError().toStdString();
  }
  if (process.state() == QProcess::Running) ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  process.waitForFinished(10000);
  return output + process.readAllStandardError().toStdString();
}

std::string readText(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(BreadcrumbStartup, ALaunchAfterACrashReportsTheInterruptedRecordingOnce) {
  platform::testing::TemporaryDirectory home;
  const stdfs::path base = home.path() / "data" / "OstrelRecorder";
  stdfs::create_directories(base);
  std::ofstream(base / "recording-breadcrumb.json", std::ios::binary)
      << R"({"appVersion":"0.0.9","lastStopReason":"manual","phase":"recording","pid":4242,)"
         R"("recordingID":"20250601-180000-AB12","recordingStartedAt":"2025-06-01T09:00:00Z",)"
         R"("updatedAt":"2025-06-01T09:01:35Z"})";

  const std::string first = runOnce(home.path());
  auto report = first.find("interrupted recording: ");
  ASSERT_NE(report, std::string::npos) << first;
  const std::string line = first.substr(report, first.find('\n', report) - report);
  for (const char* part : {R"("type":"interrupted-recording")", R"("recordingId":"20250601-180000-AB12")",
                           R"("phase":"recording")", R"("previousPid":4242)", R"("recordingSeconds":95)",
                           R"("lastStopReason":"manual")", R"("previousAppVersion":"0.0.9")",
                           R"("recoveryState":null)"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
  const std::string fresh = readText(base / "recording-breadcrumb.json");
  EXPECT_NE(fresh.find(R"("lastStopReason":"manual","phase":"idle")"), std::string::npos) << fresh;
  EXPECT_EQ(fresh.find("recordingID"), std::string::npos) << fresh;

  const std::string second = runOnce(home.path());
  EXPECT_NE(second.find(") started"), std::string::npos) << second;
  EXPECT_EQ(second.find("interrupted recording: "), std::string::npos) << second;
}

}  // namespace
