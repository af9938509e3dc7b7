#include "vantrel/shared/thread_team.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

using Parts = std::set<std::pair<int, int>>;

// The parts a region was cut into, and how often each index ran.
struct Record {
  std::mutex mutex;
  Parts parts;
  std::vector<std::atomic<int>> runs;
  explicit Record(int count) : runs(std::size_t(count)) {}
  void add(int first, int last) {
    for (int i = first; i < last; ++i) runs[std::size_t(i)].fetch_add(1);
    std::lock_guard lock(mutex);
    parts.insert({first, last});
  }
};

struct Shape {
  int count, threads, grain;
};

TEST(ThreadTeam, RunsEveryIndexOnceInTheSamePartsOnEveryRun) {
  ThreadTeam team;
  for (const Shape& shape : {Shape{1, 4, 1}, Shape{7, 4, 1}, Shape{100, 3, 64}, Shape{1000, 4, 16}, Shape{51865, 2, 64},
                             Shape{5, 1, 1}, Shape{300000, 8, 1}}) {
    std::optional<Parts> first;
    for (int repeat = 0; repeat < 20; ++repeat) {
      Record record(shape.count);
      team.run(shape.count, shape.threads, shape.grain, [&](int begin, int end) { record.add(begin, end); });
      for (int i = 0; i < shape.count; ++i) ASSERT_EQ(record.runs[std::size_t(i)].load(), 1) << shape.count << " at " << i;
      if (record.parts.size() > 1) {
        for (const auto& [begin, end] : record.parts) EXPECT_GE(end - begin, shape.grain);
      }
      if (!first) first = record.parts;
      EXPECT_EQ(record.parts, *first) << "count " << shape.count;
    }
  }
}

