/*
 * Checks how a live transcript orders, shifts and announces its contents. Committed segments are
 * kept by start time with ids handed out in commit order, while volatile text is held per channel
 * until a commit clears it. Signal counters watch which changes notify, and the last test shows
 * that a reset transcript behaves like a new one, without its former offset provider.
 */
#include <gtest/gtest.h>

#include "transcription/live/live_transcript.h"

namespace ostrel {
namespace {

struct Notifications {
  int volatileTexts = 0, committed = 0, locale = 0, lastChannel = 0, nextID = 0;

  // Connections end with this object.
  QObject context;

  // The lambdas capture this, so the counters must stay where they were built while connected.
  // Using context as the receiver makes Qt drop the connections when it is destroyed, which lets
  // the transcript outlive the counters.
  explicit Notifications(LiveTranscript& live) {
    QObject::connect(&live, &LiveTranscript::volatileByChannelChanged, &context, [this] { ++volatileTexts; });
    QObject::connect(&live, &LiveTranscript::committedSegmentsChanged, &context, [this] { ++committed; });
    QObject::connect(&live, &LiveTranscript::detectedLocaleChanged, &context, [this] { ++locale; });
    QObject::connect(&live, &LiveTranscript::lastVolatileChannelChanged, &context, [this] { ++lastChannel; });
    QObject::connect(&live, &LiveTranscript::nextEntryIDChanged, &context, [this] { ++nextID; });
  }
};

// Each segment lasts one second and carries no word timings; a test that needs them adds them
// itself.
TranscriptSegment segment(double start, TranscriptChannel channel, std::string text) {
  return {start, start + 1, channel, std::move(text)};
}

std::vector<std::pair<std::int64_t, std::string>> entries(const LiveTranscript& live) {
  std::vector<std::pair<std::int64_t, std::string>> list;
  for (const auto& entry : live.committedSegments()) list.emplace_back(entry.id, entry.segment.text);
  return list;
}

TEST(LiveTranscript, CommitsLandInStartOrderAndSpeakerSegmentsMoveByTheOffsetReadEachTime) {
  LiveTranscript live;
  double offset = 0;
  int calls = 0;
  live.setSpeakerOffsetProvider([&] {
    ++calls;
    return offset;
  });
  // Leaves volatile text on the speaker channel so the end of the test can show that committing
  // empties the string but keeps the channel's key.
  live.setVolatileText(TranscriptChannel::speaker, "途中");
  live.commit(segment(5, TranscriptChannel::mic, "a"));
  live.commit(segment(5, TranscriptChannel::mic, "b"));
  EXPECT_EQ(calls, 0);
  offset = 0.5;
  auto late = segment(2, TranscriptChannel::speaker, "late");
  late.words = std::vector<TranscriptWord>{{2.1, 2.2, "late"}};
  live.commit(late);
  // A different offset before the mixed commit would expose a wrong shift: mixed must stay at 0,
  // and late must keep the 0.5 read when it was committed.
  offset = 10;
  live.commit(segment(0, TranscriptChannel::mixed, "mixed"));
  EXPECT_EQ(calls, 1);
  // Ids tell commit order and positions tell start order: mixed at 0, late at 2 + 0.5 = 2.5, then
  // a and b, both at 5, in the order they were committed.
  EXPECT_EQ(entries(live), (std::vector<std::pair<std::int64_t, std::string>>{{3, "mixed"}, {2, "late"}, {0, "a"}, {1, "b"}}));
  const auto& moved = live.committedSegments()[1].segment;
  EXPECT_EQ(moved.startSeconds, 2.5);
  EXPECT_EQ((*moved.words)[0].startSeconds, 2.6);
  EXPECT_EQ(live.committedSegments()[0].segment.startSeconds, 0);
  EXPECT_EQ(live.nextEntryID(), 4);
  ASSERT_TRUE(live.volatileByChannel().contains(TranscriptChannel::speaker));
  EXPECT_EQ(live.volatileByChannel().at(TranscriptChannel::speaker), "");
}

TEST(LiveTranscript, InPlaceEditsAlwaysNotifyAndEqualAssignmentsNever) {
  LiveTranscript live;
  Notifications seen(live);
  live.setVolatileText(TranscriptChannel::mic, "x");
  live.setVolatileText(TranscriptChannel::mic, "x");
  // Setting one channel's text notifies even when the text is the same, so two equal calls count
  // twice.
  EXPECT_EQ(seen.volatileTexts, 2);
  // The whole-property setters compare first. Each value here equals the current one, including
  // the initial locale, empty last channel and id 0, so no counter moves.
  live.setVolatileByChannel({{TranscriptChannel::mic, "x"}});
  live.setDetectedLocale("ja-JP");
  live.setLastVolatileChannel(std::nullopt);
  live.setNextEntryID(0);
  EXPECT_EQ(seen.volatileTexts, 2);
  EXPECT_EQ(seen.locale + seen.lastChannel + seen.nextID, 0);
  live.commit(segment(1, TranscriptChannel::mic, "a"));
  EXPECT_EQ(seen.committed, 1);
  EXPECT_EQ(seen.nextID, 1);
  // The third notification comes from the commit, which also clears the mic's volatile text.
  EXPECT_EQ(seen.volatileTexts, 3);
}

TEST(LiveTranscript, ResetReturnsToTheStartAndReplacesTheProvider) {
  LiveTranscript live;
  {
    // The inner scope ends the connections before the transcript is changed below. Resetting a
    // fresh transcript changes no value, so no signal may fire.
    Notifications seen(live);
    live.reset();
    EXPECT_EQ(seen.volatileTexts + seen.committed + seen.locale + seen.lastChannel + seen.nextID, 0);
  }
  live.setSpeakerOffsetProvider([] { return 3.0; });
  live.setDetectedLocale("en-US");
  live.setLastVolatileChannel(TranscriptChannel::speaker);
  live.commit(segment(1, TranscriptChannel::speaker, "a"));
  live.reset();
  EXPECT_TRUE(live.committedSegments().empty());
  EXPECT_TRUE(live.volatileByChannel().empty());
  EXPECT_EQ(live.detectedLocale(), "ja-JP");
  EXPECT_FALSE(live.lastVolatileChannel());
  // Had the provider of 3.0 survived the reset, this speaker segment would start at 4 rather than
  // 1. Its id of 0 shows that numbering restarted too.
  live.commit(segment(1, TranscriptChannel::speaker, "b"));
  EXPECT_EQ(live.committedSegments()[0].id, 0);
  EXPECT_EQ(live.committedSegments()[0].segment.startSeconds, 1);
}

}  // namespace
}  // namespace ostrel
