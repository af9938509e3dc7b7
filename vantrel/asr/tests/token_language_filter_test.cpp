/*
 * Checks two ways of swapping a decoded token for another of the joint's top candidates: one for
 * restricted tokens, one for text outside the script of a hinted language. Both take the token and
 * its confidence by reference and keep the token when no candidate fits.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vantrel/asr/tdt_decoder_v3.h"

namespace vantrel {
namespace {

// Joined to the piece text with +, because in one literal the last hex escape would also take in
// following letters such as the "de" of the first piece.
const std::string kTokenLanguageFilterMark = "\xE2\x96\x81";

TEST(TokenLanguageFilter, RestrictedTokensGiveWayToLatinCandidates) {
  AsrVocabulary vocabulary{{506, kTokenLanguageFilterMark + "de"}, {1502, "la"}, {33, kTokenLanguageFilterMark + "el"}, {8192, "<blank>"}};
  std::int64_t token = 506;
  float confidence = 0.9f;
  const std::vector<std::int64_t> ids{506, 8192, 1502, 33};
  const std::vector<float> logits{4, 3, 2, 1};
  TdtDecoderV3::replaceRestrictedToken(token, confidence, ids, logits, vocabulary, 8192);
  // 506 and 1502 are restricted and 8192 is the blank, which leaves 33.
  EXPECT_EQ(token, 33);
  // The softmax runs over all four candidates, the passed-over ones included: 0.0498 / 1.553, or
  // about 0.032.
  EXPECT_NEAR(confidence, std::exp(1.0f - 4.0f) / (1 + std::exp(-1.0f) + std::exp(-2.0f) + std::exp(-3.0f)), 1e-6);

  token = 506;
  TdtDecoderV3::replaceRestrictedToken(token, confidence, {506, 8192, 1502}, {4, 3, 2}, vocabulary, 8192);
  EXPECT_EQ(token, 506);  // only restricted ids and the blank
}

TEST(TokenLanguageFilter, ScriptFilterKeepsTextInsideTheHintedScript) {
  AsrVocabulary vocabulary{{1, kTokenLanguageFilterMark + "hello"}, {2, kTokenLanguageFilterMark + "\xD0\xBF\xD1\x80\xD0\xB8"},  // при
                           {3, kTokenLanguageFilterMark + "z\xC5\xBC"},                                       // zż
                           {4, kTokenLanguageFilterMark}, {5, "a\tb"}, {6, kTokenLanguageFilterMark + "\xCE\xAC"}};             // ά
  struct Case {
    Language language;
    std::int64_t token;
    std::vector<std::int64_t> ids;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {Language::russian, 1, {1, 2}, 2},   // Latin text under a Cyrillic hint
      {Language::russian, 1, {1, 3}, 1},   // no Cyrillic candidate: kept
      {Language::polish, 3, {2, 3}, 3},    // ż lies in the Latin set
      {Language::russian, 4, {2}, 4},      // a bare word mark is never replaced
      {Language::greek, 6, {1}, 6},
      {Language::greek, 1, {1, 6}, 6},
      {Language::english, 5, {5, 1}, 1},   // a tab lies outside every script
      {Language::russian, 5, {5, 2}, 2},
      {Language::greek, 5, {5, 6}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "token " << c.token);
    std::int64_t token = c.token;
    float confidence = 0.5f;
    std::vector<float> logits(c.ids.size(), 0.0f);
    // The last id scores highest. Where the token is replaced, that id is the one expected;
    // keeping 1 against 3 shows that a high score alone is not enough.
    logits.back() = 0.1f;
    TdtDecoderV3::applyScriptFilter(token, confidence, c.ids, logits, c.language, &vocabulary, 8192);
    EXPECT_EQ(token, c.expected);
  }
}

}  // namespace
}  // namespace vantrel
