#include "platform/speech/decode_scheduler.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/clock/manual_clock.h"
#include "platform/core/memory.h"
#include "platform/log/logger.h"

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

// Records the order decodes start in and waits until a given number has started (at most
// 10 s, so that a decode that never starts fails the test rather than hanging it).
class Log {
 public:
  void ran(const std::string& name) {
    std::lock_guard lock(mutex_);
    order_.push_back(name);
    changed_.notify_all();
  }
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return order_.size() >= count; });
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
  double heardAt = 0;
};

// Each kind on one slot, the first of that kind held while the rest queue: they start by when
// their speech was heard, then the utterance's age, then in submission order, whatever order they
// were asked for in.
TEST(DecodeScheduler, EachKindStartsTheSpeechHeardFirst) {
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
      // A track that switched language decodes its prelude again in utterances opened after the
      // other track's, which were heard later.
      {"speech decoded again keeps its place before speech heard since",
       Kind::final,
       {{"speaker-heard-at-9s", Kind::final, 2, 5, 9.0},
        {"mic-replayed-heard-at-2s", Kind::final, 1, 7, 2.0},
        {"mic-replayed-heard-at-6s", Kind::final, 1, 8, 6.0}},
       {"mic-replayed-heard-at-2s", "mic-replayed-heard-at-6s", "speaker-heard-at-9s"}},
      {"a language's identification before any track's speech",
       Kind::final,
       {{"mic-heard-at-1s", Kind::final, 1, 2, 1.0}, {"identification", Kind::final, 2, 0}},
       {"identification", "mic-heard-at-1s"}},
  };
  for (const auto& c : cases) {
    Gate gate;
    Log log;
    DecodeScheduler scheduler(1, 1);
    scheduler.submit({c.kind, 99, 0, [&](int) { gate.wait(); }});
    for (const auto& q : c.queued) {
      scheduler.submit({q.kind, q.track, q.utterance, [&log, name = q.name](int) { log.ran(name); }, {}, q.heardAt});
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
    Gate first, gate;
    Log log;
    // Three cores: a final beside another decode takes two, a volatile decode one.
    DecodeScheduler scheduler(3, 1);
    scheduler.submit({Kind::volatileResult, 3, 1, [&](int) {
                        log.ran("first volatile");
                        first.wait();
                      }});
    log.waitFor(1);
    scheduler.submit({Kind::final, 1, 2, [&](int) {
                        log.ran("final");
                        gate.wait();
                      }});
    log.waitFor(2);
    first.open();
    // Behind the final in the one slot it waits; another track's volatile decode does not.
    scheduler.submit({Kind::final, 1, 3, [&](int) { log.ran("waiting final"); }});
    scheduler.submit({Kind::volatileResult, 2, 4, [&](int) { log.ran("volatile"); }});
    EXPECT_EQ(log.waitFor(3), (std::vector<std::string>{"first volatile", "final", "volatile"}));
    gate.open();
    EXPECT_EQ(log.waitFor(4), (std::vector<std::string>{"first volatile", "final", "volatile", "waiting final"}));
  }
}

// The threads a final takes: every core when it would have the machine to itself, its share
// beside anything in flight or another final waiting.
TEST(DecodeScheduler, AFinalAloneTakesEveryCore) {
  struct Case {
    const char* name;
    int cores;
    DecodeScheduler::Load load;
    int threads;
  };
  const Case cases[] = {
      {"2 cores, nothing in flight", 2, {}, 2},
      {"2 cores, beside a volatile decode", 2, {1, 0, false}, 1},
      {"2 cores, beside a final", 2, {1, 1, false}, 1},
      {"2 cores, with another final waiting", 2, {0, 0, true}, 1},
      {"2 cores, beside file work", 2, {1, 0, false, false, 1}, 1},
      {"2 cores, a volatile decode waiting", 2, {0, 0, false, true}, 2},
      {"1 core", 1, {}, 1},
      {"8 cores, nothing in flight", 8, {}, 8},
      {"8 cores, beside a final", 8, {2, 1, false}, 2},
  };
  for (const auto& c : cases) {
    const DecodeScheduler scheduler(c.cores, DecodeScheduler::slotsFor(c.cores));
    EXPECT_EQ(scheduler.finalThreads(c.load), c.threads) << c.name;
  }
}

