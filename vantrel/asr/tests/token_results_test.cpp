/*
 * Pins down how AsrManager turns token ids, frames and confidences into text, timings and an
 * overall score, and how it drops tokens repeated between windows. The fixture tests share a
 * four-entry vocabulary and a sink that records log output, while the piece-text test calls a
 * static method and needs no manager.
 */
#include <gtest/gtest.h>

#include "platform/log/log_sinks.h"
#include "platform/testing/support/temporary_directory.h"
#include "vantrel/asr/asr_manager.h"

namespace vantrel {
namespace {

// U+2581 in UTF-8, which marks the start of a word inside a piece.
const std::string kTokenResultsMark = "\xE2\x96\x81";

// The default member initialisers run before the constructor body, so the sink is already in place
// while the manager is built. It must be declared before scoped, which is initialised from it.
class TokenResultsTest : public ::testing::Test {
 protected:
  TokenResultsTest() {
    AsrModels models;
    models.vocabulary = {{1, kTokenResultsMark + "hello"}, {2, kTokenResultsMark + "world"}, {3, "s"}, {7883, "."}};
    manager = std::make_unique<AsrManager>(ASRConfig::defaultConfig(), models);
  }
  std::unique_ptr<AsrManager> manager;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scoped{sink};
};

TEST_F(TokenResultsTest, TextFromTokens) {
  EXPECT_EQ(manager->tokensToText({}), "");
  // Id 42 is not in the vocabulary and adds nothing. The mark of the first word leaves no leading
  // space.
  EXPECT_EQ(manager->tokensToText({1, 42, 2}), "hello world");
  // Piece 3 has no word mark, so it joins the word before it.
  EXPECT_EQ(manager->tokensToText({1, 3}), "hellos");
}

// As the tokenizer's own decoder spells them.
TEST(PieceTexts, ByteFallbackUnknownAndControlPieces) {
  // There is one text for each piece: when several byte pieces form one character, the first
  // carries it and the rest stay empty, which keeps the indexes aligned.
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {{"<0xE6>", "<0x97>", "<0xA5>", "\xE2\x96\x81Go"}, {"\xE6\x97\xA5", "", "", " Go"}},
      {{"<0xE6>", "<0x97>", "x"}, {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "x"}},  // a character cut short: U+FFFD a byte
      {{"<unk>", "<s>", "</s>", "<pad>"}, {" \xE2\x81\x87 ", "", "", ""}},
      {{"<0x41>", "<0x42>"}, {"A", "B"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AsrManager::pieceTexts(c.pieces), c.texts);
}

TEST_F(TokenResultsTest, TimingsWithTheEmissionDelay) {
  // Keeps a value from the surrounding environment out of the calls after the loop, which rely on
  // the default.
  platform::testing::ScopedEnv unset("TDT_EMISSION_DELAY_FRAMES", nullptr);
  struct Case {
    const char* value;
    std::vector<std::int64_t> durations;
    double start, end;
  };
  // Token frames 10 and 14 after a delay of d: the first token's span.
  const std::vector<Case> cases = {
      {"1", {}, 0.72, 1.04},
      {nullptr, {}, 0.80, 1.12},  // a token starts at its own frame
      {"x1", {}, 0.80, 1.12},     // letters: the default
      {" 1", {}, 0.80, 1.12},
      {"-1", {}, 0.88, 1.20},     // one frame later
      {nullptr, {2, 0}, 0.80, 0.96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    platform::testing::ScopedEnv delay("TDT_EMISSION_DELAY_FRAMES", c.value);
    // A frame is 0.08 s. With a delay of 1, frame 10 starts at 9 * 0.08 = 0.72 and ends where the
    // next token starts, 13 * 0.08 = 1.04. A duration of 2 ends it at frame 12 instead, 0.96. The
    // variable changes after the manager is built, so it has to be read on each call.
    auto timings = manager->makeTokenTimings({1, 2}, {10, 14}, {0.5f, 0.6f}, c.durations);
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_NEAR(timings[0].startTime, c.start, 1e-9);
    EXPECT_NEAR(timings[0].endTime, c.end, 1e-9);
  }
  auto first = manager->makeTokenTimings({42}, {0}, {0.9f}, {});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].startTime, 0.0);
  EXPECT_EQ(first[0].token, "token_42");
  // Unlike tokensToText, a timing keeps the space of the word mark.
  EXPECT_EQ(manager->makeTokenTimings({1}, {0}, {0.9f}, {})[0].token, " hello");
  // Timings come out in frame order, so the token at frame 3 precedes the one at frame 5.
  auto sorted = manager->makeTokenTimings({100, 200}, {5, 3}, {0.1f, 0.2f}, {});
  EXPECT_EQ(sorted[0].tokenId, 200);
  // Three ids with two frames cannot be paired, and the result is empty.
  EXPECT_TRUE(manager->makeTokenTimings({1, 2, 3}, {1, 2}, {0.1f, 0.2f, 0.3f}, {}).empty());
}

TEST_F(TokenResultsTest, ResultConfidence) {
  // The score is the mean held between 0.1 and 1.0: 0.9 and 1.3 average 1.1 and give 1.0. A true
  // flag gives 0.1 whatever the confidences are.
  EXPECT_FLOAT_EQ(manager->computeConfidence(2, true, {0.9f, 0.9f}), 0.1f);
  EXPECT_FLOAT_EQ(manager->computeConfidence(2, false, {0.05f, 0.05f}), 0.1f);
  EXPECT_FLOAT_EQ(manager->computeConfidence(2, false, {0.9f, 1.3f}), 1.0f);
  EXPECT_FLOAT_EQ(manager->computeConfidence(2, false, {0.4f, 0.6f}), 0.5f);
  // Clears earlier messages, so the one found below must come from the call with one confidence
  // for two tokens, which falls back to 0.5.
  sink->clear();
  EXPECT_FLOAT_EQ(manager->computeConfidence(2, false, {0.9f}), 0.5f);
  EXPECT_TRUE(sink->contains("Expected token confidences but got none - this should not happen"));
}

TEST_F(TokenResultsTest, RepeatedWindowHeadIsRemoved) {
  using Ids = std::vector<std::int64_t>;
  struct Case {
    Ids previous, current, remaining;
    std::int64_t removed;
  };
  // In the first case 3, 4 ends the previous window and sits at index 1 of the current one, so the
  // 9 before it goes too and three are removed. A single shared token such as 5 is not enough, but
  // the full stop, 7883, is.
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, {9, 3, 4, 5}, {5}, 3},
      {{1, 6, 7, 8, 9}, {8, 9, 10}, {10}, 2},
      {{1, 2, 5}, {5, 6}, {5, 6}, 0},
      {{4, 7883}, {7883, 6}, {6}, 1},
      {{4, 7883}, {7883, 4, 7883, 6}, {6}, 3},
  };
  for (const auto& c : cases) {
    auto [remaining, removed] = manager->removeDuplicateTokenSequence(c.previous, c.current, 12);
    EXPECT_EQ(remaining, c.remaining);
    EXPECT_EQ(removed, c.removed);
  }
}

}  // namespace
}  // namespace vantrel
