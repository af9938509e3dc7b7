#include <gtest/gtest.h>

#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <fstream>

#include "platform/testing/support/temporary_directory.h"

namespace {

namespace stdfs = std::filesystem;

struct RecorderRun {
  int exitCode = -1;
  QProcess::ExitStatus exitStatus = QProcess::CrashExit;
  std::string output;
};

// Starts the recorder on its own data home, waits for its start line (logged once the
// index is open), then stops it with SIGTERM.
RecorderRun runUntilTerminated(const stdfs::path& dataHome) {
  QProcess process;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("XDG_DATA_HOME", QString::fromStdString(dataHome.string()));
  environment.remove("XCTestConfigurationFilePath");
  process.setProcessEnvironment(environment);
  process.start(OSTREL_RECORDER_EXECUTABLE, {});
  RecorderRun run;
  if (!process.waitForStarted(10000)) return run;
  for (int i = 0; i < 100 && process.state() == QProcess::Running && run.output.find("started") == std::string::npos;
       ++i) {
    process.waitForReadyRead(100);
    run.output += process.readAllStandardError().toStdString();
  }
  if (process.state() == QProcess::Running) ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  process.waitForFinished(10000);
  run.output += process.readAllStandardError().toStdString();
  run.exitCode = process.exitCode();
  run.exitStatus = process.exitStatus();
  return run;
}

TEST(StorageStartup, CreatesTheBaseFoldersAndTheIndexThenQuitsOnSigterm) {
  platform::testing::TemporaryDirectory home;
  const RecorderRun run = runUntilTerminated(home.path());
  EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const stdfs::path base = home.path() / "OstrelRecorder";
  EXPECT_TRUE(stdfs::is_directory(base / "recordings"));
  EXPECT_TRUE(stdfs::is_directory(base / "activity"));
  EXPECT_TRUE(stdfs::is_regular_file(base / "index.store"));
}

TEST(StorageStartup, AnUnreadableIndexIsMovedAsideAndRecreated) {
  platform::testing::TemporaryDirectory home;
  const stdfs::path base = home.path() / "OstrelRecorder";
  stdfs::create_directories(base);
  std::ofstream(base / "index.store", std::ios::binary) << std::string(4096, 'x');
  const RecorderRun run = runUntilTerminated(home.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  int backups = 0;
  for (const auto& entry : stdfs::directory_iterator(base)) {
    if (entry.path().filename().string().starts_with("index.store.bak-")) ++backups;
  }
  EXPECT_EQ(backups, 1);
  EXPECT_TRUE(stdfs::is_regular_file(base / "index.store"));
}

}  // namespace
