#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/tests/recorder_launch.h"
#include "diagnostics/core/telemetry_spool_store.h"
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

TEST(StorageStartup, AMovedAsideIndexIsReportedOnceWithItsBackups) {
  platform::testing::TemporaryDirectory home;
  const stdfs::path base = home.path() / "OstrelRecorder";
  stdfs::create_directories(base);
  std::ifstream random("/dev/urandom", std::ios::binary);
  for (const char* name : {"index.store", "index.store-wal", "index.store-shm"}) {
    std::string bytes(8192, '\0');
    random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(base / name, std::ios::binary) << bytes;
  }
  const RecorderRun run = runUntilTerminated(home.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;

  std::ifstream spool(base / "telemetry" / "pending.jsonl", std::ios::binary);
  const auto lines = ostrel::splitTelemetrySpoolLines(std::string((std::istreambuf_iterator<char>(spool)), {}));
  ASSERT_EQ(lines.size(), 1u) << run.output;
  auto event = ostrel::decodeTelemetryEvent(lines[0]);
  ASSERT_TRUE(event) << lines[0];
  EXPECT_EQ(event->type, "store-recovered");
  EXPECT_EQ(event->payload.at("backupCount"), 3);
  const auto* backups = event->payload.at("backups").asArray();
  ASSERT_TRUE(backups && backups->size() == 3u) << lines[0];
  EXPECT_TRUE(backups->at(0).asString()->starts_with("index.store.bak-")) << lines[0];
  EXPECT_TRUE(backups->at(1).asString()->ends_with("-shm") || backups->at(1).asString()->ends_with("-wal"));
  for (const auto& name : *backups) EXPECT_TRUE(stdfs::exists(base / *name.asString())) << *name.asString();
  const auto* failure = event->payload.at("failure").asString();
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->empty());
  EXPECT_FALSE(event->meetingCode || event->recordingId || event->extVersion);
}

}  // namespace