// A language's identification, on whose answer its track's speech is decoded again, runs alone:
// another track's running volatile decode gives way to it, the final waiting beside it (which
// would fit beside that volatile decode) starts only once it has ended, and it takes every core.
TEST(DecodeScheduler, WorkThatItsTrackWaitsOnRunsAloneOnEveryCore) {
  Gate volatileGate;
  Gate aloneGate;
  Log log;
  std::atomic<bool> askedToGiveWay{false};
  std::atomic<int> aloneThreads{0};
  DecodeScheduler scheduler(2, 2);
  scheduler.submit({Kind::volatileResult, 1, 1,
                    [&](int) {
                      log.ran("volatile");
                      volatileGate.wait();
                    },
                    [&] {
                      askedToGiveWay = true;
                      volatileGate.open();
                    }});
  log.waitFor(1);
  DecodeScheduler::Job identification{Kind::final, 2, 0, [&](int threads) {
                                        aloneThreads = threads;
                                        log.ran("identification");
                                        aloneGate.wait();
                                      }};
  identification.alone = true;
  scheduler.submit(std::move(identification));
  scheduler.submit({Kind::final, 1, 2, [&](int) { log.ran("final"); }, {}, 1.0});
  EXPECT_EQ(log.waitFor(2), (std::vector<std::string>{"volatile", "identification"}));
  EXPECT_TRUE(askedToGiveWay);
  EXPECT_EQ(aloneThreads, 2);
  aloneGate.open();
  EXPECT_EQ(log.waitFor(3), (std::vector<std::string>{"volatile", "identification", "final"}));
}

// A final has its own track's running volatile decode give way, waits the moment that decode
// takes to end and then runs on every core; another track's volatile decode runs on, and the
// final takes the threads it leaves.
TEST(DecodeScheduler, AFinalHasItsTracksVolatileDecodeGiveWayAndTakesTheCoresItFrees) {
  struct Case {
    const char* name;
    std::uint64_t volatileTrack;
    bool gaveWay;
    int finalThreads;
  };
  const Case cases[] = {{"its own track's", 1, true, 2}, {"another track's", 2, false, 1}};
  for (const auto& c : cases) {
    Gate gate;
    Log log;
    std::atomic<bool> askedToGiveWay{false};
    std::atomic<int> finalThreads{0};
    {
      DecodeScheduler scheduler(2, 2);
      scheduler.submit({Kind::volatileResult, c.volatileTrack, 1,
                        [&](int) {
                          log.ran("volatile");
                          gate.wait();
                        },
                        [&] {
                          askedToGiveWay = true;
                          gate.open();
                        }});
      log.waitFor(1);
      scheduler.submit({Kind::final, 1, 1, [&](int threads) {
                          finalThreads = threads;
                          log.ran("final");
                        }});
      if (!c.gaveWay) {
        EXPECT_EQ(log.waitFor(2), (std::vector<std::string>{"volatile", "final"})) << c.name;
        gate.open();
      }
      EXPECT_EQ(log.waitFor(2), (std::vector<std::string>{"volatile", "final"})) << c.name;
    }
    EXPECT_EQ(askedToGiveWay.load(), c.gaveWay) << c.name;
    EXPECT_EQ(finalThreads.load(), c.finalThreads) << c.name;
  }
}

// Each kind's intra-op threads: every slot's decodes together fit the cores.
TEST(DecodeScheduler, EachKindsThreadsShareTheCores) {
  struct Case {
    int cores;
    int slots;
    DecodeScheduler::Threads threads;
  };
  const Case cases[] = {{0, 2, {1, 1}}, {1, 1, {1, 1}}, {2, 2, {1, 1}}, {3, 2, {1, 1}}, {4, 2, {1, 1}},
                        {6, 2, {2, 1}}, {8, 2, {2, 2}}, {16, 2, {4, 4}}, {2, 1, {1, 1}}, {6, 1, {3, 3}}};
  for (const auto& c : cases) {
    const auto threads = DecodeScheduler::threadsFor(c.cores, c.slots);
    EXPECT_EQ(threads, c.threads) << c.cores << " cores, " << c.slots << " slots";
    if (c.cores >= 2 * c.slots) { EXPECT_LE(c.slots * (threads.final + threads.volatileResult), c.cores) << c.cores; }
  }
  EXPECT_EQ(DecodeScheduler::slotsFor(1), 1);
  EXPECT_EQ(DecodeScheduler::slotsFor(8), 2);
}

