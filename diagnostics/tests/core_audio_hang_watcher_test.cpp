/*
 * Drives the hang watcher against a scripted log store and a manual clock, and checks which lines
 * it logs and which handlers it posts. The fixture cases call poll directly with one PollState, so
 * what the watcher remembers carries over from poll to poll. One case tests the duplicate check
 * shouldReport by itself, and the last one runs the real loop from start to stop. Handlers land in
 * Posted and run only at runAll, so posting and running are checked apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "diagnostics/core/core_audio_hang_watcher.h"
#include "platform/clock/manual_clock.h"
#include "platform/log/log_sinks.h"
#include "platform/log/testing/fake_log_store.h"

namespace ostrel {
namespace {

using platform::log::LogStoreEntry;

// The process defaults to the daemon whose entries count, so a case names another process only for
// an entry the watcher must pass over.
LogStoreEntry entry(platform::Date date, int level, std::string message, std::string process = "coreaudiod") {
  LogStoreEntry e;
  e.date = date;
  e.level = level;
  e.message = std::move(message);
  e.process = std::move(process);
  return e;
}

int count(const std::vector<std::string>& messages, const std::string& prefix) {
  int n = 0;
  // rfind from position 0 can match only at the start of the string, so a prefix found further in
  // does not count; the comparison adds 0 or 1.
  for (const auto& m : messages) n += m.rfind(prefix, 0) == 0;
  return n;
}

// Handlers are posted, not run; the test counts what was posted.
struct Posted {
  std::mutex mutex;
  std::vector<std::function<void()>> work;
  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    work.push_back(std::move(fn));
  }
  int runAll() {
    std::vector<std::function<void()>> taken;
    {
      std::lock_guard lock(mutex);
      // The work is taken out under the lock but run without it, so a handler that posts again
      // does not deadlock on the mutex; what it posts waits for the next runAll.
      taken.swap(work);
    }
    for (auto& fn : taken) fn();
    return int(taken.size());
  }
};

class HangWatcherPolls : public ::testing::Test {
 protected:
  void SetUp() override { scoped_ = std::make_unique<platform::log::ScopedSink>(sink_); }
  // Runs `polls` polls 3 s apart, as the loop would.
  void pollTimes(int polls) {
    // The poll comes before the step, so poll n runs 3(n - 1) seconds after the start: poll 1 at 0
    // s, poll 25 at 72 s.
    for (int i = 0; i < polls; ++i) {
      watcher_.poll(state_, [this] { ++handled_; });
      clock_.advanceSeconds(3);
    }
  }

  std::shared_ptr<platform::log::CaptureSink> sink_ = std::make_shared<platform::log::CaptureSink>();
  std::unique_ptr<platform::log::ScopedSink> scoped_;
  platform::ManualClock clock_;
  std::shared_ptr<platform::log::FakeLogStore> store_ = std::make_shared<platform::log::FakeLogStore>();
  Posted posted_;
  // Declared after the store, the clock and the posted work it uses, so it is destroyed before
  // them.
  CoreAudioHangWatcher watcher_{store_, clock_, [this](std::function<void()> fn) { posted_.post(std::move(fn)); }};
  CoreAudioHangWatcher::PollState state_;
  int handled_ = 0;
};

TEST_F(HangWatcherPolls, AFaultEntryIsReportedOnceWhileItStaysInTheWindow) {
  const platform::Date t = clock_.date().addingSeconds(1);
  store_->setEntries({
      entry(t, 5, "HALS_IOContext::StartIOThread: timed out waiting"),
      entry(t.addingSeconds(0.5), 2, "StartIOThread info only"),        // info: never
      entry(t.addingSeconds(0.6), 3, "StartIOThread notice"),           // notice: never
      entry(t.addingSeconds(0.7), 4, "startiothread lower case"),       // other letter case: never
      entry(t.addingSeconds(0.8), 5, "StartIOThread elsewhere", "mediaserverd"),
  });
  pollTimes(25);  // the first entry stays in the 60 s window for about 20 polls
  EXPECT_EQ(posted_.runAll(), 1);
  EXPECT_EQ(handled_, 1);
  EXPECT_EQ(count(sink_->messages(), "coreaudiod StartIOThread timeout detected in unified log"), 1);
  // The liveness line of poll 1 counts every message of the daemon, matching or not.
  EXPECT_TRUE(sink_->contains("hang watcher alive: poll #1, coreaudiod entries visible in window=4"));
}

TEST_F(HangWatcherPolls, EntriesWithDifferentTimesAreReportedEachButSameTimeAndTextOnce) {
  const platform::Date t = clock_.date();
  store_->setEntries({entry(t, 4, "StartIOThread timeout"), entry(t.addingSeconds(2), 4, "StartIOThread timeout"),
                      entry(t, 4, "StartIOThread timeout")});
  // Three entries make two keys, t and t + 2 s. Polling three times also shows that neither key is
  // reported again by a later poll.
  pollTimes(3);
  EXPECT_EQ(posted_.runAll(), 2);
}

TEST_F(HangWatcherPolls, LivenessIsLoggedAtPollOneAndEveryHundredthButNotWhenItsReadFails) {
  pollTimes(99);
  store_->failRead("store busy");
  pollTimes(1);  // poll 100 fails
  // Clears the scripted failure, so polls 101 to 200 read normally. The line missed at poll 100 is
  // not made up for at poll 101.
  store_->failRead(std::nullopt);
  pollTimes(100);  // poll 200 succeeds
  const auto messages = sink_->messages();
  EXPECT_EQ(count(messages, "hang watcher alive: poll #"), 2);
  EXPECT_TRUE(sink_->contains("hang watcher alive: poll #1, coreaudiod entries visible in window=0"));
  EXPECT_TRUE(sink_->contains("hang watcher alive: poll #200, coreaudiod entries visible in window=0"));
  EXPECT_TRUE(sink_->contains("OSLogStore read failed: store busy"));
}

TEST_F(HangWatcherPolls, AStoreThatNeverOpensWritesOneErrorLinePerPollAndNothingElse) {
  store_->setEntries({entry(clock_.date(), 5, "StartIOThread")});
  store_->failOpen("Operation not permitted");
  pollTimes(3);
  // Comparing the whole list also rules out a liveness line at poll 1, and the rising number shows
  // that a poll counts even when the store does not open.
  EXPECT_EQ(sink_->messages(),
            (std::vector<std::string>{"OSLogStore(.system) create failed (poll #1): Operation not permitted",
                                      "OSLogStore(.system) create failed (poll #2): Operation not permitted",
                                      "OSLogStore(.system) create failed (poll #3): Operation not permitted"}));
  EXPECT_EQ(posted_.runAll(), 0);
}

TEST(CoreAudioHangWatcher, TheKeyIsTheTimeAndTheFirstFortyCharactersAndEntriesAreForgottenAfterNinetySeconds) {
  std::map<std::string, platform::Date> seen;
  const platform::Date now = platform::Date::fromUnixSeconds(1750000000);
  const platform::Date t = now.addingSeconds(-10);
  const std::string forty(40, 'a');
  EXPECT_TRUE(CoreAudioHangWatcher::shouldReport(t, forty + "1", now, seen));
  EXPECT_FALSE(CoreAudioHangWatcher::shouldReport(t, forty + "2", now, seen)) << "same first 40 characters";
  // Forty characters, not forty bytes.
  EXPECT_TRUE(CoreAudioHangWatcher::shouldReport(t, std::string(39, 'a') + "éz", now, seen));
  EXPECT_FALSE(CoreAudioHangWatcher::shouldReport(t, std::string(39, 'a') + "éy", now, seen));
  // Ninety seconds later the entry is forgotten and counts as new again.
  EXPECT_TRUE(CoreAudioHangWatcher::shouldReport(t, forty, now.addingSeconds(81), seen));
  // The entry is dated 10 s before `now`, so 81 s later it is 91 s old. Both older keys are
  // dropped and the new one is the only one left.
  EXPECT_EQ(seen.size(), 1u);
}

TEST(CoreAudioHangWatcher, TheLoopPollsEveryThreeSecondsAndStopEndsIt) {
  auto sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped(sink);
  platform::ManualClock clock;
  auto store = std::make_shared<platform::log::FakeLogStore>();
  store->setEntries({entry(clock.date(), 5, "StartIOThread")});
  Posted posted;
  int handled = 0;
  {
    CoreAudioHangWatcher watcher(store, clock, [&](std::function<void()> fn) { posted.post(std::move(fn)); });
    watcher.start([&] { ++handled; });
    const auto waitForReads = [&](int n) {
      // Waits in real time, up to about 2 s, because the loop polls on a thread of its own.
      // Returning the current count lets the caller notice a read too many as well.
      for (int i = 0; i < 2000 && store->reads() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return store->reads();
    };
    EXPECT_EQ(waitForReads(1), 1);
    for (int poll = 2; poll <= 4; ++poll) {
      clock.advanceSeconds(3);
      EXPECT_EQ(waitForReads(poll), poll);
    }
    watcher.stop();
    EXPECT_FALSE(watcher.isRunning());
    // Enough manual time for ten more polls; the real sleep after it gives a loop that is still
    // running the chance to read.
    clock.advanceSeconds(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(store->reads(), 4) << "no poll after stop";
  }
  // The watcher is already destroyed here, so posted work must not depend on it. Four polls saw
  // the same entry, yet one handler was posted.
  EXPECT_EQ(posted.runAll(), 1);
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(sink->contains("hang watcher started"));
}

}  // namespace
}  // namespace ostrel
