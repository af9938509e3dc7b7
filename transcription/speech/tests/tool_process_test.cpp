// How the app runs a preparation's tool: each way a tool ends reaches the card in Japanese.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/clock/manual_clock.h"
#include "platform/testing/support/temporary_directory.h"
#include "transcription/speech/model_preparation.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first argument chooses what the tool does: report, crash, allocate, hang or chatter.
const fs::path kTool = OSTREL_PREPARATION_TEST_TOOL;
constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
// Memory, stall and whole time. The expected messages below spell these out (512 MiB as 0.5 GiB,
// 10 minutes, 2 hours), so a changed limit changes those texts too.
const ToolProcess::Limits kLimits{512 * kMiB, std::chrono::minutes(10), std::chrono::hours(2)};

// Reads the export tool's statuses, as the TDT preparation does.
platform::Result<void, std::string> runAsExport(platform::Clock& clock, const fs::path& tool,
                                                const std::vector<std::string>& arguments,
                                                const platform::CancellationToken& token = {},
                                                const std::function<void(double)>& progress = {}) {
  return runPreparationTool(clock, tool, arguments, kLimits, "モデルの変換", progress, token,
                            [](int status, const ToolProcess::Limits& limits) {
                              return nemoExportCause(status, "model.nemo", limits);
                            });
}

// The pid a hanging tool wrote, once it has.
pid_t pidIn(const fs::path& file) {
  // Tries for about 5 s (500 * 10 ms). A file that is absent or still empty fails the extraction
  // and is tried again; the 0 at the end lets the caller's assertion fail instead of hanging.
  for (int i = 0; i < 500; ++i) {
    std::ifstream stream(file);
    pid_t pid = 0;
    if (stream >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// Signal 0 sends nothing and only asks whether the process exists. A dead child that has not been
// waited for still exists, so this also shows that the tool was reaped.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ToolProcess, ProgressLinesReachTheCaller) {
  platform::ManualClock clock;
  std::vector<double> heard;
  auto ran = runAsExport(clock, kTool, {"progress"}, {}, [&](double fraction) { heard.push_back(fraction); });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(heard, (std::vector<double>{0.1, 0.5, 1.0}));
}

TEST(ToolProcess, EachWayAToolFailsIsToldInJapanese) {
  platform::ManualClock clock;
  struct Case {
    const char* what;
    fs::path tool;
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"a death by a signal", kTool, {"crash"}, "モデルの変換が異常終了しました：シグナル 11、SIGSEGV"},
      {"an allocation past the memory limit", kTool, {"allocate", std::to_string(1024 * kMiB)},
       "メモリが足りず model.nemo を変換できません。変換に使えるのは 0.5 GiB までです"},
      {"a status of its own that the export does not give", kTool, {}, "モデルの変換に失敗しました：終了コード 2"},
      {"a tool that is not there", kTool.parent_path() / "no-such-tool", {}, "no-such-tool を起動できません"},
  };
  // Only the allocation case has two arguments, which is how sanitized builds pick it out to skip
  // it. Another case with two arguments would be skipped there as well.
  for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitized tools run without an address-space limit (tool_process.cpp).
    if (c.arguments.size() == 2) continue;
#endif
    auto ran = runAsExport(clock, c.tool, c.arguments);
    ASSERT_FALSE(ran) << c.what;
    EXPECT_EQ(ran.error(), c.expected) << c.what;
  }
  // Below the limit the same allocation is made: the limit, not the tool, refused it.
  auto within = runAsExport(clock, kTool, {"allocate", std::to_string(64 * kMiB)});
  EXPECT_TRUE(within) << within.error();
}

TEST(ToolProcess, TheInstallsTokenStopsTheToolMidway) {
  platform::ManualClock clock;
  platform::testing::TemporaryDirectory dir;
  platform::CancellationSource install;
  // The run blocks until its tool ends, so it needs a thread of its own. The clock, folder and
  // source are declared first because the future's destructor waits for that thread, which still
  // uses them.
  auto running = std::async(std::launch::async, [&] {
    return runAsExport(clock, kTool, {"hang", (dir.path() / "pid").string()}, install.token());
  });
  const pid_t pid = pidIn(dir.path() / "pid");
  ASSERT_GT(pid, 0);
  // The pid has been read by now, so the cancel meets a running tool. The manual clock never moves
  // in this test, so neither time limit can be what ends it.
  install.cancel();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  auto ran = running.get();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "モデルの準備を中止しました");
  EXPECT_TRUE(gone(pid));
}

TEST(ToolProcess, ASilentToolStopsAfterItsStallAndAReportingOneAfterTheWhole) {
  platform::testing::TemporaryDirectory dir;
  {
    platform::ManualClock clock;
    std::atomic<bool> heard = false;
    auto running = std::async(std::launch::async, [&] {
      return runAsExport(clock, kTool, {"hang", (dir.path() / "pid").string()}, {}, [&](double) { heard = true; });
    });
    const pid_t pid = pidIn(dir.path() / "pid");
    ASSERT_GT(pid, 0);
    // Its one progress line restarts the stall's count: the clock moves only once it was read.
    for (int i = 0; i < 500 && !heard; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(heard);
    // One second short of the stall the tool must still run; 2 s more make 10 min 1 s of silence.
    // The 300 ms of real time let the runner act on the moved clock.
    clock.advance(kLimits.stall - 1s);
    EXPECT_EQ(running.wait_for(300ms), std::future_status::timeout);
    clock.advance(2s);
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    auto ran = running.get();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "モデルの変換が 10 分間進まなかったため止めました");
    EXPECT_TRUE(gone(pid));
  }
  // A tool that keeps reporting is never taken for a stopped one, only bounded as a whole.
  platform::ManualClock clock;
  std::atomic<int> heard = 0;
  auto running = std::async(std::launch::async, [&] {
    return runAsExport(clock, kTool, {"chatter"}, {}, [&](double) { ++heard; });
  });
  platform::Nanos advanced{};
  // Whole less stall is 6600 s and a step is 599 s, so the loop takes 12 steps and ends at 7188 s,
  // still under the 7200 s of the whole. The last advance of 600 s then passes it.
  while (advanced < kLimits.whole - kLimits.stall) {
    // Two further reports are awaited because the first may have been read before the clock last
    // moved and counted only now. The second restarts the stall's count at the present time, so
    // the next step stays 1 s short of it.
    const int before = heard;
    while (heard < before + 2) std::this_thread::sleep_for(5ms);
    clock.advance(kLimits.stall - 1s);
    advanced += kLimits.stall - 1s;
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
  }
  clock.advance(kLimits.stall);
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  auto ran = running.get();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "モデルの変換が 2 時間で終わらなかったため止めました");
}

}  // namespace
}  // namespace ostrel
