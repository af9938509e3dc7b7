/*
 * Exercises the strand, thread pool, channel, cancellation, generation, completion, thread budget
 * and thread naming with real threads. Tests join a thread, sync a strand or wait on a future
 * before they read what another thread wrote. Where blocking itself is under test, a short timeout
 * stands for "still waiting".
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/concurrency/channel.h"
#include "platform/concurrency/completion.h"
#include "platform/concurrency/generation.h"
#include "platform/concurrency/strand.h"
#include "platform/concurrency/thread_budget.h"
#include "platform/concurrency/thread_name.h"
#include "platform/concurrency/thread_pool.h"

namespace platform {
namespace {

// Four pool threads make overlap possible if the strand failed to serialise. The vector has no
// lock of its own and relies on the strand for that; sync() then waits behind all 200 jobs.
TEST(Strand, RunsJobsOneAtATimeInOrder) {
  ThreadPool pool("test.pool", 4);
  Strand strand("com.ostrel.recorder.test", pool);
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    strand.post([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  strand.sync();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

// The owner's last reference is held by one of its strand's jobs, so the owner, and the strand
// with it, is destroyed on the thread that runs the strand's jobs.
TEST(Strand, OwnerDroppedByItsOwnJobIsDestroyedWithoutWaitingForItself) {
  struct Owner {
    struct Signal {
      std::promise<void>* destroyed;
      ~Signal() { destroyed->set_value(); }
    };
    Owner(std::promise<void>* destroyed, ThreadPool& pool) : signal{destroyed}, strand("test.owner", pool) {}
    Signal signal;  // destroyed after the strand
    Strand strand;
  };
  auto pool = std::make_unique<ThreadPool>("test.pool", 1);
  std::promise<void> destroyed, released;
  auto destruction = destroyed.get_future();
  {
    auto owner = std::make_shared<Owner>(&destroyed, *pool);
    // The job holds a reference to its owner and blocks until released, so the local pointer below
    // is certain to go first and the job's copy is the last one.
    owner->strand.post([owner, wait = released.get_future().share()] { wait.wait(); });
  }
  released.set_value();
  // The signal member is destroyed after the strand, so this future becomes ready only once the
  // strand's destructor has returned.
  const bool finished = destruction.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A strand waiting for itself holds the pool's only thread for good: leave that pool behind.
  if (!finished) (void)pool.release();
  EXPECT_TRUE(finished);
}

// waitIdle needs an empty queue and no running job, so a job already taken from the queue still
// counts.
TEST(ThreadPool, WaitIdleSeesEveryJob) {
  ThreadPool pool("test.pool", 3);
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) pool.post([&] { done.fetch_add(1); });
  pool.waitIdle();
  EXPECT_EQ(done.load(), 50);
  EXPECT_TRUE(pool.isIdle());
}

TEST(Channel, NewestPolicyDropsTheOldestAndCounts) {
  Channel<int> channel(BufferPolicy::newest(3));
  // With room for three, pushing 4 drops 1 and pushing 5 drops 2, which leaves 3, 4 and 5. The
  // push after finish is refused and changes nothing.
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(channel.push(i));
  EXPECT_EQ(channel.droppedCount(), 2u);
  channel.finish();
  EXPECT_FALSE(channel.push(6));
  std::vector<int> got;
  while (auto value = channel.pop()) got.push_back(*value);
  EXPECT_EQ(got, (std::vector<int>{3, 4, 5}));
}

TEST(Channel, FinishWithErrorRethrowsAfterTheElements) {
  Channel<int> channel;
  channel.push(1);
  channel.finish(std::make_exception_ptr(std::runtime_error("producer failed")));
  EXPECT_EQ(channel.pop(), 1);
  // The first pop after the last element throws and clears the stored error, so the one after it
  // reports a plain end.
  EXPECT_THROW(channel.pop(), std::runtime_error);
  EXPECT_EQ(channel.pop(), std::nullopt);
}

TEST(Channel, PopEndsOnCancellationAndTerminationRunsOnce) {
  Channel<int> channel;
  int terminations = 0;
  channel.onTermination([&] { ++terminations; });
  CancellationSource source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.cancel();
  });
  EXPECT_EQ(channel.pop(source.token()), std::nullopt);
  canceller.join();
  channel.finish();
  // The second finish returns early, and the destructor later finds the handler already taken, so
  // the count stays at 1.
  channel.finish();
  EXPECT_EQ(terminations, 1);
}

TEST(Channel, PopWakesForAPushFromAnotherThread) {
  Channel<std::string> channel;
  std::thread producer([&] { channel.push("frame"); });
  // Passes whichever thread is first: pop checks the queue before it waits, so an element pushed
  // earlier is not missed.
  EXPECT_EQ(channel.pop(), "frame");
  producer.join();
}

TEST(Cancellation, CallbacksRunOnceAndErrorsAreRecognised) {
  CancellationSource source;
  int calls = 0;
  auto registration = source.token().onCancel([&] { ++calls; });
  source.cancel();
  source.cancel();
  EXPECT_EQ(calls, 1);
  // Cancellation was already requested, so the callback runs inside onCancel, before the
  // registration is returned.
  auto late = source.token().onCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_THROW(source.token().throwIfCancelled(), CancellationError);
  EXPECT_TRUE(isCancellationError(std::make_exception_ptr(CancellationError())));
  EXPECT_FALSE(isCancellationError(std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_FALSE(isCancellationError(nullptr));
}

TEST(Generation, OnlyTheLatestIsCurrent) {
  Generation generation;
  auto first = generation.next();
  auto second = generation.next();
  EXPECT_FALSE(generation.isCurrent(first));
  EXPECT_TRUE(generation.isCurrent(second));
  // The generations handed out were 1 and 2; invalidating moves the counter to 3, which nobody
  // holds.
  generation.invalidate();
  EXPECT_FALSE(generation.isCurrent(second));
}

TEST(Completion, SubscribersRunOnceEarlyOrLate) {
  Completion completion;
  int early = 0, late = 0;
  completion.onComplete([&] { ++early; });
  EXPECT_FALSE(completion.isComplete());
  std::thread completer([copy = completion] { copy.complete(); });
  completion.wait();
  // complete() wakes wait() before it runs the subscribers, so only the join guarantees that the
  // early callback has finished.
  completer.join();
  completion.complete();
  completion.onComplete([&] { ++late; });
  EXPECT_EQ(early, 1);
  EXPECT_EQ(late, 1);
}

// Each piece takes what is free up to what it wants; once nothing is, the next waits until a
// piece gives its threads back or its token is cancelled.
TEST(FixedThreadBudget, HandsOutOnlyItsCoresAndAWaitEndsWithAReleaseOrACancellation) {
  FixedThreadBudget budget(3);
  // An optional lets the test give these threads back early with reset(), as BudgetThreads can be
  // neither copied nor assigned.
  std::optional<BudgetThreads> two(std::in_place, &budget, 2);
  const BudgetThreads rest(&budget, 5);
  EXPECT_EQ(two->count(), 2);
  // Two of the three cores are taken, so a wish for 5 gets the remaining 1 and the budget is
  // empty.
  EXPECT_EQ(rest.count(), 1);
  CancellationSource cancelled;
  auto refused = std::async(std::launch::async, [&] { return BudgetThreads(&budget, 1, cancelled.token()).count(); });
  auto waiting = std::async(std::launch::async, [&] { return BudgetThreads(&budget, 4).count(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  cancelled.cancel();
  EXPECT_EQ(refused.get(), 0);
  two.reset();
  // The reset freed two threads, so a wish for 4 is met with 2 rather than waiting for more.
  EXPECT_EQ(waiting.get(), 2);
  EXPECT_EQ(BudgetThreads(nullptr, 4).count(), 4);
}

TEST(ThreadName, StripsPrefixesAndFitsFifteenBytes) {
  struct Case { const char* label; const char* name; };
  for (auto c : {Case{"com.ostrel.recorder.drain", "drain"}, Case{"com.ostrel.recorder.alac.writer", "alac.writer"},
                 Case{"com.ostrel.captionreceiver", "captionreceiver"},
                 Case{"com.ostrel.recorder.audio-device-change.control", "audio-device-ch"},
                 Case{"plain", "plain"}}) {
    EXPECT_EQ(shortThreadName(c.label), c.name);
  }
  // A thread of its own takes the name, so the test runner's thread keeps its name. The buffer
  // holds 15 bytes and the terminator.
  std::thread named([] {
    setThreadName("com.ostrel.recorder.mic.engine");
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "mic.engine");
  });
  named.join();
}

}  // namespace
}  // namespace platform
