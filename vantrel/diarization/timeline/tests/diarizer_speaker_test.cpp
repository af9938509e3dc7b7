/*
 * Pins down how segments compare, convert from seconds and merge, and how a speaker's two segment
 * lists change. The speaker test is one sequence in which each step works on the lists left by the
 * one before, so moving a statement changes the expected counts.
 */
#include "vantrel/diarization/timeline/diarizer_speaker.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

DiarizerSegment segment(std::int64_t start, std::int64_t end, bool finalized = true, std::int64_t track = 0,
                        float activity = 1.0f) {
  return DiarizerSegment(track, start, end, finalized, 0.08f, activity);
}

TEST(DiarizerSegmentTest, OrderEqualityAndTimes) {
  // The start frame decides first, then the end, and the track only breaks a tie.
  EXPECT_TRUE(segment(5, 8, true, 0) < segment(5, 8, true, 1));
  EXPECT_TRUE(segment(5, 8) < segment(5, 9));
  EXPECT_TRUE(segment(4, 9) < segment(5, 8));
  // Equality ignores the finalized flag and the activity, and the id too, which differs even
  // between segments built from the same values.
  EXPECT_EQ(segment(5, 8, true, 1, 0.2f), segment(5, 8, false, 1, 0.9f));
  EXPECT_NE(segment(5, 8, true, 1).id, segment(5, 8, true, 1).id);

  // 0.2 / 0.08 is 2.5 and 0.44 / 0.08 is 5.5; both round up, giving frames 3 to 6.
  const auto fromTimes = DiarizerSegment::fromTimes(2, 0.2f, 0.44f, true, 0.08f, 0.5f);
  EXPECT_EQ(fromTimes.startFrame, 3);
  EXPECT_EQ(fromTimes.endFrame, 6);
  EXPECT_EQ(fromTimes.speakerLabel(), "Speaker 2");
  EXPECT_FLOAT_EQ(fromTimes.duration(), 0.24f);

  // Segments that merely touch count as overlapping.
  EXPECT_TRUE(segment(0, 5).overlaps(segment(5, 9)));
  EXPECT_FALSE(segment(0, 4).overlaps(segment(5, 9)));
  auto joined = segment(0, 10, true, 0, 1.0f);
  // The gap from 10 to 20 joins the span but not the average: ten frames at 1.0 and ten at 0.0
  // give 0.5.
  joined.absorb(segment(20, 30, true, 0, 0.0f));
  EXPECT_EQ(joined.startFrame, 0);
  EXPECT_EQ(joined.endFrame, 30);
  EXPECT_FLOAT_EQ(joined.activity, 0.5f);
}

TEST(DiarizerSpeakerTest, LabelListsAndPopping) {
  DiarizerSpeaker speaker(2);
  EXPECT_EQ(speaker.label(), "Speaker 2");
  speaker.setName("Ann");
  EXPECT_EQ(speaker.label(), "Ann");
  speaker.setName(std::nullopt);
  EXPECT_EQ(speaker.label(), "Speaker 2");

  const auto a = segment(0, 2), b = segment(4, 9), c = segment(12, 15, false);
  speaker.appendFinalized(a);
  // append picks the list by the segment's own isFinalized flag.
  speaker.append(b);
  speaker.append(c);
  EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
  EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
  EXPECT_EQ(speaker.lastSegment()->id, c.id);
  EXPECT_EQ(speaker.speechFrameCount(), 2 + 5 + 3);
  EXPECT_FLOAT_EQ(speaker.speechDuration(), 0.08f * 2 + 0.08f * 5 + 0.08f * 3);

  // The argument is the earliest start that may be popped: c starts at 12, so 13 refuses it.
  EXPECT_FALSE(speaker.popLastSegment(13));
  EXPECT_EQ(speaker.popLastSegment()->id, c.id);
  EXPECT_FALSE(speaker.popLastSegment(10));
  EXPECT_EQ(speaker.popLastSegment(4)->id, b.id);
  EXPECT_EQ(speaker.segmentCount(), 1);

  speaker.appendTentative(c);
  speaker.finalizeSegments();
  const auto finalized = speaker.finalizedSegments();
  ASSERT_EQ(finalized.size(), 2u);
  // Finalizing moves c between lists without changing its flag.
  EXPECT_FALSE(finalized.back().isFinalized);
  EXPECT_EQ(speaker.tentativeSegmentCount(), 0);

  const auto saved = speaker.snapshot();
  DiarizerSpeaker copy(saved);
  EXPECT_NE(copy.id(), speaker.id());
  EXPECT_EQ(copy.finalizedSegments(), saved.finalizedSegments);
  speaker.clearSegments();
  speaker.setName("Bob");
  // Passing true keeps the current name and brings back only the segments.
  speaker.restore(saved, true);
  EXPECT_EQ(speaker.name(), std::optional<std::string>("Bob"));
  EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
}

}  // namespace
}  // namespace vantrel
