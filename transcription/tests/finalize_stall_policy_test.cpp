/*
 * Pins down when waiting for a finalize should end. The policy is asked with the elapsed time, the
 * time since progress and the audio length in seconds, and answers with a verdict. One policy has
 * explicit limits, while the stored-file one is bounded by lack of progress alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "transcription/finalize_stall_policy.h"

namespace ostrel {
namespace {

TEST(FinalizeStallPolicy, VerdictsAndTheirEqualityCases) {
  using platform::seconds;
  using Verdict = FinalizeStallPolicy::Verdict;
  const FinalizeStallPolicy policy{seconds(15), seconds(60), 0.05};
  struct Case {
    double elapsed;
    double sinceProgress;
    double audio;
    Verdict verdict;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The cap is 60 s plus 0.05 s per second of audio: 3600 gives 240 s, 100 gives 65 s. Reaching a
  // limit exactly already counts. At {65, 20, 100} both limits are passed and the cap wins.
  // Negative, NaN or infinite audio adds nothing, leaving 60 s.
  const Case cases[] = {
      {14.9, 14.9, 3600, Verdict::keepWaiting},
      {15, 15, 3600, Verdict::stalled},
      {239.9, 1, 3600, Verdict::keepWaiting},
      {240, 1, 3600, Verdict::overTotalCap},
      {64.9, 14, 100, Verdict::keepWaiting},
      {65, 14, 100, Verdict::overTotalCap},
      {65, 20, 100, Verdict::overTotalCap},
      {59.9, 1, -5, Verdict::keepWaiting},
      {60, 1, -5, Verdict::overTotalCap},
      {60, 1, nan, Verdict::overTotalCap},
      {60, 1, inf, Verdict::overTotalCap},
      {59.9, 1, nan, Verdict::keepWaiting},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.verdict(seconds(c.elapsed), seconds(c.sinceProgress), c.audio), c.verdict)
        << c.elapsed << " " << c.sinceProgress << " " << c.audio;
  }
  EXPECT_EQ(policy.totalCap(3600), seconds(240));
  // A cap too large for the duration type saturates instead of overflowing.
  EXPECT_EQ(policy.totalCap(1e300), platform::Nanos::max());
  EXPECT_STREQ(verdictName(Verdict::overTotalCap), "overTotalCap");
}

// A stored file's wait has no cap: however long a slow machine takes, only a lack of progress
// ends it.
TEST(FinalizeStallPolicy, AStoredFilesWaitEndsOnlyForLackOfProgress) {
  using Verdict = FinalizeStallPolicy::Verdict;
  const auto policy = FinalizeStallPolicy::storedFile();
  EXPECT_EQ(policy.totalCap(3600), platform::Nanos::max());
  EXPECT_EQ(policy.verdict(std::chrono::hours(100), platform::seconds(14), 600), Verdict::keepWaiting);
  EXPECT_EQ(policy.verdict(std::chrono::hours(100), platform::seconds(15), 600), Verdict::stalled);
}

TEST(FinalizeStallPolicy, AFinalizeWithoutProgressStallsLongBeforeTheCap) {
  const auto policy = FinalizeStallPolicy::storedFile();
  // Polls every 0.1 s over an hour of audio, the analyzer never moving.
  for (int poll = 1;; ++poll) {
    // Widening comes before the multiplication, since an int product would overflow at poll 22.
    // Whole nanoseconds make poll 150 land on exactly 15 s.
    const auto now = platform::Nanos(std::int64_t(poll) * 100'000'000);
    const auto verdict = policy.verdict(now, now, 3600);
    if (verdict == FinalizeStallPolicy::Verdict::keepWaiting) continue;
    EXPECT_EQ(verdict, FinalizeStallPolicy::Verdict::stalled);
    EXPECT_EQ(poll, 150);
    break;
  }
}

}  // namespace
}  // namespace ostrel
