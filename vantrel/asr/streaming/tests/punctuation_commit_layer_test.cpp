/*
 * Drives a PunctuationCommitLayer with text and a hand-moved clock, and checks how each call
 * splits the text into a committed part and a ghost part. The fixture builds layers on one
 * ManualClock and copies the updates they report into one list, so a test can compare what a call
 * returns with what the callback saw. Time passes only through advanceSeconds, so the one-second
 * time-out is tested without sleeping. Layers of one test share the list, so tests clear it or
 * count on from its last size.
 */
#include "vantrel/asr/streaming/punctuation_commit_layer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/clock/manual_clock.h"

namespace vantrel {
namespace {

using Case = CommitReason::Case;

class PunctuationCommit : public ::testing::Test {
 protected:
  std::shared_ptr<PunctuationCommitLayer> make(bool commitOnTimeout = true, std::set<std::string> marks = {".", "!", "?"}) {
    auto layer = PunctuationCommitLayer::create(clock, 1.0, std::move(marks), commitOnTimeout);
    layer->setUpdateCallback([this](const CommitLayerUpdate& update) { reported.push_back(update); });
    return layer;
  }
  platform::ManualClock clock;
  std::vector<CommitLayerUpdate> reported;
};

TEST_F(PunctuationCommit, TextIsCutAfterItsLastMark) {
  struct Row {
    std::string text;
    std::string committed, ghost;
    std::optional<std::string> mark;
  };
  // The cut falls after the last mark and the whitespace that follows it: "Yes. Why? Because"
  // commits through "? ". Where the text has no whitespace there, one space is added, so "a.b"
  // gives "a. " and "b".
  for (const auto& row : std::vector<Row>{{"Hello world. How are", "Hello world. ", "How are", "."},
                                          {"Done!", "Done! ", "", "!"},
                                          {"Yes. Why? Because", "Yes. Why? ", "Because", "?"},
                                          {"Ok.\n  next", "Ok.\n  ", "next", "."},
                                          {". and", ". ", "and", "."},
                                          {"a.b", "a. ", "b", "."},
                                          {"no marks here", "", "no marks here", std::nullopt},
                                          {"", "", "", std::nullopt}}) {
    reported.clear();
    auto layer = make();
    const auto update = layer->processText(row.text);
    EXPECT_EQ(update.committedText, row.committed) << row.text;
    EXPECT_EQ(update.ghostText, row.ghost) << row.text;
    EXPECT_EQ(update.totalText, row.committed + row.ghost) << row.text;
    EXPECT_EQ(update.lastCommitReason,
              row.mark ? std::optional(CommitReason::punctuation(*row.mark)) : std::nullopt) << row.text;
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].totalText, update.totalText);
  }
  // With an empty mark set nothing counts as a mark, so the whole text stays ghost.
  auto unmarked = make(true, {});
  EXPECT_EQ(unmarked->processText("Stop. Go").ghostText, "Stop. Go");
}

TEST_F(PunctuationCommit, ManualAndEndOfUtteranceCommitsJoinWithOneSpace) {
  auto layer = make();
  layer->processText("A.");  // committed "A. "
  // The committed "A. " already ends in a space, so committing "b" adds no second one.
  layer->processText("b");
  auto update = layer->commitNow();
  EXPECT_EQ(update.committedText, "A. b");
  EXPECT_EQ(update.lastCommitReason, CommitReason::of(Case::manualCommit));
  // Later text follows the committed text with no separator of its own.
  EXPECT_EQ(layer->processText("c").totalText, "A. bc");
  EXPECT_EQ(layer->processText("c. d").committedText, "A. bc. ");
  EXPECT_EQ(layer->commitEndOfUtterance().committedText, "A. bc. d");
  // An empty ghost still gives an update with its reason.
  reported.clear();
  update = layer->commitEndOfUtterance();
  EXPECT_EQ(update.committedText, "A. bc. d");
  EXPECT_EQ(update.lastCommitReason, CommitReason::of(Case::endOfUtterance));
  EXPECT_EQ(reported.size(), 1u);
  layer->reset();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[1].totalText, "");
  EXPECT_EQ(reported[1].committedText, "");
  EXPECT_FALSE(reported[1].lastCommitReason);
}

TEST_F(PunctuationCommit, QuietGhostTextIsCommittedOnceAfterTheTimeOut) {
  auto layer = make();
  layer->processText("first");
  clock.advanceSeconds(0.6);
  layer->processText("second try");  // restarts the time-out
  // By now 1.2 s have passed since "first" but only 0.6 s since "second try", so nothing is due.
  // The next 0.5 s bring the second wait to 1.1 s, past the limit.
  clock.advanceSeconds(0.6);
  ASSERT_EQ(reported.size(), 2u);
  clock.advanceSeconds(0.5);
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_EQ(reported[2].committedText, "second try");
  EXPECT_EQ(reported[2].ghostText, "");
  EXPECT_EQ(reported[2].lastCommitReason, CommitReason::of(Case::debounceTimeout));
  clock.advanceSeconds(5);
  EXPECT_EQ(reported.size(), 3u);
  // The rest after a punctuation commit waits for the next call, and so does an empty ghost.
  layer->processText("Yes. and");
  layer->commitNow();
  layer->processText("");
  clock.advanceSeconds(5);
  // The three calls add one update each to the earlier three; a time-out would have made it more.
  EXPECT_EQ(reported.size(), 6u);

  auto off = make(false);
  reported.clear();
  off->processText("never by time");
  clock.advanceSeconds(10);
  EXPECT_EQ(reported.size(), 1u);
  // A released layer is not kept alive by its timer.
  auto gone = make();
  gone->processText("pending");
  // Drops the only reference while the time-out is pending; the list then holds just the updates
  // of the two processText calls.
  gone.reset();
  clock.advanceSeconds(10);
  EXPECT_EQ(reported.size(), 2u);
}

TEST_F(PunctuationCommit, TimeOutsThatCannotBeWaitedAreRefused) {
  EXPECT_FALSE(PunctuationCommitLayer::create(clock, -1.0));
  EXPECT_FALSE(PunctuationCommitLayer::create(clock, std::nan("")));
  EXPECT_FALSE(PunctuationCommitLayer::create(clock, INFINITY));
  // Zero is the lowest time-out accepted.
  EXPECT_TRUE(PunctuationCommitLayer::create(clock, 0.0));
}

}  // namespace
}  // namespace vantrel
