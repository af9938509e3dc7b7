/*
 * Runs the real recorder twice over one temporary home to check that a recording cut off by a
 * crash is reported exactly once. The test plants a breadcrumb file that describes a recording in
 * progress, launches the recorder, then reads the spool file for the resulting event and the
 * breadcrumb for its rewritten state. A second launch over the same files must leave the spool
 * lines as they were. Both runs share state only through the files under the home directory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/tests/recorder_launch.h"
#include "diagnostics/core/telemetry_spool_store.h"
#include "platform/testing/support/temporary_directory.h"

namespace {

namespace stdfs = std::filesystem;

// A file that can't be opened gives an empty string, so callers can poll for a file that doesn't
// exist yet.
std::string readText(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs the recorder on its own data and config homes until its start line and until its
// launch recovery has had the time to hand the previous run's report to the spool (at most
// 10 s), then stops it.
std::string runOnce(const stdfs::path& home) {
  const stdfs::path spool = home / "data" / "OstrelRecorder" / "telemetry" / "pending.jsonl";
  return ostrel::testing::launchRecorderUntilStarted(
             {{"XDG_DATA_HOME", (home / "data").string()}, {"XDG_CONFIG_HOME", (home / "config").string()}},
             SIGTERM,
             [&] {
               const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
               // Waiting for a newline, not just for the file, means a whole line has been written
               // before the recorder is stopped.
               while (std::chrono::steady_clock::now() < until && readText(spool).find('\n') == std::string::npos) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
               }
             })
      .output;
}

TEST(BreadcrumbStartup, ALaunchAfterACrashReportsTheInterruptedRecordingOnce) {
  platform::testing::TemporaryDirectory home;
  const stdfs::path base = home.path() / "data" / "OstrelRecorder";
  stdfs::create_directories(base);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the recorder is launched.
  std::ofstream(base / "recording-breadcrumb.json", std::ios::binary)
      << R"({"appVersion":"0.0.9","lastStopReason":"manual","phase":"recording","pid":4242,)"
         R"("recordingID":"20250601-180000-AB12","recordingStartedAt":"2025-06-01T09:00:00Z",)"
         R"("updatedAt":"2025-06-01T09:01:35Z"})";

  const std::string first = runOnce(home.path());
  EXPECT_NE(first.find(") started"), std::string::npos) << first;
  auto lines = ostrel::splitTelemetrySpoolLines(readText(base / "telemetry" / "pending.jsonl"));
  ASSERT_EQ(lines.size(), 1u) << first;
  auto event = ostrel::decodeTelemetryEvent(lines[0]);
  ASSERT_TRUE(event) << lines[0];
  EXPECT_EQ(event->type, "interrupted-recording");
  EXPECT_EQ(event->source, "app");
  EXPECT_EQ(event->recordingId, "20250601-180000-AB12");
  EXPECT_EQ(event->payload.size(), 9u) << lines[0];
  using ostrel::JSONValue;
  EXPECT_EQ(event->payload.at("phase"), "recording");
  EXPECT_EQ(event->payload.at("previousPid"), 4242);
  // From 09:00:00, the start, to 09:01:35, the last update, is 95 seconds; the time of the
  // relaunch plays no part.
  EXPECT_EQ(event->payload.at("recordingSeconds"), 95);
  // The same 09:00:00Z start as milliseconds since the Unix epoch.
  EXPECT_EQ(event->payload.at("recordingStartedAt"), 1748768400000.0);
  EXPECT_EQ(event->payload.at("lastStopReason"), "manual");
  EXPECT_EQ(event->payload.at("previousAppVersion"), "0.0.9");
  EXPECT_TRUE(event->payload.at("recoveryState").isNull());
  // These two depend on when the test runs, so only their being numbers is checked.
  for (const char* key : {"lastUpdatedAt", "secondsSinceLastUpdate"}) {
    EXPECT_TRUE(event->payload.at(key).asNumber()) << key;
  }
  const std::string fresh = readText(base / "recording-breadcrumb.json");
  // The match needs the two keys side by side, in this order and without spaces.
  EXPECT_NE(fresh.find(R"("lastStopReason":"manual","phase":"idle")"), std::string::npos) << fresh;
  EXPECT_EQ(fresh.find("recordingID"), std::string::npos) << fresh;

  const std::string second = runOnce(home.path());
  EXPECT_NE(second.find(") started"), std::string::npos) << second;
  EXPECT_EQ(ostrel::splitTelemetrySpoolLines(readText(base / "telemetry" / "pending.jsonl")), lines);
}

}  // namespace
