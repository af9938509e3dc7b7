/*
 * Runs the observable helpers, the coroutine tasks and the real clock inside a live Qt event loop.
 * Coroutines that return a value are driven by QCoro::waitFor, while detached ones go through
 * spawn and report by writing to locals of the test. Those locals are captured by reference, so a
 * test has to see its tasks end before it returns. Sleeps mostly run on a ManualClock, where time
 * moves only when the test advances it; the last test waits on real timers.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/clock/manual_clock.h"
#include "platform/concurrency/strand.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/observable.h"
#include "platform/qt/qt_clock.h"
#include "platform/qt/task_handle.h"
#include "platform/testing/qt/run_until_idle.h"

namespace platform {
namespace {

// Holds one property of each kind under test: a double compared by value, a vector changed in
// place, and an optional handle compared by identity. Q_OBJECT in a .cpp file is why the .moc is
// included at the end.
class Meter : public QObject {
  Q_OBJECT
 public:
  void setLevel(double level) { assignIfChanged(this, level_, level, &Meter::levelChanged); }
  void addSample(int sample) { mutate(this, samples_, [&](auto& s) { s.push_back(sample); }, &Meter::samplesChanged); }
  void setTask(std::optional<TaskHandle> task) { assignIfChanged(this, task_, std::move(task), &Meter::taskChanged); }
 Q_SIGNALS:
  void levelChanged();
  void samplesChanged();
  void taskChanged();

 private:
  double level_ = 0;
  std::vector<int> samples_;
  std::optional<TaskHandle> task_;
};

TEST(Observable, NotifiesOnlyOnRealChangesButAlwaysOnMutation) {
  Meter meter;
  int levelNotes = 0, sampleNotes = 0;
  QObject::connect(&meter, &Meter::levelChanged, [&] { ++levelNotes; });
  QObject::connect(&meter, &Meter::samplesChanged, [&] { ++sampleNotes; });
  // The level starts at 0, so this call is silent. Then 0.5 notifies, its repeat does not, and
  // 0.25 does, which makes two notes.
  meter.setLevel(0);
  meter.setLevel(0.5);
  meter.setLevel(0.5);
  meter.setLevel(0.25);
  // Equal samples still count twice, because mutate changes the vector in place and has no new
  // value to compare with the old one.
  meter.addSample(1);
  meter.addSample(1);
  EXPECT_EQ(levelNotes, 2);
  EXPECT_EQ(sampleNotes, 2);
}

// Handles compare by identity: a fresh handle is another task even though nothing tells them apart.
TEST(Observable, ATaskNotifiesOnlyWhenItIsAnotherTask) {
  Meter meter;
  int notes = 0;
  QObject::connect(&meter, &Meter::taskChanged, [&] { ++notes; });
  const TaskHandle task;
  meter.setTask(std::nullopt);
  meter.setTask(std::nullopt);
  EXPECT_EQ(notes, 0);
  meter.setTask(task);
  // A default handle allocates its own State, so it differs from `task` although both are idle.
  // From empty to `task` to this one is two notes.
  meter.setTask(TaskHandle());
  EXPECT_EQ(notes, 2);
  // Going back to `task` is the third change; the repeat shares the same State pointer and stays
  // silent.
  meter.setTask(task);
  meter.setTask(task);
  EXPECT_EQ(notes, 3);
}

QCoro::Task<int> computeOffMain(bool* resumedOnMain, bool* ranOffMain) {
  // Read before the first suspension, while the coroutine still runs on its caller's thread.
  QThread* mainThread = QThread::currentThread();
  // Capturing by reference works because the coroutine frame, with its locals and parameters,
  // stays alive while it is suspended here.
  int value = co_await runOn(ThreadPool::shared(), [&] {
    *ranOffMain = QThread::currentThread() != mainThread;
    return 21 * 2;
  });
  *resumedOnMain = QThread::currentThread() == mainThread;
  co_return value;
}

TEST(RunOn, RunsOnTheExecutorAndResumesOnTheMainThread) {
  bool resumedOnMain = false, ranOffMain = false;
  // waitFor turns an event loop until the task ends, so the resumption can reach this thread while
  // the test waits. It also keeps both flags alive for the pointers passed in.
  int value = QCoro::waitFor(computeOffMain(&resumedOnMain, &ranOffMain));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(ranOffMain);
  EXPECT_TRUE(resumedOnMain);
}

QCoro::Task<std::string> failingJob(Strand& strand) {
  try {
    // The return type is spelled out because a body that only throws would be deduced as void, and
    // this covers a job that should have produced a value.
    co_await runOn(strand, []() -> int { throw std::runtime_error("decoder failed"); });
  } catch (const std::runtime_error& error) {
    // The text is copied into the returned string while the exception still exists.
    co_return error.what();
  }
  co_return "no error";
}

QCoro::Task<bool> cancelledJob(CancellationToken token) {
  try {
    co_await runOn(ThreadPool::shared(), [] {}, token);
  } catch (const CancellationError&) {
    co_return true;
  }
  co_return false;
}

TEST(RunOn, RethrowsTheJobsExceptionAndHonoursCancellation) {
  Strand strand("com.ostrel.recorder.test");
  EXPECT_EQ(QCoro::waitFor(failingJob(strand)), "decoder failed");
  CancellationSource source;
  // Cancelled before the job is handed over, so this covers a token that is already cancelled at
  // the start.
  source.cancel();
  EXPECT_TRUE(QCoro::waitFor(cancelledJob(source.token())));
}

TEST(Sleep, AFiveMinuteWaitRunsInstantlyOnTheManualClock) {
  ManualClock clock;
  testing::pumpPostedEvents(clock);
  std::optional<bool> result;
  double wokeAt = 0;
  auto started = std::chrono::steady_clock::now();
  // spawn moves this lambda into the frame of its wrapper coroutine. The captures therefore last
  // as long as the body runs, which a temporary closure would not give them.
  auto handle = spawn(nullptr, [&](CancellationToken token) -> QCoro::Task<void> {
    result = co_await sleep(clock, ClockKind::uptime, seconds(300), token);
    wokeAt = clock.uptimeSeconds();
  });
  // One second short of the 300, so the task must still be asleep.
  clock.advanceSeconds(299);
  EXPECT_FALSE(result.has_value());
  clock.advanceSeconds(1);
  EXPECT_EQ(result, true);
  // The manual uptime begins at 1000 s, and 1000 + 300 is 1300.
  EXPECT_DOUBLE_EQ(wokeAt, 1300.0);
  EXPECT_TRUE(handle.isDone());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(Sleep, CancellationEndsTheSleepEarlyWithFalse) {
  ManualClock clock;
  testing::pumpPostedEvents(clock);
  std::optional<bool> result;
  auto handle = spawn(nullptr, [&](CancellationToken token) -> QCoro::Task<void> {
    result = co_await sleep(clock, ClockKind::continuous, seconds(600), token);
  });
  handle.cancel();
  ASSERT_TRUE(testing::runUntilIdle());
  EXPECT_EQ(result, false);
  // A sleep ended by cancellation must take its timer off the clock too, not leave it to fire into
  // a finished task.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Spawn, ChainsAwaitThePreviousTailAndContextsCancel) {
  ManualClock clock;
  testing::pumpPostedEvents(clock);
  std::vector<std::string> order;
  auto first = spawn(nullptr, [&](CancellationToken token) -> QCoro::Task<void> {
    co_await sleep(clock, ClockKind::uptime, seconds(10), token);
    order.push_back("first");
  });
  // `first` is captured by value; the copy shares the state and completion of the original handle.
  auto second = spawn(nullptr, [&, first](CancellationToken) -> QCoro::Task<void> {
    co_await first.done();
    order.push_back("second");
  });
  EXPECT_TRUE(order.empty());
  clock.advanceSeconds(10);
  ASSERT_TRUE(testing::runUntilIdle());
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));

  // Allocated by hand so that the test picks the moment of destruction, which emits destroyed and
  // so cancels the task.
  auto* context = new QObject;
  std::optional<bool> slept;
  auto owned = spawn(context, [&](CancellationToken token) -> QCoro::Task<void> {
    slept = co_await sleep(clock, ClockKind::uptime, seconds(60), token);
  });
  delete context;
  ASSERT_TRUE(testing::runUntilIdle());
  EXPECT_TRUE(owned.isCancelled());
  EXPECT_EQ(slept, false);
}

// A context that outlives many tasks holds nothing of those that ended: a long-lived object
// spawning one task per request would otherwise keep one connection of each until it goes.
TEST(Spawn, ATaskThatEndsLeavesNothingOnItsContext) {
  // QObject::receivers is protected, so counting connections takes a subclass.
  struct Context : QObject {
    int listeners() const { return receivers(SIGNAL(destroyed(QObject*))); }
  };
  ManualClock clock;
  Context context;
  const int before = context.listeners();
  for (int i = 0; i < 50; ++i) {
    // Ends without suspending, so its connection to the context is already gone when spawn
    // returns.
    spawn(&context, [](CancellationToken) -> QCoro::Task<void> { co_return; });
  }
  auto waiting = spawn(&context, [&](CancellationToken token) -> QCoro::Task<void> {
    co_await sleep(clock, ClockKind::uptime, seconds(1), token);
  });
  // Only the sleeping task still holds a connection. If ended tasks kept theirs, the count would
  // be before + 51.
  EXPECT_EQ(context.listeners(), before + 1);
  clock.advanceSeconds(1);
  ASSERT_TRUE(testing::runUntilIdle());
  EXPECT_TRUE(waiting.isDone());
  EXPECT_EQ(context.listeners(), before);
}

// The end of the program's work: every running task is cancelled, and the event loop turns
// until each has returned, also one whose work on a pool sees its token only later and one
// that a task started as it ended; one that ignores its token is waited for up to the limit.
TEST(Spawn, TheEndOfTheWorkCancelsEveryTaskAndWaitsForItsWorkOffTheMainThread) {
  ManualClock clock;
  testing::pumpPostedEvents(clock);
  // The task registry is shared by the whole process, so the count is taken relative to what was
  // there.
  const std::size_t before = runningTaskCount();
  std::vector<std::string> ended;
  auto sleeping = spawn(nullptr, [&](CancellationToken token) -> QCoro::Task<void> {
    // The clock is never advanced here, so only cancellation can end this sleep. It then returns
    // false instead of throwing, and the lines after it still run.
    co_await sleep(clock, ClockKind::uptime, seconds(3600), token);
    ended.push_back("sleeping");
    // Registered while endTasks is already looping. It is cancelled only because endTasks collects
    // the list of cancellations afresh on each turn.
    spawn(nullptr, [&](CancellationToken next) -> QCoro::Task<void> {
      co_await sleep(clock, ClockKind::uptime, seconds(3600), next);
      ended.push_back("started at the end");
    });
  });
  auto working = spawn(nullptr, [&](CancellationToken token) -> QCoro::Task<void> {
    // The token goes to the job and not to runOn, so the await ends normally once the job returns.
    // The extra 50 ms keep the job busy after it has seen the cancellation, so endTasks has to
    // wait for it.
    auto job = runOn(ThreadPool::shared(), [token] {
      while (!token.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    co_await job;
    ended.push_back("working");
  });
  EXPECT_EQ(runningTaskCount(), before + 2);
  EXPECT_EQ(endTasks(std::chrono::seconds(10)), 0u);
  // The order in which the tasks end is not fixed, so the names are sorted before comparing.
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"sleeping", "started at the end", "working"}));
  EXPECT_TRUE(sleeping.isDone() && working.isDone());

  // Atomic because the pool thread polls it while the main thread sets it.
  std::atomic<bool> release{false};
  auto stubborn = spawn(nullptr, [&](CancellationToken) -> QCoro::Task<void> {
    auto job = runOn(ThreadPool::shared(), [&release] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    co_await job;
  });
  const auto started = std::chrono::steady_clock::now();
  // The job never looks at a token, so the limit runs out and the one task left is counted.
  EXPECT_EQ(endTasks(std::chrono::milliseconds(200)), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  release = true;
  // Lets the job finish before `release` goes out of scope, as the job holds a reference to it.
  EXPECT_EQ(endTasks(std::chrono::seconds(10)), 0u);
  EXPECT_TRUE(stubborn.isDone());
}

TEST(QtClock, FiresUptimeAndContinuousTimersOnTheMainThread) {
  QtClock clock;
  QThread* mainThread = QThread::currentThread();
  int fired = 0;
  bool onMain = true;
  auto note = [&] {
    ++fired;
    // Once false it stays false, so a single callback on a wrong thread fails the test.
    onMain = onMain && QThread::currentThread() == mainThread;
  };
  clock.scheduleAfter(ClockKind::uptime, std::chrono::milliseconds(5), note);
  clock.scheduleAfter(ClockKind::continuous, std::chrono::milliseconds(5), note);
  // Due before the other two and worth 100, so a cancel that did not work would push the count far
  // past 2.
  auto cancelled = clock.scheduleAfter(ClockKind::uptime, std::chrono::milliseconds(1), [&] { fired += 100; });
  clock.cancel(cancelled);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Timers fire only while the event loop turns. The five-second deadline makes a lost timer fail
  // the test instead of hanging it.
  while (fired < 2 && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  EXPECT_EQ(fired, 2);
  EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace platform

#include "qt_runtime_test.moc"
