/*
 * Checks how timed tokens become text runs: one per token when the second argument is false, one
 * per word when it is true.
 */
#include <gtest/gtest.h>

#include "transcription/speech/token_runs.h"

namespace ostrel {
namespace {

TEST(TokenRuns, JapaneseRunsPerTokenAndEnglishPerWordWithMeanConfidence) {
  // The escaped bytes are the word mark, which leaves no space at the start of the text. The blank
  // gives no run, so three tokens make two.
  const std::vector<TokenRunInput> japanese{
      {"\xE2\x96\x81今日", 0.0, 0.2, 0.9}, {"<blank>", 0.2, 0.2, 0.1}, {"は", 0.2, 0.3, 0.7}};
  const auto ja = runsFromTokens(japanese, false);
  ASSERT_EQ(ja.size(), 2u);
  EXPECT_EQ(ja[0].text, "今日");
  EXPECT_EQ(ja[1].text, "は");
  EXPECT_DOUBLE_EQ(ja[1].audioTimeRange->start, 0.2);
  EXPECT_NEAR(ja[1].audioTimeRange->duration, 0.1, 1e-12);
  // A Latin word keeps the space its word mark stands for, as in the tokenizer's text.
  const auto mixed = runsFromTokens({{"は", 0.0, 0.1, 0.9}, {"\xE2\x96\x81Google", 0.1, 0.3, 0.9}}, false);
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].text + mixed[1].text, "は Google");

  const std::vector<TokenRunInput> english{{"\xE2\x96\x81Hel", 0.0, 0.1, 0.8},
                                           {"lo", 0.1, 0.3, 0.6},
                                           {"\xE2\x96\x81world", 0.4, 0.6, 1.0}};
  const auto en = runsFromTokens(english, true);
  ASSERT_EQ(en.size(), 2u);
  EXPECT_EQ(en[0].text, "Hello");
  EXPECT_EQ(en[1].text, " world");
  // The word's confidence is the mean of its tokens, (0.8 + 0.6) / 2 = 0.7, and its range runs
  // from the first token's start to the last one's end.
  EXPECT_NEAR(*en[0].transcriptionConfidence, 0.7, 1e-12);
  EXPECT_DOUBLE_EQ(en[0].audioTimeRange->duration, 0.3);
  EXPECT_DOUBLE_EQ(en[1].audioTimeRange->start, 0.4);
}

}  // namespace
}  // namespace ostrel