// Held to one thread, a region runs on the caller alone in the parts of the threads it asks
// for, and the team does not count it as narrowed.
TEST(ThreadTeam, ARegionHeldToOneThreadRunsOnTheCallerInTheSamePartsAsOnMany) {
  auto& team = ThreadTeam::ofThisThread();
  auto partsOf = [&](std::set<std::thread::id>& threads) {
    Record record(1000);
    std::mutex mutex;
    team.run(1000, 4, 16, [&](int first, int last) {
      record.add(first, last);
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    return record.parts;
  };
  std::set<std::thread::id> free, held;
  const Parts onMany = partsOf(free);
  ThreadTeam::Counts before{}, after{};
  Parts whileHeld;
  {
    const ThreadTeam::Held hold(1);
    EXPECT_EQ(team.threadsFor(4), 1);
    before = team.counts();
    whileHeld = partsOf(held);
    after = team.counts();
  }
  EXPECT_EQ(whileHeld, onMany);
  EXPECT_EQ(held, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(after.regions, before.regions + 1);
  EXPECT_EQ(after.narrowedRegions, before.narrowedRegions);
}

TEST(ThreadTeam, ARegionInsideARegionRunsOnItsThreadWhole) {
  ThreadTeam team;
  std::atomic<int> inner{0};
  std::atomic<bool> split{false};
  team.run(64, 4, 1, [&](int first, int last) {
    for (int i = first; i < last; ++i) {
      ThreadTeam::ofThisThread().run(10, 4, 1, [&](int a, int b) {
        if (a != 0 || b != 10) split = true;
        inner.fetch_add(b - a);
      });
    }
  });
  EXPECT_EQ(inner.load(), 640);
  EXPECT_FALSE(split.load());
}

// A worker whose core another program holds: every part it takes is held up. The team takes
// fewer threads, cuts the range as before, and tries the full count again later.
TEST(ThreadTeam, TakesFewerThreadsWhileAWorkerIsHeldUpAndTriesAgainLater) {
  ThreadTeam team;
  const auto caller = std::this_thread::get_id();
  const auto body = [&](Record& record) {
    return [&record, caller](int first, int last) {
      if (std::this_thread::get_id() != caller) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      } else {
        // The caller's parts take long enough for a worker to wake and take one.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (std::chrono::steady_clock::now() < until) {
        }
      }
      record.add(first, last);
    };
  };
  // A few dozen regions are enough to judge (a worker that never comes in time gives nothing
  // either); more for a loaded machine.
  const auto narrowedWithin = [&](std::uint64_t narrowings, int regions) {
    for (int i = 0; i < regions && team.counts().narrowings < narrowings; ++i) {
      Record record(256);
      team.run(256, 2, 1, body(record));
    }
    return team.counts().narrowings >= narrowings;
  };
  Record before(256);
  team.run(256, 2, 1, body(before));
  ASSERT_TRUE(narrowedWithin(1, 200));
  EXPECT_EQ(team.threadsFor(2), 1);
  Record narrowed(256);
  team.run(256, 2, 1, body(narrowed));
  EXPECT_EQ(narrowed.parts, before.parts);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(narrowed.runs[std::size_t(i)].load(), 1);
  EXPECT_GE(team.counts().narrowedRegions, 1u);

  // Later it tries both threads again, and takes one fewer again while the worker is held up.
  while (team.counts().probes == 0) {
    Record record(256);
    team.run(256, 2, 1, body(record));
  }
  EXPECT_EQ(team.threadsFor(2), 2);
  ASSERT_TRUE(narrowedWithin(2, 200));
  EXPECT_EQ(team.threadsFor(2), 1);
}

TEST(ThreadTeam, TheLastThreadCostsWhenItGivesLessThanAThreadsWorthOfItsWaits) {
  struct Case {
    double alone, team;
    int threads;
    bool costs;
  };
  for (const Case& c : {Case{1.0, 0.55, 2, false}, Case{1.0, 0.7, 2, false}, Case{1.0, 0.97, 2, true},
                        Case{1.0, 1.4, 2, true}, Case{1.0, 0.5, 4, true}, Case{1.0, 0.3, 4, false},
                        Case{1.0, 1.0, 1, false}}) {
    EXPECT_EQ(ThreadTeam::lastThreadCosts(c.alone, c.team, c.threads), c.costs)
        << c.alone << " against " << c.team << " on " << c.threads;
  }
}

// Two lanes side by side: the first has no work of its own, the second runs regions whose first
// chunk waits until another thread has taken one of its chunks. The lane that came free takes
// them, in the parts of the region unheld, each index once.
TEST(ThreadTeam, ALaneWithoutWorkTakesChunksOfTheRegionsAnotherLaneRuns) {
  Parts unheld;
  {
    Record record(256);
    ThreadTeam().run(256, 2, 1, [&](int first, int last) { record.add(first, last); });
    unheld = record.parts;
  }
  ThreadTeam::Lanes lanes(2);
  std::vector<std::unique_ptr<Record>> records;
  for (int region = 0; region < 5; ++region) records.push_back(std::make_unique<Record>(256));
  std::vector<std::atomic<int>> takenByOthers(records.size());
  std::thread busy([&] {
    const ThreadTeam::Lanes::Lane lane(lanes, 1);
    const auto self = std::this_thread::get_id();
    for (std::size_t region = 0; region < records.size(); ++region) {
      std::atomic<bool> waited{false};
      ThreadTeam::ofThisThread().run(256, 2, 1, [&](int first, int last) {
        if (std::this_thread::get_id() != self) {
          takenByOthers[region].fetch_add(1);
        } else if (!waited.exchange(true)) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (takenByOthers[region].load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        records[region]->add(first, last);
      });
    }
  });
  { const ThreadTeam::Lanes::Lane idle(lanes, 0); }
  busy.join();
  for (std::size_t region = 0; region < records.size(); ++region) {
    EXPECT_GT(takenByOthers[region].load(), 0) << "region " << region;
    EXPECT_EQ(records[region]->parts, unheld);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(records[region]->runs[std::size_t(i)].load(), 1);
  }
}

// As many lanes as the cores the caller may run on: each lane keeps a core of its own while it
// works (else the system may lay two on one core beside a busy program), and the caller gets its
// cores back after. With more cores than lanes they are left to the system.
TEST(ThreadTeam, LanesAsManyAsTheCoresKeepOneEachAndGiveThemBack) {
  cpu_set_t original;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(original), &original), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 3; ++cpu) {
    if (CPU_ISSET(cpu, &original)) cpus.push_back(cpu);
  }
  if (cpus.size() < 3) GTEST_SKIP() << "needs three cores";
  const auto allowedOf = [](const cpu_set_t& set) {
    std::set<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) allowed.insert(cpu);
    }
    return allowed;
  };
  const auto ownAllowed = [&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
    return allowedOf(set);
  };
  for (const int cores : {2, 3}) {
    cpu_set_t given;
    CPU_ZERO(&given);
    for (int i = 0; i < cores; ++i) CPU_SET(cpus[std::size_t(i)], &given);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(given), &given), 0);
    std::set<int> first, second;
    {
      ThreadTeam::Lanes lanes(2);
      std::thread other([&] {
        const ThreadTeam::Lanes::Lane lane(lanes, 1);
        second = ownAllowed();
      });
      {
        const ThreadTeam::Lanes::Lane lane(lanes, 0);
        first = ownAllowed();
      }
      other.join();
    }
    if (cores == 2) {
      EXPECT_EQ(first.size(), 1u);
      EXPECT_EQ(second.size(), 1u);
      EXPECT_NE(first, second);
    } else {
      EXPECT_EQ(first, allowedOf(given));
      EXPECT_EQ(second, allowedOf(given));
    }
    EXPECT_EQ(ownAllowed(), allowedOf(given)) << "on " << cores << " cores";
  }
  pthread_setaffinity_np(pthread_self(), sizeof(original), &original);
}

