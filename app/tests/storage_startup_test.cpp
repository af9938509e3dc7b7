#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/tests/recorder_launch.h"
#include "platform/testing/support/temporary_directory.h"

namespace {

namespace stdfs = std::filesystem;

using ostrel::testing::RecorderRun;

// The start line is logged once the index is open.
RecorderRun runUntilTerminated(const stdfs::path& dataHome) {
  return ostrel::testing::launchRecorderUntilStarted({{"XDG_DATA_HOME", dataHome.string()}});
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