// Whether a decode may start beside what is in flight: its threads fit the cores, finals up to
// a slot each, and a volatile decode only where no final waits and, while a final slot is free,
// a final's threads stay free beside it.
TEST(DecodeScheduler, ADecodeStartsOnlyWhereItsThreadsFitAndFinalsGoFirst) {
  struct Case {
    const char* name;
    int cores;
    int slots;
    Kind kind;
    DecodeScheduler::Load load;
    bool fits;
  };
  const Case cases[] = {
      {"2 cores: a volatile decode alone", 2, 2, Kind::volatileResult, {0, 0, false}, true},
      {"2 cores: no second volatile decode", 2, 2, Kind::volatileResult, {1, 0, false}, false},
      {"2 cores: no volatile decode beside a final", 2, 2, Kind::volatileResult, {1, 1, false}, false},
      {"2 cores: no volatile decode while a final waits", 2, 2, Kind::volatileResult, {0, 0, true}, false},
      {"2 cores: a final beside a volatile decode", 2, 2, Kind::final, {1, 0, false}, true},
      {"2 cores: a final beside a final", 2, 2, Kind::final, {1, 1, false}, true},
      {"2 cores: no third decode", 2, 2, Kind::final, {2, 1, false}, false},
      {"1 core: a volatile decode alone", 1, 1, Kind::volatileResult, {0, 0, false}, true},
      {"1 core: no final beside it", 1, 1, Kind::final, {1, 0, false}, false},
      {"8 cores: a volatile decode beside a final", 8, 2, Kind::volatileResult, {4, 1, false}, true},
      {"8 cores: none where a final could no longer start", 8, 2, Kind::volatileResult, {6, 1, false}, false},
      {"8 cores: beside both finals, up to the cores", 8, 2, Kind::volatileResult, {6, 2, false}, true},
      {"8 cores: nothing past the cores", 8, 2, Kind::volatileResult, {8, 2, false}, false},
      {"8 cores: no final past the slots", 8, 2, Kind::final, {4, 2, false}, false},
      {"6 cores: no volatile decode in the threads a waiting final needs", 6, 2, Kind::volatileResult,
       {5, 2, true}, false},
      {"6 cores: the last core to a volatile decode", 6, 2, Kind::volatileResult, {5, 2, false}, true},
  };
  for (const auto& c : cases) {
    const DecodeScheduler scheduler(c.cores, c.slots);
    EXPECT_EQ(scheduler.fits(c.kind, c.load), c.fits) << c.name;
  }
}