TEST(ThreadTeam, WorkersAreKeptOffTheCallersCoreWhileTheTeamFitsItsCores) {
  struct Case {
    std::vector<int> allowed;
    int callerCore, threads;
    std::vector<int> workers;
  };
  for (const Case& c : {Case{{9, 10}, 9, 2, {10}}, Case{{9, 10}, 10, 2, {9}}, Case{{0, 1, 2, 3}, 2, 3, {0, 1, 3}},
                        Case{{0, 1, 2, 3}, 0, 4, {1, 2, 3}}, Case{{9, 10}, 9, 3, {}}, Case{{4}, 4, 2, {}},
                        Case{{9, 10}, 3, 2, {}}, Case{{9, 10}, 9, 1, {}}}) {
    EXPECT_EQ(ThreadTeam::workerCores(c.allowed, c.callerCore, c.threads), c.workers)
        << c.threads << " threads, the caller on " << c.callerCore << " of " << c.allowed.size();
  }
}

// A team made on two cores, its caller then held to one of them: the workers run on the other,
// and follow when the caller moves; a team of more threads than the cores gets both back.
TEST(ThreadTeam, ATeamsWorkersRunOnTheCoresItsCallerDoesNotRunOn) {
  cpu_set_t original;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(original), &original), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &original)) cpus.push_back(cpu);
  }
  if (cpus.size() < 2) GTEST_SKIP() << "needs two cores";
  const auto keepCallerOn = [](const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int core : cores) CPU_SET(core, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
  };
  ASSERT_TRUE(keepCallerOn(cpus));
  {
    ThreadTeam team;
    // The cores a worker was allowed in each chunk it took; the caller's first chunk waits for one.
    const auto workersAllowed = [&](int threads) {
      std::mutex mutex;
      std::set<std::set<int>> seen;
      std::atomic<bool> taken{false}, waited{false};
      const auto caller = std::this_thread::get_id();
      team.run(256, threads, 1, [&](int, int) {
        if (std::this_thread::get_id() == caller) {
          if (waited.exchange(true)) return;
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (!taken.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          return;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
        std::set<int> allowed;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
          if (CPU_ISSET(cpu, &set)) allowed.insert(cpu);
        }
        std::lock_guard lock(mutex);
        seen.insert(allowed);
        taken.store(true);
      });
      return seen;
    };
    using Seen = std::set<std::set<int>>;
    ASSERT_TRUE(keepCallerOn({cpus[0]}));
    EXPECT_EQ(workersAllowed(2), Seen{std::set<int>{cpus[1]}});
    ASSERT_TRUE(keepCallerOn({cpus[1]}));
    EXPECT_EQ(workersAllowed(2), Seen{std::set<int>{cpus[0]}});
    EXPECT_EQ(workersAllowed(3), (Seen{std::set<int>{cpus[0], cpus[1]}}));
  }
  pthread_setaffinity_np(pthread_self(), sizeof(original), &original);
}

TEST(ThreadTeam, EachCallingThreadHasItsOwnTeamEndedWithIt) {
  std::vector<std::thread> callers;
  std::atomic<long> sum{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int repeat = 0; repeat < 200; ++repeat) {
        ThreadTeam::ofThisThread().run(1000, 3, 8, [&](int first, int last) {
          long part = 0;
          for (int i = first; i < last; ++i) part += i;
          sum.fetch_add(part);
        });
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(sum.load(), 4L * 200 * (999L * 1000 / 2));
}

}  // namespace
}  // namespace vantrel
