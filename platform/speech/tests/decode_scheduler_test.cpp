#include "platform/speech/decode_scheduler.h"


#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace platform::speech {
namespace {

using Kind = DecodeScheduler::Kind;

// A gate the first decode waits at, so that everything after it queues up behind.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Records the order decodes start in and waits until a given number has ended.
class Log {
 public:
  void ran(const std::string& name) {
    std::lock_guard lock(mutex_);
    order_.push_back(name);
    changed_.notify_all();
  }
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return order_.size() >= count; });
    return order_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> order_;
};

struct Queued {
  std::string name;
  Kind kind;
  std::uint64_t track;
  std::uint64_t utterance;
};

// Each kind on one slot, the first of that kind held while the rest queue: they start by the
// utterance's age, then in submission order, whatever order they were asked for in.
TEST(DecodeScheduler, EachKindStartsTheOlderUtteranceFirst) {
  struct Case {
    const char* name;
    Kind kind;
    std::vector<Queued> queued;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"the older utterance's final first, across tracks",
       Kind::final,
       {{"mic-late", Kind::final, 1, 9}, {"speaker-early", Kind::final, 2, 3}, {"mic-early", Kind::final, 1, 4}},
       {"speaker-early", "mic-early", "mic-late"}},
      {"volatile results by age",
       Kind::volatileResult,
       {{"newer", Kind::volatileResult, 1, 8}, {"older", Kind::volatileResult, 2, 2}},
       {"older", "newer"}},
      {"ties in submission order",
       Kind::final,
       {{"first", Kind::final, 1, 3}, {"second", Kind::final, 2, 3}},
       {"first", "second"}},
  };
  for (const auto& c : cases) {
    Gate gate;
    Log log;
    DecodeScheduler scheduler(1, 1);
    scheduler.submit({c.kind, 99, 0, [&](int) { gate.wait(); }});
    for (const auto& q : c.queued) {
      scheduler.submit({q.kind, q.track, q.utterance, [&log, name = q.name](int) { log.ran(name); }});
    }
    gate.open();
    EXPECT_EQ(log.waitFor(c.queued.size()), c.expected) << c.name;
  }
}

// A final starts while its own track's volatile decode still runs, and a volatile decode
// runs on a slot of its own whether or not a final waits.
TEST(DecodeScheduler, FinalsNeverWaitForVolatileDecodes) {
  {
    Gate gate;
    Log log;
    DecodeScheduler scheduler(2, 1);
    scheduler.submit({Kind::volatileResult, 1, 1, [&](int) {
                        log.ran("volatile");
                        gate.wait();
                      }});
    log.waitFor(1);
    scheduler.submit({Kind::volatileResult, 1, 2, [&](int) { log.ran("next volatile"); }});
    scheduler.submit({Kind::final, 1, 1, [&](int) { log.ran("final"); }});
    EXPECT_EQ(log.waitFor(2), (std::vector<std::string>{"volatile", "final"}));
    gate.open();
    EXPECT_EQ(log.waitFor(3), (std::vector<std::string>{"volatile", "final", "next volatile"}));
  }
  {
    Gate gate;
    Log log;
    DecodeScheduler scheduler(2, 1);
    scheduler.submit({Kind::final, 1, 1, [&](int) {
                        log.ran("final");
                        gate.wait();
                      }});
    log.waitFor(1);
    // Behind the final of its track it waits; another track's volatile decode does not.
    scheduler.submit({Kind::final, 1, 2, [&](int) { log.ran("waiting final"); }});
    scheduler.submit({Kind::volatileResult, 2, 3, [&](int) { log.ran("volatile"); }});
    EXPECT_EQ(log.waitFor(2), (std::vector<std::string>{"final", "volatile"}));
    gate.open();
    EXPECT_EQ(log.waitFor(3), (std::vector<std::string>{"final", "volatile", "waiting final"}));
  }
}

// A track runs one final at a time, so its finals keep their order even with a slot free;
// another track's final takes that slot meanwhile.
TEST(DecodeScheduler, ATrackRunsOneFinalAtATime) {
  Gate gate;
  Log log;
  DecodeScheduler scheduler(2, 2);
  scheduler.submit({Kind::final, 1, 1, [&](int) {
                      log.ran("mic-1");
                      gate.wait();
                    }});
  log.waitFor(1);
  scheduler.submit({Kind::final, 1, 2, [&](int) { log.ran("mic-2"); }});
  scheduler.submit({Kind::final, 2, 3, [&](int) { log.ran("speaker"); }});
  EXPECT_EQ(log.waitFor(2), (std::vector<std::string>{"mic-1", "speaker"}));
  gate.open();
  EXPECT_EQ(log.waitFor(3), (std::vector<std::string>{"mic-1", "speaker", "mic-2"}));
}

// The decodes in flight times their threads never exceed the cores, and a queued decode can
// be taken back until it starts.
TEST(DecodeScheduler, DecodesInFlightShareTheCoresAndWaitingOnesCanBeWithdrawn) {
  struct Case {
    int cores;
    int slots;
    int expectedSlots;
    int expectedThreads;
  };
  const Case cases[] = {{1, 2, 1, 1}, {2, 2, 2, 1}, {3, 2, 2, 1}, {8, 2, 2, 4}, {6, 1, 1, 6}, {0, 2, 1, 1}};
  for (const auto& c : cases) {
    Log log;
    DecodeScheduler scheduler(c.cores, c.slots);
    EXPECT_EQ(scheduler.slots(), c.expectedSlots) << c.cores << " cores";
    EXPECT_EQ(scheduler.threadsPerDecode(), c.expectedThreads) << c.cores << " cores";
    EXPECT_LE(scheduler.slots() * scheduler.threadsPerDecode(), std::max(1, c.cores));
    scheduler.submit({Kind::final, 1, 1, [&](int threads) { log.ran(std::to_string(threads)); }});
    EXPECT_EQ(log.waitFor(1), (std::vector<std::string>{std::to_string(c.expectedThreads)}));
  }
  EXPECT_EQ(DecodeScheduler::slotsFor(1), 1);
  EXPECT_EQ(DecodeScheduler::slotsFor(8), 2);

  Gate gate;
  Log log;
  DecodeScheduler scheduler(1, 1);
  const auto running = scheduler.submit({Kind::final, 1, 1, [&](int) {
                                           log.ran("running");
                                           gate.wait();
                                         }});
  log.waitFor(1);
  const auto waiting = scheduler.submit({Kind::final, 1, 2, [&](int) { log.ran("withdrawn"); }});
  scheduler.submit({Kind::final, 1, 3, [&](int) { log.ran("kept"); }});
  EXPECT_FALSE(scheduler.withdraw(running));
  EXPECT_TRUE(scheduler.withdraw(waiting));
  EXPECT_FALSE(scheduler.withdraw(waiting));
  gate.open();
  EXPECT_EQ(log.waitFor(2), (std::vector<std::string>{"running", "kept"}));
}

}  // namespace
}  // namespace platform::speech
