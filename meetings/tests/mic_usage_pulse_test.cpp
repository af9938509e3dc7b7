/*
 * Checks microphone detection against a running PulseAudio server, with a capture stream of the
 * test's own and a child process that presents itself as Chrome. The snapshot must list the child
 * and leave out the test's own stream; once the child is ended, the tracker must report the
 * release. Real waiting is limited to processes and streams coming and going, while the tracker
 * runs on made-up times. The server has to offer a source named vmic.
 */
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "meetings/mic_usage_tracker.h"

extern char** environ;

namespace ostrel {
namespace {

// A recorder in a process of its own, ended by its pid.
class Recorder {
 public:
  // argv points into `args`, which is held by value and so outlives the spawn call; the list must
  // end with a null pointer.
  explicit Recorder(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawnp returns an error number instead of setting errno. On failure pid_ goes back to
    // -1, which end() skips: kill() with -1 or 0 would signal a whole group of processes.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Recorder() { end(); }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Reaps the child, so the process is gone when end() returns; the reset below makes the
    // destructor's call a no-op.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(MicUsagePulseTest, AChromeLikeRecorderIsSeenAsABrowserAndItsReleaseComesFifteenSecondsLater) {
  // Our own recording from the microphone never appears.
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
  int error = 0;
  pa_simple* own = pa_simple_new(nullptr, "ostrel-recorder", PA_STREAM_RECORD, "vmic", "mic", &spec, nullptr, nullptr, &error);
  ASSERT_NE(own, nullptr) << pa_strerror(error);
  // 1600 samples at 16 kHz are 0.1 s, or 3200 bytes. The blocking read proves that our stream is
  // really delivering before the snapshot is expected to omit it.
  std::vector<std::int16_t> samples(1600);
  ASSERT_EQ(pa_simple_read(own, samples.data(), samples.size() * 2, &error), 0);

  Recorder chrome({"parecord", "--device=vmic", "--raw", "--property=application.process.binary=chrome",
                   "--property=application.name=Google Chrome", "/dev/null"});
  ASSERT_GT(chrome.pid(), 0);
  MicUsageSnapshot snapshot;
  ASSERT_TRUE(waitFor([&] {
    snapshot = MicUsageSnapshot::currentInputBundleIDs();
    return !snapshot.activeBundleIDs.empty();
  }));
  EXPECT_EQ(snapshot.activeBundleIDs, std::set<std::string>{"com.google.Chrome"});

  const std::set<MicUserKind> kinds = {MicUserKind::meetingApp, MicUserKind::browser};
  MicUsageTracker tracker;
  double t = 0;
  // Each call stands for five seconds. Chrome is seen at 0, the empty readings are at 5, 10, 15
  // and 20, and the release at 20 is 15 after the first of them.
  auto observe = [&] {
    auto events = tracker.observe(MicUsageSnapshot::currentInputBundleIDs(), kinds, platform::Date::fromUnixSeconds(t));
    t += 5;
    return events;
  };
  EXPECT_EQ(observe(), (std::vector<MicUsageTracker::Event>{MicUsageTracker::Started{MicUserKind::browser, "com.google.Chrome"}}));

  chrome.end();
  ASSERT_TRUE(waitFor([] { return MicUsageSnapshot::currentInputBundleIDs().activeBundleIDs.empty(); }));
  const double firstEmpty = t;
  std::optional<double> releasedAt;
  for (int i = 0; i < 6 && !releasedAt; ++i) {
    const double at = t;
    if (!observe().empty()) releasedAt = at;
  }
  ASSERT_TRUE(releasedAt);
  EXPECT_EQ(*releasedAt - firstEmpty, 15);
  pa_simple_free(own);
}

}  // namespace
}  // namespace ostrel
