#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "transcription/bench/meeting.h"

namespace ostrel::bench {
namespace {

// Turns at 0-2, 3-5 and 6-8 s: which final (by the order they came) ends each, from where their
// words end. The live benchmarks time each turn's lag to that final.
TEST(FinalsEndingTurns, EachTurnIsEndedByItsLastFinalOrTheOneItsWordsWentOnInto) {
  const Turns turns{{0, 2}, {3, 5}, {6, 8}};
  struct Case {
    const char* name;
    std::vector<double> wordsEnds;
    std::vector<std::optional<std::size_t>> ending;
  };
  const std::vector<Case> cases{
      {"a final cut inside its turn ends nothing; an end placed past its turn stays with it",
       {1.0, 1.9, 5.2, 7.5},
       {1, 2, 3}},
      {"a turn joined to the next is ended by the next's first final", {1.9, 7.9}, {0, 1, 1}},
      {"a turn no final reached", {1.9}, {0, std::nullopt, std::nullopt}},
      {"words before every turn belong to none", {-0.5, 4.0}, {1, 1, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(finalsEndingTurns(turns, c.wordsEnds), c.ending) << c.name;
}

}  // namespace
}  // namespace ostrel::bench
