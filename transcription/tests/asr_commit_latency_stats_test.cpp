/*
 * Checks how commit latencies are recorded and summarised: nearest-rank percentiles, rounding, odd
 * input, the limit on kept samples and the object for two streams. Most tests build their
 * statistics with one helper that records a list in order, then compare the summary or the raw
 * fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

#include "transcription/asr_commit_latency_stats.h"

namespace ostrel {
namespace {

ASRCommitLatencyStats statsOf(std::initializer_list<double> latencies) {
  ASRCommitLatencyStats stats;
  for (double latency : latencies) stats.record(latency);
  return stats;
}

TEST(ASRCommitLatency, NearestRankPercentilesWithTwoDecimals) {
  auto four = statsOf({4, 1, 3, 2});
  // Sorted, the samples are 1, 2, 3, 4. The rank for p50 is 0.5 x 4 = 2, giving 2; for p90 it is
  // 3.6, rounded up to 4, giving 4.
  EXPECT_EQ(four.summary(), JSONValue(JSONValue::Object{{"count", 4}, {"p50", 2}, {"p90", 4}, {"max", 4}}));
  EXPECT_EQ(statsOf({0.304}).summary(),
            JSONValue(JSONValue::Object{{"count", 1}, {"p50", 0.3}, {"p90", 0.3}, {"max", 0.3}}));
  // 0.125 is exact in binary, so this is a true tie: halves round away from zero, on both sides of
  // it.
  EXPECT_EQ(roundedToHundredths(0.125), 0.13);
  EXPECT_EQ(roundedToHundredths(-0.125), -0.13);
  EXPECT_EQ(roundedToHundredths(2.344), 2.34);
  EXPECT_EQ(ASRCommitLatencyStats{}.summary(), std::nullopt);
}

TEST(ASRCommitLatency, NegativeCountsAsZeroAndNonFiniteIsIgnored) {
  auto stats = statsOf({-2, std::numeric_limits<double>::infinity(), std::nan("")});
  // Only the -2 is counted, and it is stored as 0.
  EXPECT_EQ(stats.count, 1);
  EXPECT_EQ(stats.samples, std::vector<double>{0});
  EXPECT_EQ(stats.maxSeconds, 0);
}

TEST(ASRCommitLatency, TheReservoirKeepsTheFirst4096AndTheMaxCoversAll) {
  ASRCommitLatencyStats stats;
  for (int i = 0; i < 5000; ++i) stats.record(i < 4096 ? 1.0 : 9.0);
  EXPECT_EQ(stats.count, 5000);
  ASSERT_EQ(stats.samples.size(), 4096u);
  EXPECT_EQ(stats.samples.back(), 1.0);
  EXPECT_EQ(stats.maxSeconds, 9.0);
  // The 904 values of 9.0 came after the reservoir was full, so the percentiles never see them,
  // while the count and the maximum do.
  EXPECT_EQ(stats.summary()->asObject()->at("p90"), 1.0);
}

TEST(ASRCommitLatency, TheTwoStreamObjectHoldsOnlyStreamsWithASummary) {
  const auto recorded = statsOf({0.5});
  EXPECT_EQ(ASRCommitLatencyStats::jsonObject(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(ASRCommitLatencyStats::jsonObject(ASRCommitLatencyStats{}, ASRCommitLatencyStats{}), std::nullopt);
  auto micOnly = ASRCommitLatencyStats::jsonObject(recorded, ASRCommitLatencyStats{});
  ASSERT_TRUE(micOnly);
  EXPECT_EQ(micOnly->asObject()->size(), 1u);
  EXPECT_EQ(micOnly->asObject()->at("mic"), *recorded.summary());
  auto both = ASRCommitLatencyStats::jsonObject(recorded, recorded);
  EXPECT_EQ(both->asObject()->size(), 2u);
}

}  // namespace
}  // namespace ostrel
