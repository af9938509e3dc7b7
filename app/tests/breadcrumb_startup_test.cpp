#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/tests/recorder_launch.h"
#include "platform/testing/support/temporary_directory.h"

namespace {

namespace stdfs = std::filesystem;

// Runs the recorder on its own data and config homes until its start line, then stops it.
std::string runOnce(const stdfs::path& home) {
  return ostrel::testing::launchRecorderUntilStarted(
             {{"XDG_DATA_HOME", (home / "data").string()}, {"XDG_CONFIG_HOME", (home / "config").string()}})
      .output;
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
