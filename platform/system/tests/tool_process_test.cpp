// How a tool runs in a process of its own: what it says reaches the caller, each way it ends is
// told, its limits and the caller's token stop it, and its run holds no thread while it waits.
#include "platform/system/tool_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "platform/clock/manual_clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform::system {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Failure = ToolProcess::Failure;
using Ran = Result<void, Failure>;

const fs::path kTool = OSTREL_TOOL_PROCESS_TEST_TOOL;
const ToolProcess::Limits kLimits{0, std::chrono::minutes(10), std::chrono::hours(2)};

// Runs the tool; `into` holds how it ended once it has.
QCoro::Task<void> runInto(std::optional<Ran>& into, Clock& clock, fs::path tool, std::vector<std::string> arguments,
                          CancellationToken token = {}, std::function<void(double)> progress = {}) {
  auto running = ToolProcess::run(clock, std::move(tool), std::move(arguments), kLimits, std::move(progress),
                                  std::move(token));
  into.emplace(co_await std::move(running));
}

Ran runToEnd(Clock& clock, fs::path tool, std::vector<std::string> arguments) {
  std::optional<Ran> ran;
  auto task = runInto(ran, clock, std::move(tool), std::move(arguments));
  EXPECT_TRUE(testing::waitUntil([&] { return ran.has_value(); }, 10s));
  return ran.value_or(fail(Failure{Failure::Kind::cancelled, -1, "never ended"}));
}

// The pid a tool wrote, once it has.
pid_t pidIn(const fs::path& file) {
  pid_t pid = 0;
  testing::waitUntil([&] {
    std::ifstream stream(file);
    return stream >> pid && pid > 0;
  });
  return pid;
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ToolProcess, ProgressLinesReachTheCaller) {
  ManualClock clock;
  std::optional<Ran> ran;
  std::vector<double> heard;
  auto task = runInto(ran, clock, kTool, {"progress"}, {}, [&](double fraction) { heard.push_back(fraction); });
  ASSERT_TRUE(testing::waitUntil([&] { return ran.has_value(); }, 10s));
  EXPECT_TRUE(*ran);
  EXPECT_EQ(heard, (std::vector<double>{0.1, 0.5, 1.0}));
}

