/*
 * Builds a small imitation of /proc in a temporary directory and checks which pid and name
 * ProcRunningApps reports for an application identifier. The fixture writes the process folders,
 * and a test fills them before it points a ProcRunningApps at the root. The last test goes through
 * RunningApps::system() instead and looks for its own binary among the real processes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/system/running_apps.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform::system {
namespace {

namespace fs = std::filesystem;

class RunningAppsTest : public ::testing::Test {
 protected:
  // An empty exe leaves the link out. The link's target need not exist, so the paths work on a
  // machine without these applications. Give a pid an exe once per test: create_symlink throws
  // when the link is already there.
  void process(const std::string& pid, const std::string& exe, const std::string& comm) {
    fs::path folder = root.path() / pid;
    fs::create_directories(folder);
    if (!exe.empty()) fs::create_symlink(exe, folder / "exe");
    std::ofstream(folder / "comm") << comm << "\n";
  }

  platform::testing::TemporaryDirectory root;
};

TEST_F(RunningAppsTest, FindsTheLowestProcessOfAnApplicationByBinaryOrCommandName) {
  process("4100", "/opt/google/chrome/chrome", "chrome");
  // Written after 4100, so the expected 4050 is the lower pid and not the first one created.
  process("4050", "/opt/google/chrome/chrome", "chrome");
  process("900", "/usr/bin/bash", "bash");
  process("300", "", "zoom");                             // exe unreadable: the command name counts
  process("77", "/usr/lib/firefox-esr/firefox-esr (deleted)", "firefox-esr");  // replaced by an update
  process("55", "/usr/local/bin/recorder-tool", "recorder-tool");
  process("self", "/opt/google/chrome/chrome", "chrome");  // not a process folder
  fs::create_directories(root.path() / "12abc");

  ProcRunningApps apps(root.path());
  struct Row {
    const char* bundleID;
    std::optional<std::int32_t> pid;
    std::optional<std::string> name;
  };
  for (const Row& row : {Row{"com.google.Chrome", 4050, "chrome"}, Row{"us.zoom.xos", 300, "zoom"},
                         Row{"org.mozilla.firefox", 77, "firefox-esr"}, Row{"recorder-tool", 55, "recorder-tool"},
                         Row{"com.hnc.Discord", std::nullopt, std::nullopt},
                         // A name with an alias stands only for the alias's identifier.
                         Row{"chrome", std::nullopt, std::nullopt}}) {
    EXPECT_EQ(apps.firstPid(row.bundleID), row.pid) << row.bundleID;
    EXPECT_EQ(apps.displayName(row.bundleID), row.name) << row.bundleID;
  }
}

TEST_F(RunningAppsTest, OtherUsersProcessesAndAMissingTreeFindNothing) {
  process("4100", "/opt/google/chrome/chrome", "chrome");
  // The folders belong to the user running the test, so uid + 1 makes them somebody else's.
  EXPECT_EQ(ProcRunningApps(root.path(), ::getuid() + 1).firstPid("com.google.Chrome"), std::nullopt);
  EXPECT_EQ(ProcRunningApps(root.path() / "missing").firstPid("com.google.Chrome"), std::nullopt);
}

TEST_F(RunningAppsTest, SeesThisProcessInTheRealTree) {
  // The bare file name serves as the identifier, as recorder-tool does above.
  const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
  const auto pid = RunningApps::system()->firstPid(self);
  ASSERT_TRUE(pid.has_value());
  // Another run of the same binary may have started earlier.
  EXPECT_LE(*pid, ::getpid());
}

}  // namespace
}  // namespace platform::system
