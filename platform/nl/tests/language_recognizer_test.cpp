/*
 * Runs CLD2 through LanguageRecognizer on real sentences and checks which language leads, how
 * strongly, and that the probabilities sum to 1. A second test narrows the constraints and expects
 * no result for text in the excluded language.
 */
#include <gtest/gtest.h>

#include "platform/nl/language_recognizer.h"

namespace platform::nl {
namespace {

TEST(LanguageRecognizer, JapaneseEnglishAndMixedSamples) {
  struct Case {
    const char* text;
    // Expected leading language, or none for no hypotheses.
    std::optional<Language> leader;
    // Lower bound for the leader's probability; not read when no leader is expected.
    double minimum;
  };
  const std::vector<Case> cases{
      {"今日の会議では来期の予算について話し合います。よろしくお願いします。", Language::japanese, 0.85},
      {"Let's go through the budget for next quarter and then talk about hiring.", Language::english, 0.85},
      {"はい、それでは next quarter の budget について確認しましょう。よろしくお願いします。", Language::japanese, 0.5},
      {"", std::nullopt, 0},
      {"\xff\xfe not text", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    LanguageRecognizer recognizer;
    recognizer.processString(c.text);
    const auto hypotheses = recognizer.languageHypotheses();
    if (!c.leader) {
      EXPECT_TRUE(hypotheses.empty()) << c.text;
      continue;
    }
    // Fatal on failure, because at() below would throw for a missing key.
    ASSERT_TRUE(hypotheses.count(*c.leader)) << c.text;
    EXPECT_GE(hypotheses.at(*c.leader), c.minimum) << c.text;
    double sum = 0;
    for (const auto& [language, p] : hypotheses) sum += p;
    EXPECT_NEAR(sum, 1.0, 1e-9) << c.text;
  }
}

TEST(LanguageRecognizer, ConstraintsLeaveOtherLanguagesOut) {
  LanguageRecognizer onlyJapanese({Language::japanese});
  // The English share is zeroed by the constraint and no Japanese is found, so the total is 0 and
  // nothing is stored.
  onlyJapanese.processString("Let's go through the budget for next quarter and then talk about hiring.");
  EXPECT_TRUE(onlyJapanese.languageHypotheses().empty());
}

}  // namespace
}  // namespace platform::nl