// The threads a piece of file work may take: none while a live decode that could start waits,
// never more than it wants or than are free, and while a live track is open not the threads
// the next final needs.
TEST(DecodeScheduler, FileWorkTakesWhatTheLiveDecodesLeave) {
  struct Case {
    const char* name;
    int cores;
    int wanted;
    DecodeScheduler::Load load;
    int threads;
  };
  const Case cases[] = {
      {"2 cores, no live track: every core", 2, 2, {0, 0, false, false, 0}, 2},
      {"2 cores, a live track: a final's core kept free", 2, 2, {0, 0, false, false, 1}, 1},
      {"2 cores, a live track running a final: nothing", 2, 1, {1, 1, false, false, 2}, 0},
      {"2 cores, both finals running: nothing", 2, 1, {2, 2, false, false, 2}, 0},
      {"no more than it wants", 8, 2, {0, 0, false, false, 0}, 2},
      {"8 cores, a live track running a final: what the next final leaves", 8, 8, {2, 1, false, false, 2}, 4},
      {"8 cores, both finals running: the rest", 8, 8, {4, 2, false, false, 2}, 4},
      {"a waiting final first", 8, 2, {0, 0, true, false, 1}, 0},
      {"a waiting volatile decode first", 8, 2, {0, 0, false, true, 1}, 0},
      {"nothing past the cores", 4, 2, {4, 2, false, false, 0}, 0},
      {"its turn: what is free though live decodes wait", 2, 2, {1, 1, true, true, 2, true}, 1},
      {"its turn on one core: the core", 1, 1, {0, 0, true, true, 2, true}, 1},
      {"its turn: no more than it wants", 8, 2, {2, 1, true, true, 2, true}, 2},
      {"its turn: nothing while no thread is free", 2, 2, {2, 2, true, true, 2, true}, 0},
      {"nothing live: a one-thread piece beside it shares its cores", 2, 2, {1, 0, false, false, 0, false, 1, 1}, 2},
      {"nothing live: two one-thread pieces too", 2, 2, {2, 0, false, false, 0, false, 2, 2}, 2},
      {"nothing live: one thread wanted, what is free", 2, 1, {1, 0, false, false, 0, false, 1, 1}, 1},
      {"nothing live: another decode's threads are its own", 2, 2, {2, 0, false, false, 0, false, 2, 0}, 0},
      {"nothing live: beside another decode and a one-thread piece", 4, 4, {3, 0, false, false, 0, false, 3, 1}, 2},
      {"a live track open: a one-thread piece counts", 2, 2, {1, 0, false, false, 1, false, 1, 1}, 0},
      {"a live final in flight: a one-thread piece counts", 2, 2, {2, 1, false, false, 0, false, 1, 1}, 0},
  };
  for (const auto& c : cases) {
    const DecodeScheduler scheduler(c.cores, 2);
    EXPECT_EQ(scheduler.backgroundThreads(c.wanted, c.load), c.threads) << c.name;
  }
}

