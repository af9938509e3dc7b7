/*
 * Exercises crash recording, record delivery and hang detection with real files in temporary
 * folders. The crash happens in a forked child, so that the test process outlives it and can read
 * the record. Delivery is fed handwritten records, two whole and two cut short. The hang test runs
 * in real time for over five seconds: its own thread plays the main loop and is the one the
 * watchdog samples, while pings arrive from the watchdog's thread.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/clock/system_clock.h"
#include "platform/diag/crash_recorder.h"
#include "platform/diag/diagnostic_payload_source.h"
#include "platform/diag/diagnostic_record.h"
#include "platform/diag/hang_watchdog.h"
#include "platform/json/json_writer.h"
#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform::diag {
namespace {

std::string readFile(const std::filesystem::path& path) {
  // A file that can't be opened reads as an empty string, which the parser then refuses.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// How many frames deep the tree of the first thread goes.
int treeDepth(const json::Json& tree) {
  int depth = 0;
  const json::Json* frames = &tree.at("callStacks").at(0).at("callStackRootFrames");
  // Follows the first frame of each level; the innermost level is reached when subFrames is an
  // empty array.
  while (!frames->empty()) {
    ++depth;
    frames = &frames->at(0).at("subFrames");
  }
  return depth;
}

[[gnu::noinline]] void crashNow() {
  // Both the pointer and its target are volatile, so the compiler can neither assume the null
  // value nor drop the store that has to fault.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

TEST(CrashRecorder, ACrashingChildLeavesARecordThatParsesIntoATreeFromTheFaultingFunction) {
  testing::TemporaryDirectory folder;
  const auto reports = diagnosticReportsDirectory(folder.path());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit codes tell a failed install (3) from a crash that didn't happen (4). _exit keeps
    // the child from running the parent's destructors and exit handlers.
    if (!CrashRecorder::install(reports, "build-7")) _exit(3);
    crashNow();
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the signal must still end the process; exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  const auto file = reports / ("crash-" + std::to_string(child) + ".rec");
  ASSERT_TRUE(std::filesystem::exists(file));
  auto record = parseDiagnosticRecord(readFile(file));
  ASSERT_TRUE(record) << record.error().description;
  EXPECT_EQ(record->kind, DiagnosticRecord::Kind::crash);
  EXPECT_EQ(record->pid, child);
  EXPECT_EQ(record->signal, SIGSEGV);
  EXPECT_EQ(record->code, SEGV_MAPERR);
  EXPECT_EQ(record->build, "build-7");
  ASSERT_GE(record->frames.size(), 2u);
  // The innermost frame is the faulting instruction, not the handler.
  const auto crashAt = reinterpret_cast<std::uintptr_t>(&crashNow);
  // The child is a fork with the same memory layout, so the address of crashNow in this process is
  // valid for its record too.
  EXPECT_GE(record->frames[0].address, crashAt);
  EXPECT_LT(record->frames[0].address, crashAt + 64);
  ASSERT_GE(record->frames[0].objectIndex, 0);
  std::string executable;
  for (const auto& object : record->objects) {
    if (object.index == record->frames[0].objectIndex) executable = object.path;
  }
  // The test program itself, whatever it is called.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(std::filesystem::path(executable).filename(), program);

  const json::Json tree = json::Json::parse(callStackTreeJSON(*record));
  EXPECT_EQ(treeDepth(tree), int(record->frames.size()));
  const auto& root = tree["callStacks"][0]["callStackRootFrames"][0];
  EXPECT_EQ(root["binaryName"], program);
  EXPECT_EQ(root["address"].get<std::uint64_t>(), record->frames[0].address);
  EXPECT_EQ(root["offsetIntoBinaryTextSegment"].get<std::uint64_t>(), record->frames[0].offset);
  EXPECT_EQ(root["sampleCount"], 1);
}

TEST(DiagnosticPayloadSource, RecordsCutShortAreDroppedWithOneLineEachAndEveryFileIsRemoved) {
  testing::TemporaryDirectory folder;
  const std::string whole =
      "ostrel-diagnostic 1\nkind hang\npid 12\ntime 1700000000000000\nbuild 5\nduration-ms 3250\n"
      "frame -1 4000 4000\nend\n";
  const std::string crash =
      "ostrel-diagnostic 1\nkind crash\npid 13\ntime 1700000002000000\nbuild 5\nsignal 6\ncode -6\nend\n";
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before they are read.
  std::ofstream(folder.path() / "hang-12-1.rec") << whole;
  std::ofstream(folder.path() / "crash-13.rec") << crash;
  // Cut in the middle of a line: the last line has no newline.
  std::ofstream(folder.path() / "crash-14.rec") << "ostrel-diagnostic 1\nkind crash\npid 14\nframe 0 10";
  // Cut exactly between two lines, so the missing "end" is all that gives it away.
  std::ofstream(folder.path() / "crash-15.rec") << "ostrel-diagnostic 1\nkind crash\npid 15\n";

  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  DiagnosticPayloadSource source(folder.path(), {"Debian 12", "pc", "x86_64"});
  std::vector<DiagnosticPayload> delivered;
  int deliveries = 0;
  source.addSubscriber([&](const std::vector<DiagnosticPayload>& payloads) {
    delivered = payloads;
    ++deliveries;
  });
  source.deliverPending();

  ASSERT_EQ(deliveries, 1);
  ASSERT_EQ(delivered.size(), 1u);
  const auto& payload = delivered[0];
  ASSERT_TRUE(payload.crashDiagnostics && payload.hangDiagnostics);
  ASSERT_EQ(payload.crashDiagnostics->size(), 1u);
  ASSERT_EQ(payload.hangDiagnostics->size(), 1u);
  EXPECT_EQ(payload.crashDiagnostics->at(0).signal, 6);
  EXPECT_EQ(payload.crashDiagnostics->at(0).metadata.pid, 13);
  EXPECT_EQ(payload.crashDiagnostics->at(0).metadata.platformArchitecture, "x86_64");
  EXPECT_DOUBLE_EQ(payload.hangDiagnostics->at(0).hangDurationSeconds, 3.25);
  // The payload runs from the earlier record to the later one, two seconds apart.
  EXPECT_DOUBLE_EQ(payload.timeStampBegin.unixSeconds(), 1700000000.0);
  EXPECT_DOUBLE_EQ(payload.timeStampEnd.unixSeconds(), 1700000002.0);

  int dropped = 0;
  // rfind from position 0 is true just for messages that start with the prefix, and each match
  // adds 1.
  for (const auto& message : sink->messages()) dropped += message.rfind("diagnostic record dropped: ", 0) == 0;
  EXPECT_EQ(dropped, 2);
  EXPECT_TRUE(filesIn(folder.path()).empty());

  // Nothing left: a second launch delivers nothing.
  source.deliverPending();
  EXPECT_EQ(deliveries, 1);
}

// A main loop of the test's own: work posted from the watchdog runs on this thread.
class TestLoop {
 public:
  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    ready_.notify_one();
  }
  void runFor(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    std::unique_lock lock(mutex_);
    while (std::chrono::steady_clock::now() < until) {
      ready_.wait_until(lock, until, [&] { return !queue_.empty(); });
      while (!queue_.empty()) {
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        // Work runs without the lock, so the watchdog can post meanwhile and the work itself may
        // call post.
        lock.unlock();
        fn();
        lock.lock();
      }
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

// Kept out of line so that the stall has a stack frame of its own. The sleep lasts at least the
// whole span even though SIGUSR2 interrupts it.
[[gnu::noinline]] void blockTheLoop(std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }

TEST(HangWatchdog, AMainLoopBlockedForThreeSecondsGivesOneHangRecord) {
  testing::TemporaryDirectory folder;
  TestLoop loop;
  // Declared after the loop and so destroyed before it: the watchdog's thread has ended by the
  // time the queue goes away.
  HangWatchdog watchdog(folder.path(), [&](std::function<void()> fn) { loop.post(std::move(fn)); },
                        SystemClock::shared());
  watchdog.start("build-9");
  // A responsive second first: pings answered in time must not produce a record.
  loop.runFor(std::chrono::milliseconds(1000));
  // Two sleeps of 250 ms separate answered pings, so the next one goes out at most about half a
  // second into the block. It then waits some 2.5 s or more, which is past the 2 s threshold.
  blockTheLoop(std::chrono::milliseconds(3000));
  // The record is written once the waiting ping is answered, so the loop has to run again. The
  // watchdog looks every 250 ms, and 1500 ms leave it ample time.
  loop.runFor(std::chrono::milliseconds(1500));
  // stop joins the thread, so the counter and the folder no longer change below.
  watchdog.stop();

  EXPECT_EQ(watchdog.recordsWritten(), 1);
  const auto files = filesIn(folder.path());
  // A single entry also shows that the partial file was renamed and not left beside the record.
  ASSERT_EQ(files.size(), 1u);
  auto record = parseDiagnosticRecord(readFile(files[0]));
  ASSERT_TRUE(record) << record.error().description;
  EXPECT_EQ(record->kind, DiagnosticRecord::Kind::hang);
  EXPECT_EQ(record->pid, getpid());
  // Measured from the last answered ping; on a loaded machine the watchdog may see the stall
  // late, but never below the threshold that makes a record.
  EXPECT_GE(record->durationMillis, 2000);
  EXPECT_LE(record->durationMillis, 3600);
  EXPECT_FALSE(record->frames.empty()) << "the stack of the stalled main thread";
  EXPECT_EQ(record->build, "build-9");
}

}  // namespace
}  // namespace platform::diag
