#include "vantrel/diarization/metrics/diarization_der.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vantrel {
namespace {

using Segments = std::vector<DERSpeakerSegment>;

TEST(DiarizationDERTest, RelabelledIdenticalSegmentsScoreZero) {
  const Segments reference = {{"A", 0.0, 2.0}, {"B", 2.0, 5.0}, {"A", 5.0, 6.5}};
  const Segments hypothesis = {{"Y", 2.0, 5.0}, {"X", 0.0, 2.0}, {"X", 5.0, 6.5}};
  const auto result = DiarizationDER::compute(reference, hypothesis, 0.01, 0.0);
  EXPECT_EQ(result.der, 0.0);
  EXPECT_EQ(result.confusion + result.falseAlarm + result.miss, 0.0);
  EXPECT_NEAR(result.totalRefSpeech, 6.5, 1e-9);
  EXPECT_EQ(result.mapping, (std::map<std::string, std::string>{{"X", "A"}, {"Y", "B"}}));
}

TEST(DiarizationDERTest, ErrorKinds) {
  // One label over two reference speakers in turn: it maps to the longer one, the rest is confusion.
  auto one = DiarizationDER::compute({{"A", 0, 3}, {"B", 3, 4}}, {{"H", 0, 4}}, 0.01, 0);
  EXPECT_EQ(one.mapping, (std::map<std::string, std::string>{{"H", "A"}}));
  EXPECT_NEAR(one.confusion, 1.0, 1e-9);
  EXPECT_NEAR(one.der, 0.25, 1e-9);

  // Missed speech, a false alarm, and overlapped reference speech with one hypothesis speaker.
  auto kinds = DiarizationDER::compute({{"A", 0, 1}, {"B", 0.5, 1}}, {{"H", 0.5, 2}}, 0.01, 0);
  EXPECT_NEAR(kinds.miss, 0.5 + 0.5, 1e-9);
  EXPECT_NEAR(kinds.falseAlarm, 1.0, 1e-9);
  EXPECT_NEAR(kinds.totalRefSpeech, 1.5, 1e-9);

  // A hypothesis speaker whose only column has no overlap stays unmapped and counts as error.
  auto unmapped = DiarizationDER::compute({{"A", 0, 1}}, {{"H", 0, 1}, {"G", 0, 1}}, 0.01, 0);
  EXPECT_EQ(unmapped.mapping.size(), 1u);
  EXPECT_NEAR(unmapped.falseAlarm, 1.0, 1e-9);
}

TEST(DiarizationDERTest, EmptySides) {
  auto nothing = DiarizationDER::compute({}, {}, 0.01, 0);
  EXPECT_EQ(nothing.der, 0.0);
  EXPECT_EQ(nothing.totalRefSpeech, 0.0);
  EXPECT_TRUE(nothing.mapping.empty());
  auto onlyHypothesis = DiarizationDER::compute({}, {{"H", 0, 2}}, 0.01, 0);
  EXPECT_GT(onlyHypothesis.falseAlarm, 0.0);
  EXPECT_EQ(onlyHypothesis.der, 0.0);
  // An empty segment registers its label and end but marks nothing.
  auto hollow = DiarizationDER::compute({{"A", 3, 3}}, {{"H", 0, 1}}, 0.01, 0);
  EXPECT_EQ(hollow.totalRefSpeech, 0.0);
  EXPECT_TRUE(hollow.mapping.empty());
}

TEST(DiarizationDERTest, CollarLeavesOutFramesAroundReferenceBoundaries) {
  const auto mask = DiarizationDER::scoringMask({{"A", 2.0, 10.0}}, 1101, 0.01, 0.5);
  for (int t = 170; t < 230; ++t) EXPECT_EQ(mask[static_cast<size_t>(t)], t < 175 || t >= 225) << t;
  EXPECT_FALSE(mask[1000]);
  EXPECT_TRUE(mask[600]);
  const auto scored = DiarizationDER::scoringMask({{"A", 2.0, 10.0}}, 1101, 0.01, 0.0);
  EXPECT_TRUE(std::all_of(scored.begin(), scored.end(), [](bool b) { return b; }));

  // A hypothesis that is late by 0.2 s loses nothing inside a 0.5 s collar.
  auto late = DiarizationDER::compute({{"A", 2.0, 10.0}}, {{"H", 2.2, 10.0}}, 0.01, 0.5);
  EXPECT_EQ(late.der, 0.0);
  auto strict = DiarizationDER::compute({{"A", 2.0, 10.0}}, {{"H", 2.2, 10.0}}, 0.01, 0.0);
  EXPECT_NEAR(strict.miss, 0.2, 1e-9);
}

TEST(DiarizationDERTest, FramesRoundToTheNearestWithHalvesDown) {
  // 0.004-0.016 s marks frames 0 and 1; a start at 0.025 s begins at frame 2.
  auto early = DiarizationDER::compute({{"A", 0.004, 0.016}}, {}, 0.01, 0);
  EXPECT_NEAR(early.miss, 0.02, 1e-12);
  auto half = DiarizationDER::compute({{"A", 0.025, 0.05}}, {{"A", 0.02, 0.05}}, 0.01, 0);
  EXPECT_NEAR(half.falseAlarm, 0.0, 1e-12);
  auto shifted = DiarizationDER::compute({{"A", 0.025, 0.05}}, {{"A", 0.0, 0.05}}, 0.01, 0);
  EXPECT_NEAR(shifted.falseAlarm, 0.02, 1e-12);
}

TEST(DiarizationDERTest, OptimalAssignmentMaximisesTotalOverlap) {
  // A greedy choice of the largest entry (row 0 -> column 0) would lose: the optimum is 0->1, 1->0.
  const std::vector<std::vector<std::int64_t>> cost = {{0, 1}, {1, 10}};
  EXPECT_EQ(DiarizationDER::optimalAssignment(cost), (std::vector<std::int64_t>{1, 0}));
  EXPECT_TRUE(DiarizationDER::optimalAssignment({}).empty());
  const std::vector<std::vector<std::int64_t>> ties = {{5, 5}, {5, 5}};
  EXPECT_EQ(DiarizationDER::optimalAssignment(ties), (std::vector<std::int64_t>{0, 1}));

  std::unordered_set<DERSpeakerSegment> set = {{"A", 0, 1}, {"A", 0, 1}, {"B", 0, 1}};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace vantrel