TEST(ToolProcess, EachWayAToolEndsIsTold) {
  ManualClock clock;
  struct Case {
    const char* what;
    fs::path tool;
    std::vector<std::string> arguments;
    Failure::Kind kind;
    int code;
    std::string said;
    std::string description;
  };
  const std::vector<Case> cases{
      {"a death by a signal", kTool, {"crash"}, Failure::Kind::signalled, SIGSEGV, "about to crash",
       "tool was killed by signal 11 (SIGSEGV): about to crash"},
      {"a status of its own", kTool, {"exit", "3"}, Failure::Kind::exited, 3, "cannot go on",
       "tool exited with status 3: cannot go on"},
      {"a tool that is not there", kTool.parent_path() / "no-such-tool", {}, Failure::Kind::cannotStart, ENOENT, "",
       "tool cannot start: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran ran = runToEnd(clock, c.tool, c.arguments);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().kind, c.kind);
    EXPECT_EQ(ran.error().code, c.code);
    EXPECT_EQ(ran.error().said, c.said);
    EXPECT_EQ(ran.error().description("tool"), c.description);
  }
  EXPECT_EQ(runToEnd(clock, kTool, {"crash"}).error().signalName(), "SIGSEGV");
}

// Its end is its own, not its pipes': a process it left holding them open holds nothing up.
TEST(ToolProcess, AToolEndsWhenItExitsWhateverItLeftBehind) {
  ManualClock clock;
  testing::TemporaryDirectory dir;
  const Ran ran = runToEnd(clock, kTool, {"leave", (dir.path() / "pid").string()});
  EXPECT_TRUE(ran);
  const pid_t left = pidIn(dir.path() / "pid");
  ASSERT_GT(left, 0);
  EXPECT_FALSE(gone(left));
  ::kill(left, SIGKILL);
}

// Two tools wait at once on the main thread while the pools stay free, and each token stops its
// own tool.
TEST(ToolProcess, WaitingToolsHoldNoThreadAndTheirTokensStopThem) {
  ManualClock clock;
  testing::TemporaryDirectory dir;
  CancellationSource first;
  CancellationSource second;
  std::optional<Ran> firstRan;
  std::optional<Ran> secondRan;
  auto one = runInto(firstRan, clock, kTool, {"hang", (dir.path() / "first").string()}, first.token());
  auto two = runInto(secondRan, clock, kTool, {"hang", (dir.path() / "second").string()}, second.token());
  const pid_t firstPid = pidIn(dir.path() / "first");
  const pid_t secondPid = pidIn(dir.path() / "second");
  ASSERT_GT(firstPid, 0);
  ASSERT_GT(secondPid, 0);
  EXPECT_TRUE(ThreadPool::background().isIdle());
  EXPECT_TRUE(ThreadPool::shared().isIdle());
  first.cancel();
  ASSERT_TRUE(testing::waitUntil([&] { return firstRan.has_value(); }, 5s));
  ASSERT_FALSE(*firstRan);
  EXPECT_EQ(firstRan->error().kind, Failure::Kind::cancelled);
  EXPECT_TRUE(gone(firstPid));
  EXPECT_FALSE(secondRan.has_value());
  EXPECT_FALSE(gone(secondPid));
  second.cancel();
  ASSERT_TRUE(testing::waitUntil([&] { return secondRan.has_value(); }, 5s));
  EXPECT_EQ(secondRan->error().kind, Failure::Kind::cancelled);
  EXPECT_TRUE(gone(secondPid));
  // A token cancelled before the run starts nothing.
  CancellationSource already;
  already.cancel();
  std::optional<Ran> never;
  auto three = runInto(never, clock, kTool, {"hang", (dir.path() / "third").string()}, already.token());
  ASSERT_TRUE(testing::waitUntil([&] { return never.has_value(); }, 5s));
  EXPECT_EQ(never->error().kind, Failure::Kind::cancelled);
  EXPECT_FALSE(fs::exists(dir.path() / "third"));
}

TEST(ToolProcess, ASilentToolStopsAfterItsStallAndAReportingOneAfterTheWhole) {
  testing::TemporaryDirectory dir;
  {
    ManualClock clock;
    std::optional<Ran> ran;
    bool heard = false;
    auto task = runInto(ran, clock, kTool, {"hang", (dir.path() / "pid").string()}, {}, [&](double) { heard = true; });
    const pid_t pid = pidIn(dir.path() / "pid");
    ASSERT_GT(pid, 0);
    // Its one progress line restarts the stall's count: the clock moves only once it was read.
    ASSERT_TRUE(testing::waitUntil([&] { return heard; }, 5s));
    clock.advance(kLimits.stall - 1s);
    EXPECT_FALSE(testing::waitUntil([&] { return ran.has_value(); }, 300ms));
    clock.advance(2s);
    ASSERT_TRUE(testing::waitUntil([&] { return ran.has_value(); }, 5s));
    ASSERT_FALSE(*ran);
    EXPECT_EQ(ran->error().kind, Failure::Kind::stalled);
    EXPECT_TRUE(gone(pid));
  }
  // A tool that keeps reporting is never taken for a stopped one, only bounded as a whole: the
  // clock moves each time only once it has said more.
  ManualClock clock;
  std::optional<Ran> ran;
  int heard = 0;
  auto task = runInto(ran, clock, kTool, {"chatter"}, {}, [&](double) { ++heard; });
  const auto saysMore = [&] {
    const int before = heard;
    return testing::waitUntil([&] { return heard >= before + 2; }, 5s);
  };
  Nanos advanced{};
  while (advanced < kLimits.whole - kLimits.stall) {
    ASSERT_TRUE(saysMore());
    clock.advance(kLimits.stall - 1s);
    advanced += kLimits.stall - 1s;
    EXPECT_FALSE(testing::waitUntil([&] { return ran.has_value(); }, 0ms));
  }
  ASSERT_TRUE(saysMore());
  clock.advance(kLimits.stall);
  ASSERT_TRUE(testing::waitUntil([&] { return ran.has_value(); }, 5s));
  ASSERT_FALSE(*ran);
  EXPECT_EQ(ran->error().kind, Failure::Kind::overran);
}

}  // namespace
}  // namespace platform::system