// The echo canceller holding a core as a stored track's decode asks for its threads: with
// nothing live, the decode still gets every core for its batch, and once both have ended the
// cores are whole again for the next.
TEST(DecodeScheduler, ADecodeAskingBesideOneThreadFileWorkGetsEveryCore) {
  ManualClock clock;
  DecodeScheduler scheduler(2, 2, clock);
  ASSERT_EQ(scheduler.acquire(1, {}), 1);
  EXPECT_EQ(scheduler.acquire(2, {}), 2);
  scheduler.release(1);
  scheduler.release(2);
  // While a live track is open the canceller's core is no longer the decode's.
  scheduler.openLiveTrack();
  ASSERT_EQ(scheduler.acquire(1, {}), 1);
  std::atomic<int> threads{-1};
  std::thread decode([&] { threads = scheduler.acquire(2, {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(threads.load(), -1);
  scheduler.closeLiveTrack();
  decode.join();
  EXPECT_EQ(threads.load(), 2);
  scheduler.release(2);
  scheduler.release(1);
}

// Decodes asked for one at a time, each held until the script lets it end: which start at
// once and which wait shows in the order they start. Every decode counts the threads in flight
// while it runs; together they never exceed the cores, and each, never alone, gets its kind's
// share. A piece of file work ('B') takes its threads from the same cores.
TEST(DecodeScheduler, ThreadsInFlightStayWithinTheCoresAndAFinalTakesFreedThreadsFirst) {
  struct Step {
    // Submits `name` (a final when it starts with 'F', file work with 'B') of `track`, or
    // with no name lets `end` end; then waits until `started` decodes have started.
    std::string name;
    std::uint64_t track = 0;
    std::string end;
    std::size_t started = 0;
  };
  struct Case {
    const char* name;
    int cores;
    int slots;
    std::vector<Step> steps;
    std::vector<std::string> order;
    int liveTracks = 0;
  };
  const Case cases[] = {
      {"two cores and a live track: file work behind the live decodes, a final's core kept free",
       2,
       2,
       {{"B-1", 0, "", 1},
        {"F-mic1", 1, "", 2},
        {"B-2", 0, "", 2},
        {"F-mic2", 1, "", 2},
        {"", 0, "B-1", 3},
        {"", 0, "F-mic1", 3},
        {"", 0, "F-mic2", 4},
        {"", 0, "B-2", 4}},
       {"B-1", "F-mic1", "F-mic2", "B-2"},
       1},
      {"two cores",
       2,
       2,
       {{"V-mic", 1, "", 1},
        {"V-speaker", 2, "", 1},
        {"F-speaker", 2, "", 2},
        {"F-third", 3, "", 2},
        {"", 0, "V-mic", 3},
        {"", 0, "F-speaker", 3},
        {"", 0, "F-third", 4},
        {"", 0, "V-speaker", 4}},
       {"V-mic", "F-speaker", "F-third", "V-speaker"}},
      {"two cores: a track's next final beside its previous one, the next waiting for a slot",
       2,
       2,
       {{"V-speaker", 2, "", 1},
        {"F-mic1", 1, "", 2},
        {"", 0, "V-speaker", 2},
        {"F-mic2", 1, "", 3},
        {"F-speaker", 2, "", 3},
        {"V-mic", 1, "", 3},
        {"", 0, "F-mic2", 4},
        {"", 0, "F-mic1", 4},
        {"", 0, "F-speaker", 5},
        {"", 0, "V-mic", 5}},
       {"V-speaker", "F-mic1", "F-mic2", "F-speaker", "V-mic"}},
      {"eight cores: a track's next volatile decode waits for its previous one",
       8,
       2,
       {{"V-mic1", 1, "", 1},
        {"V-mic2", 1, "", 1},
        {"V-speaker", 2, "", 2},
        {"F-mic", 1, "", 3},
        {"", 0, "V-mic1", 4},
        {"", 0, "V-mic2", 4},
        {"", 0, "V-speaker", 4},
        {"", 0, "F-mic", 4}},
       {"V-mic1", "V-speaker", "F-mic", "V-mic2"}},
      {"one core",
       1,
       1,
       {{"V-mic", 1, "", 1},
        {"F-speaker", 2, "", 1},
        {"V-speaker", 2, "", 1},
        {"", 0, "V-mic", 2},
        {"", 0, "F-speaker", 3},
        {"", 0, "V-speaker", 3}},
       {"V-mic", "F-speaker", "V-speaker"}},
      {"eight cores",
       8,
       2,
       {{"V-z", 9, "", 1},
        {"F-a", 1, "", 2},
        {"F-b", 2, "", 3},
        {"", 0, "V-z", 3},
        {"V-a", 1, "", 4},
        {"V-b", 2, "", 5},
        {"F-c", 3, "", 5},
        {"V-c", 3, "", 5},
        {"", 0, "F-a", 6},
        {"", 0, "V-a", 7},
        {"", 0, "F-b", 7},
        {"", 0, "V-b", 7},
        {"", 0, "F-c", 7},
        {"", 0, "V-c", 7}},
       {"V-z", "F-a", "F-b", "V-a", "V-b", "F-c", "V-c"}},
  };
  for (const auto& c : cases) {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Gate>> gates;
    for (const auto& step : c.steps) {
      if (!step.name.empty()) gates[step.name] = std::make_unique<Gate>();
    }
    int inFlight = 0;
    int most = 0;
    std::vector<std::string> wrongThreads;
    Log log;
    {
      DecodeScheduler scheduler(c.cores, c.slots);
      for (int i = 0; i < c.liveTracks; ++i) scheduler.openLiveTrack();
      std::vector<std::thread> background;
      std::uint64_t utterance = 0;
      for (const auto& step : c.steps) {
        if (step.name.empty()) {
          gates.at(step.end)->open();
        } else if (step.name.front() == 'B') {
          background.emplace_back([&, name = step.name] {
            const int threads = scheduler.acquire(c.cores, CancellationToken());
            {
              std::lock_guard lock(mutex);
              inFlight += threads;
              most = std::max(most, inFlight);
            }
            log.ran(name);
            gates.at(name)->wait();
            {
              std::lock_guard lock(mutex);
              inFlight -= threads;
            }
            scheduler.release(threads);
          });
        } else {
          const Kind kind = step.name.front() == 'F' ? Kind::final : Kind::volatileResult;
          scheduler.submit({kind, step.track, ++utterance, [&, kind, name = step.name](int threads) {
                              {
                                std::lock_guard lock(mutex);
                                inFlight += threads;
                                most = std::max(most, inFlight);
                                if (threads != scheduler.threads(kind)) wrongThreads.push_back(name);
                              }
                              log.ran(name);
                              gates.at(name)->wait();
                              std::lock_guard lock(mutex);
                              inFlight -= threads;
                            }});
        }
        log.waitFor(step.started);
      }
      EXPECT_EQ(log.waitFor(c.order.size()), c.order) << c.name;
      for (auto& thread : background) thread.join();
    }
    EXPECT_LE(most, c.cores) << c.name;
    EXPECT_TRUE(wrongThreads.empty()) << c.name;
  }
}

// Two live tracks that keep a final and a volatile decode queued at all times, so that some
// live decode always waits: file work still gets the threads for every piece it asks for, on
// one core and on two, and never more than are free.
TEST(DecodeScheduler, FileWorkBesideTwoBusyLiveTracksGetsItsShare) {
  for (const int cores : {1, 2}) {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, int> queued;
    int inFlight = 0;
    int most = 0;
    bool stop = false;
    // After what its decodes use, so that it waits for them before they go.
    std::optional<DecodeScheduler> scheduler;
    scheduler.emplace(cores, DecodeScheduler::slotsFor(cores));
    auto count = [&](int threads) {
      std::lock_guard lock(mutex);
      inFlight += threads;
      most = std::max(most, inFlight);
    };
    std::vector<std::thread> tracks;
    for (std::uint64_t track = 1; track <= 2; ++track) {
      scheduler->openLiveTrack();
      tracks.emplace_back([&, track] {
        std::unique_lock lock(mutex);
        while (!stop) {
          if (queued[track] < 2) {
            ++queued[track];
            const Kind kind = queued[track] == 1 ? Kind::final : Kind::volatileResult;
            lock.unlock();
            scheduler->submit({kind, track, DecodeScheduler::nextUtterance(), [&, track](int threads) {
                                count(threads);
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                count(-threads);
                                std::lock_guard held(mutex);
                                --queued[track];
                                changed.notify_all();
                              }});
            lock.lock();
            continue;
          }
          changed.wait(lock);
        }
      });
    }
    std::atomic<int> pieces{0};
    CancellationSource givenUp;
    std::thread file([&] {
      for (int i = 0; i < 5; ++i) {
        const int threads = scheduler->acquire(cores, givenUp.token());
        if (threads == 0) return;
        count(threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count(-threads);
        scheduler->release(threads);
        ++pieces;
      }
    });
    for (int waited = 0; pieces < 5 && waited < 2000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pieces.load(), 5) << cores << " cores";
    // A starved acquire is given up on, so that the test ends either way.
    givenUp.cancel();
    {
      std::lock_guard lock(mutex);
      stop = true;
      changed.notify_all();
    }
    for (auto& track : tracks) track.join();
    file.join();
    // Ending the scheduler waits for the decodes still running, so that every one is counted.
    scheduler.reset();
    std::lock_guard lock(mutex);
    EXPECT_LE(most, cores) << cores << " cores";
  }
}

// A queued decode can be taken back until it starts.
// Keeps the scheduler's log lines while it is installed.
class SchedulerLines final : public log::LogSink {
 public:
  SchedulerLines() : previous_(log::currentSink()) {}
  ~SchedulerLines() override = default;
  void write(const log::LogRecord& record) override {
    if (record.category != "DecodeScheduler") return;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(log::levelName(record.level)) + " " + record.message);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::shared_ptr<log::LogSink> previous() const { return previous_; }

 private:
  std::shared_ptr<log::LogSink> previous_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Each decode says, as it ends, its kind, its threads, how long it waited for them and how long
// it ran; a piece of file work, the threads it was given and how long it waited for them.
TEST(DecodeScheduler, EachDecodeLogsItsKindThreadsAndTimeWaitingAndRunning) {
  auto sink = std::make_shared<SchedulerLines>();
  log::setSink(sink);
  ManualClock clock;
  {
    DecodeScheduler scheduler(2, 2, clock);
    Gate release;
    Log log;
    DecodeScheduler::Job held{Kind::final, 1, DecodeScheduler::nextUtterance(), [&](int) {
                                log.ran("final");
                                release.wait();
                              }, {}};
    scheduler.submit(std::move(held));
    ASSERT_EQ(log.waitFor(1).size(), 1u);
    // The final alone has both cores: the volatile decode waits behind it.
    DecodeScheduler::Job behind{Kind::volatileResult, 2, DecodeScheduler::nextUtterance(), [&](int) {
                                  clock.advanceSeconds(0.25);
                                  log.ran("volatile");
                                }, {}};
    scheduler.submit(std::move(behind));
    clock.advanceSeconds(1.5);
    release.open();
    ASSERT_EQ(log.waitFor(2).size(), 2u);
    const auto ended = [&] { return sink->lines().size() >= 2; };
    for (int i = 0; i < 1000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CancellationSource never;
    scheduler.release(scheduler.acquire(2, never.token()));
  }
  log::setSink(sink->previous());
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{
                               "debug final decode: 2 threads, waited 0.000 s, ran 1.500 s",
                               "debug volatile decode: 1 thread, waited 1.500 s, ran 0.250 s",
                               "debug background piece: 2 threads, waited 0.000 s",
                           }));
}

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What a piece of work leaves: 160 MB in blocks of 64 KB, written and freed, one block kept at
// the heap's top so that the allocator cannot shrink the heap by itself.
std::unique_ptr<char[]> allocateAndFree() {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 2560; ++i) {
    blocks.emplace_back(new char[64 * 1024]);
    for (int j = 0; j < 64 * 1024; j += 4096) blocks.back()[j] = char(i + j);
  }
  auto last = std::move(blocks.back());
  blocks.pop_back();
  return last;
}

// A piece of file work that ends with no live decode in flight hands back what the allocator
// kept of it, beside another piece too (a stop's two tracks run side by side, and would never
// end alone); one that ends beside a running live decode, or while a live track is open, leaves
// the allocator as it is. The allocator's settings are the process's, so each case runs in a
// child of its own.
TEST(DecodeScheduler, APieceEndingWithNoLiveWorkHandsBackTheMemoryItsBuffersLeft) {
  enum class Beside { nothing, anotherPiece, aLiveDecode, anOpenLiveTrack };
  for (const Beside beside : {Beside::nothing, Beside::anotherPiece, Beside::aLiveDecode, Beside::anOpenLiveTrack}) {
    const bool besideALiveDecode = beside == Beside::aLiveDecode || beside == Beside::anOpenLiveTrack;
    EXPECT_EXIT(
        {
          keepFreedMemoryForReuse();
          DecodeScheduler scheduler(2, 2);
          Gate release;
          Log log;
          if (beside == Beside::anOpenLiveTrack) scheduler.openLiveTrack();
          if (beside == Beside::aLiveDecode) {
            scheduler.submit({Kind::volatileResult, 1, DecodeScheduler::nextUtterance(), [&](int) {
                                log.ran("volatile");
                                release.wait();
                              }, {}});
            if (log.waitFor(1).size() != 1) std::_Exit(2);
          }
          CancellationSource never;
          const int other = beside == Beside::anotherPiece ? scheduler.acquire(1, never.token()) : 0;
          const int threads = scheduler.acquire(1, never.token());
          const auto kept = allocateAndFree();
          const double held = residentMegabytes();
          scheduler.release(threads);
          const double after = residentMegabytes();
          if (other > 0) scheduler.release(other);
          release.open();
          std::fprintf(stderr, "resident %.0f MB, then %.0f MB\n", held, after);
          const bool handedBack = held - after > 100;
          std::_Exit(handedBack != besideALiveDecode && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (beside == Beside::nothing        ? "alone"
            : beside == Beside::anotherPiece ? "beside another piece"
            : beside == Beside::aLiveDecode  ? "beside a live decode"
                                             : "a live track open");
  }
}

TEST(DecodeScheduler, WaitingDecodesCanBeWithdrawn) {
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
