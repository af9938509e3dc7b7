/*
 * Checks two primitives shared between threads: an anchor that keeps the first host time recorded,
 * and a flag that lets a single caller through. Both are tried with real threads as well as alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "capture/first_host_time_anchor.h"
#include "capture/once_flag.h"

namespace ostrel {
namespace {

TEST(FirstHostTimeAnchor, EmptyUntilRecordedAndTheFirstTimeWins) {
  FirstHostTimeAnchor anchor;
  EXPECT_FALSE(anchor.firstHostTime().has_value());
  // Zero is a valid time, so it must count as recorded and also keep the later 100 out.
  anchor.record(0);
  EXPECT_EQ(anchor.firstHostTime(), 0u);
  anchor.record(100);
  EXPECT_EQ(anchor.firstHostTime(), 0u);

  FirstHostTimeAnchor second;
  second.record(100);
  second.record(200);
  EXPECT_EQ(second.firstHostTime(), 100u);
}

TEST(FirstHostTimeAnchor, AReaderThatSeesTheAnchorSeesItsTime) {
  FirstHostTimeAnchor anchor;
  std::thread writer([&] { anchor.record(123456789); });
  std::optional<std::uint64_t> seen;
  while (!(seen = anchor.firstHostTime())) std::this_thread::yield();
  writer.join();
  EXPECT_EQ(*seen, 123456789u);
}

TEST(OnceFlag, LetsExactlyOneOfManyRacingCallersThrough) {
  OnceFlag flag;
  std::atomic<int> passed{0};
  // Holds the threads back until all eight exist, so that their 800 calls really overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int n = 0; n < 100; ++n) {
        if (flag.trySet()) ++passed;
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(passed, 1);
  EXPECT_FALSE(flag.trySet());
  EXPECT_TRUE(OnceFlag().trySet());
}

}  // namespace
}  // namespace ostrel
