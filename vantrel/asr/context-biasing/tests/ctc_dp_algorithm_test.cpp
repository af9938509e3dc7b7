/*
 * Checks the dynamic programme that places a token sequence in frames of log-probabilities. The
 * first tests use small hand-computed inputs: expansion, the rules for paths through the score,
 * start and end tables, then the peaks that findOccurrences picks from them. The last test runs
 * random frames through the full tables, the single last column and the batched last columns, and
 * requires equal results. Tables have one row more than there are frames, row 0 standing before
 * the first frame, and spans are half-open.
 */
#include "vantrel/asr/context-biasing/ctc_dp_algorithm.h"

#include <gtest/gtest.h>

#include <random>

namespace vantrel {
namespace {

using DP = CtcDPAlgorithm;
using Occurrences = std::vector<DP::Occurrence>;
// Expected wherever no valid path exists, for example in rows with too few frames for the tokens.
constexpr float kNo = DP::kImpossible;

// Column n of the score table, row by row.
std::vector<float> fullMatch(const DP::LogProbs& logProbs, const std::vector<int64_t>& tokens, int64_t blank) {
  // Column n covers all n tokens, so row k holds the score of the whole sequence after k frames.
  const auto tables = DP::align(logProbs, tokens, blank);
  std::vector<float> column;
  for (const auto& row : tables.score) column.push_back(row[tokens.size()]);
  return column;
}

TEST(CtcDPAlgorithmTest, ExpansionAndCounting) {
  using Kind = DP::ExpandedSymbol::Kind;
  // Blanks surround each symbol, so three ids give seven symbols. The id -1 is the wildcard; it
  // and the blanks carry id 0, which has no meaning there.
  EXPECT_EQ(DP::expand({5, -1, 7}), (std::vector<DP::ExpandedSymbol>{{Kind::blank, 0},
                                                                     {Kind::token, 5},
                                                                     {Kind::blank, 0},
                                                                     {Kind::wildcard, 0},
                                                                     {Kind::blank, 0},
                                                                     {Kind::token, 7},
                                                                     {Kind::blank, 0}}));
  // Scores are divided by this count, so a wildcard must not raise it: three ids, two counted.
  EXPECT_EQ(DP::countScoredTokens({5, -1, 7}), 2);
  const auto empty = DP::align({{0, -1}, {0, -1}}, {}, 0);
  ASSERT_EQ(empty.score.size(), 3u);
  for (const auto& row : empty.score) EXPECT_EQ(row, std::vector<float>{0});
  EXPECT_TRUE(DP::findOccurrences({{0, -1}}, {}, true, 0, -100).empty());
  EXPECT_TRUE(DP::findOccurrences({{0, -1}}, {1, 1}, true, 0, -100).empty()) << "fewer frames than tokens";
  EXPECT_TRUE(DP::findOccurrences({}, {1}, true, 0, -100).empty());
}

TEST(CtcDPAlgorithmTest, PathRulesAsTheTableShowsThem) {
  // Rows are [blank, token 1, token 2]. Values computed by hand from the recurrences.
  struct Case {
    const char* what;
    DP::LogProbs logProbs;
    std::vector<int64_t> tokens;
    int64_t blank;
    std::vector<float> column;
  };
  // In the first case both tokens are 1, so a blank must separate them and three frames are the
  // minimum: 0 - 9 + 0 = -9 in row 3. In the last case one frame takes token 0 at -1 and the other
  // a free blank, so row 2 stays at -1, not -2.
  const std::vector<Case> cases = {
      {"a repeated token passes through a blank frame", {{-9, 0, -9}, {-9, 0, -9}, {-9, 0, -9}}, {1, 1}, 0,
       {kNo, kNo, kNo, -9}},
      {"different tokens follow each other directly", {{-10, 0, -9}, {-10, -9, 0}, {-10, -9, 0}}, {1, 2}, 0,
       {kNo, kNo, 0, 0}},
      {"a token outside the rows makes every path impossible", {{0, -1}, {0, -1}}, {5}, 0, {kNo, kNo, kNo}},
      {"a blank outside the rows is free", {{-1}, {-1}}, {0}, 7, {kNo, -1, -1}},
  };
  for (const auto& c : cases) EXPECT_EQ(fullMatch(c.logProbs, c.tokens, c.blank), c.column) << c.what;

  // The wildcard takes the middle frame for free and is not counted by the normaliser.
  const DP::LogProbs wild = {{-3, 0, -8}, {-2, -7, -6}, {-3, -8, 0}};
  // Frame 0 gives token 1 at 0 and frame 2 gives token 2 at 0. Charging the middle frame would
  // cost at least 2, so a total of 0 shows that the wildcard took it.
  const auto tables = DP::align(wild, {1, -1, 2}, 0);
  EXPECT_EQ(tables.score[3][3], 0.0f);
  EXPECT_EQ(tables.start[3][3], 0);
  EXPECT_EQ(tables.end[3][3], 3);
  EXPECT_EQ(DP::findOccurrences(wild, {1, -1, 2}, false, 0, -1), (Occurrences{{0.0f, 0, 3}}));
}

TEST(CtcDPAlgorithmTest, OccurrencesPeaksPlateausThresholdsAndMerging) {
  // A match may begin at any frame. Token 1 peaks at frame 1 with -1 and at frame 4 with -0.5;
  // frame 2 at -1.5 is only the slope after the first peak and yields no occurrence.
  const DP::LogProbs twoPeaks = {{0, -9, -9}, {-9, -1, -9}, {-9, -1.5, -9}, {-9, -9, -9}, {-9, -0.5, -9}, {-9, -9, -9}};
  const Occurrences both = {{-1.0f, 1, 2}, {-0.5f, 4, 5}};
  EXPECT_EQ(DP::findOccurrences(twoPeaks, {1}, false, 0, -5), both);
  EXPECT_EQ(DP::findOccurrences(twoPeaks, {1}, true, 0, -5), both) << "apart, so not merged";
  EXPECT_EQ(DP::findOccurrences(twoPeaks, {1}, false, 0, -1), both) << "the threshold is inclusive";
  EXPECT_EQ(DP::findOccurrences(twoPeaks, {1}, false, 0, -0.75f), (Occurrences{{-0.5f, 4, 5}}));
  EXPECT_TRUE(DP::findOccurrences(twoPeaks, {1}, false, 0, -0.4f).empty());

  // A flat run of equal scores gives its last row.
  EXPECT_EQ(DP::findOccurrences({{0, -1, -9}, {0, -1, -9}, {0, -1, -9}}, {1}, true, 0, -5), (Occurrences{{-1.0f, 2, 3}}));

  // The first peak ends where the second starts: merged into the better one's start, the later end.
  const DP::LogProbs touching = {{-1, -8, -8}, {-1, -2, -8}, {-4, -8, 0}, {-8, 0, -4}, {-2, -8, -1}, {-1, -4, -8}};
  // Each sum is divided by two tokens: frames 1 and 2 give (-2 + 0) / 2 = -1, frames 3 and 4 give
  // (0 - 1) / 2 = -0.5.
  EXPECT_EQ(DP::findOccurrences(touching, {1, 2}, false, 0, -6), (Occurrences{{-1.0f, 1, 3}, {-0.5f, 3, 5}}));
  EXPECT_EQ(DP::findOccurrences(touching, {1, 2}, true, 0, -6), (Occurrences{{-0.5f, 3, 5}}));
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(CtcDPAlgorithmLastColumnTest, MatchesTheFullTablesColumn) {
  // The fixed seed repeats the same frames on every run with a given library.
  std::mt19937 generator(17);
  std::normal_distribution<float> normal(-3.0f, 2.0f);
  // Covers a repeated token, a wildcard between tokens, wildcards alone, id 9 beyond the five
  // classes, and no tokens at all.
  const std::vector<std::vector<int64_t>> sequences = {{2}, {1, 1}, {0, -1, 3}, {-1, -1}, {3, 2, 3, 9}, {}};
  // Zero frames still leave row 0 to compare, and one frame is too short for several of the
  // sequences.
  for (int frames : {0, 1, 3, 12}) {
    CtcDPAlgorithm::LogProbs rows(static_cast<size_t>(frames), std::vector<float>(5));
    for (auto& row : rows) {
      for (auto& v : row) v = normal(generator);
    }
    // Results come back in the order of the sequences, which the index i below relies on.
    const auto together = CtcDPAlgorithm::alignLastColumns(rows, sequences, 4);
    ASSERT_EQ(together.size(), sequences.size());
    for (size_t i = 0; i < sequences.size(); ++i) {
      const auto& ids = sequences[i];
      SCOPED_TRACE(::testing::PrintToString(ids) + " over " + std::to_string(frames));
      // Equality is exact, so the variants must add in the same way and, for the spans, break ties
      // alike.
      EXPECT_EQ(together[i].score, CtcDPAlgorithm::alignLastColumn(rows, ids, 4).score);
      EXPECT_EQ(together[i].end, CtcDPAlgorithm::alignLastColumn(rows, ids, 4).end);
      const auto tables = CtcDPAlgorithm::align(rows, ids, 4);
      const auto column = CtcDPAlgorithm::alignLastColumn(rows, ids, 4);
      const size_t n = ids.size();
      ASSERT_EQ(column.score.size(), static_cast<size_t>(frames) + 1);
      for (size_t k = 0; k <= static_cast<size_t>(frames); ++k) {
        EXPECT_EQ(column.score[k], tables.score[k][n]) << k;
        EXPECT_EQ(column.start[k], tables.start[k][n]) << k;
        EXPECT_EQ(column.end[k], tables.end[k][n]) << k;
      }
    }
  }
}

}  // namespace
}  // namespace vantrel
