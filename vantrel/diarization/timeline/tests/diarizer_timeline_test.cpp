/*
 * Feeds small hand-made prediction arrays to a timeline and checks the segments, stored frames and
 * speakers that result. Most cases put a signal on track 0 alone, so the expected frames can be
 * counted by hand from the array. Several tests add a second chunk to the same timeline, where
 * frame numbers continue from the first. Segment ends are exclusive throughout.
 */
#include "vantrel/diarization/timeline/diarizer_timeline.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantrel {
namespace {

// Frame-major predictions for `n` tracks where only track 0 carries `track0`.
std::vector<float> trackZero(const std::vector<float>& track0, std::int64_t n = 4) {
  // The background of 0.1 lies below the default thresholds, so the other tracks produce no
  // segments and no speakers.
  std::vector<float> flat(track0.size() * static_cast<size_t>(n), 0.1f);
  for (size_t f = 0; f < track0.size(); ++f) flat[f * static_cast<size_t>(n)] = track0[f];
  return flat;
}

TEST(DiarizerTimelineTest, HysteresisOnTheDefaults) {
  DiarizerTimeline timeline;
  // 0.7 at frame 1 opens the run, 0.6 keeps it and 0.4 at frame 3 closes it, giving frames 1 to 3.
  // The activity is (0.7 + 0.6) / 2 = 0.65; the closing frame is not counted.
  auto update = timeline.addPredictions(trackZero({0.2f, 0.7f, 0.6f, 0.4f}), {});
  ASSERT_TRUE(update);
  ASSERT_EQ(update->finalizedSegments.size(), 1u);
  const auto& s = update->finalizedSegments[0];
  EXPECT_EQ(s.speakerIndex, 0);
  EXPECT_EQ(s.startFrame, 1);
  EXPECT_EQ(s.endFrame, 3);
  EXPECT_FLOAT_EQ(s.startTime(), 0.08f);
  EXPECT_FLOAT_EQ(s.endTime(), 0.24f);
  EXPECT_FLOAT_EQ(s.activity, 0.65f);
  EXPECT_TRUE(s.isFinalized);
  EXPECT_TRUE(update->tentativeSegments.empty());
  // A speaker exists only once its track has produced a segment, hence one and not four.
  EXPECT_EQ(timeline.speakers().size(), 1u);
  EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 1);

  // 0.5 never starts a run but keeps one going; NaN ends a run and never starts one.
  DiarizerTimeline edges;
  const float nan = std::nanf("");
  // 0.6 opens at frame 1 and the NaN at frame 3 closes it; 0.7 opens again at frame 5 and 0.4
  // closes that run at 6.
  auto edge = edges.addPredictions(trackZero({0.5f, 0.6f, 0.5f, nan, nan, 0.7f, 0.4f}), {});
  ASSERT_TRUE(edge);
  ASSERT_EQ(edge->finalizedSegments.size(), 2u);
  EXPECT_EQ(edge->finalizedSegments[0].startFrame, 1);
  EXPECT_EQ(edge->finalizedSegments[0].endFrame, 3);
  EXPECT_EQ(edge->finalizedSegments[1].startFrame, 5);
}

TEST(DiarizerTimelineTest, OpenRunIsTentativeUntilItEnds) {
  DiarizerTimeline timeline;
  // The last frame is still active, so the end at 4 is just the edge of the data and the segment
  // cannot be final yet.
  auto first = timeline.addPredictions(trackZero({0.2f, 0.7f, 0.6f, 0.6f}), {});
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->finalizedSegments.empty());
  ASSERT_EQ(first->tentativeSegments.size(), 1u);
  EXPECT_EQ(first->tentativeSegments[0].startFrame, 1);
  EXPECT_EQ(first->tentativeSegments[0].endFrame, 4);
  EXPECT_FALSE(first->tentativeSegments[0].isFinalized);
  EXPECT_NEAR(first->tentativeSegments[0].activity, (0.7f + 0.6f + 0.6f) / 3, 1e-6);
  // These are frames 4 and 5: 0.8 extends the open run and 0.1 closes it at 5. The tentative
  // segment is replaced by the final one, not kept beside it.
  auto second = timeline.addPredictions(trackZero({0.8f, 0.1f}), {});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->finalizedSegments.size(), 1u);
  EXPECT_EQ(second->finalizedSegments[0].endFrame, 5);
  EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 0);
}

TEST(DiarizerTimelineTest, MinimumDurationsAndPadding) {
  auto config = DiarizerTimelineConfig::defaultConfig();
  // A run that has ended must now wait for a possible new onset within two frames, so it is final
  // only once its end falls behind the last frame by enough.
  config.minFramesOff = 2;
  DiarizerTimeline bridging(config);
  // A run on frame 2 of four frames: end 3, horizon 2, so it stays pending.
  auto first = bridging.addPredictions(trackZero({0.1f, 0.1f, 0.9f, 0.1f}), {});
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->finalizedSegments.empty());
  ASSERT_EQ(first->tentativeSegments.size(), 1u);
  EXPECT_EQ(first->tentativeSegments[0].startFrame, 2);
  EXPECT_EQ(first->tentativeSegments[0].endFrame, 3);
  // An onset at absolute frame 5 re-opens it; the activity averages only the run frames.
  auto second = bridging.addPredictions(trackZero({0.1f, 0.7f, 0.1f, 0.1f, 0.1f, 0.1f}), {});
  ASSERT_TRUE(second);
  // This chunk covers frames 4 to 9, so the horizon is 10 - 2 = 8. The joined run ends at 6,
  // behind the horizon, and is settled.
  ASSERT_EQ(second->finalizedSegments.size(), 1u);
  EXPECT_EQ(second->finalizedSegments[0].startFrame, 2);
  EXPECT_EQ(second->finalizedSegments[0].endFrame, 6);
  EXPECT_FLOAT_EQ(second->finalizedSegments[0].activity, (0.9f + 0.7f) / 2);

  config = DiarizerTimelineConfig::defaultConfig();
  config.minFramesOn = 3;
  DiarizerTimeline minimum(config);
  // The run over frames 0 and 1 is one frame short of the minimum and vanishes; the run over
  // frames 3 to 5 just meets it.
  auto runs = minimum.addPredictions(trackZero({0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.9f, 0.1f}), {});
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->finalizedSegments.size(), 1u);
  EXPECT_EQ(runs->finalizedSegments[0].startFrame, 3);

  config = DiarizerTimelineConfig::defaultConfig();
  config.onsetPadFrames = 2;
  DiarizerTimeline padded(config);
  auto early = padded.addPredictions(trackZero({0.9f, 0.1f, 0.1f, 0.1f, 0.1f}), {});
  ASSERT_TRUE(early);
  ASSERT_EQ(early->finalizedSegments.size(), 1u);
  // The padded start is not clamped to the beginning of the recording: 0 - 2 stays -2, and its
  // time is negative as well.
  EXPECT_EQ(early->finalizedSegments[0].startFrame, -2);
  EXPECT_LT(early->finalizedSegments[0].startTime(), 0.0f);

  // A missing speaker count gives 1 here, not the 4 that the struct defaults to. The expected
  // frames match a frame of 0.08 s: 0.2 s is 2.5 frames, 0.04 s is 0.5 and 0.12 s is 1.5.
  const auto seconds = DiarizerTimelineConfig::withSeconds(std::nullopt, std::nullopt, 0.5f, 0.5f, 0.2f, 0.04f, 0.12f, 0.0f);
  EXPECT_EQ(seconds.numSpeakers, 1);
  EXPECT_EQ(seconds.onsetPadFrames, 3);   // 2.5 rounds away from zero
  EXPECT_EQ(seconds.offsetPadFrames, 1);  // 0.5 too
  EXPECT_EQ(seconds.minFramesOn, 2);
}

TEST(DiarizerTimelineTest, LogitActivity) {
  auto config = DiarizerTimelineConfig::defaultConfig();
  config.activityType = DiarizerActivityType::logits;
  DiarizerTimeline timeline(config);
  // 0.75 becomes ln(0.75 / 0.25) = ln 3. A probability of 1.0 would give infinity, so it is capped
  // at 0.999999 first.
  auto update = timeline.addPredictions(trackZero({0.75f, 0.1f, 1.0f, 0.1f}), {});
  ASSERT_TRUE(update);
  ASSERT_EQ(update->finalizedSegments.size(), 2u);
  EXPECT_NEAR(update->finalizedSegments[0].activity, std::log(3.0f), 1e-5);
  // The expected value has to be worked out in float as well. Rounding in 1 - 0.999999f shifts the
  // logarithm from about 13.816 to 13.802, which is more than the tolerance.
  EXPECT_NEAR(update->finalizedSegments[1].activity, std::log(0.999999f / (1 - 0.999999f)), 1e-3);
  EXPECT_GT(update->finalizedSegments[1].activity, 13.7f);
}

TEST(DiarizerTimelineTest, StoredFramesAreBounded) {
  auto config = DiarizerTimelineConfig::defaultConfig();
  // Nothing may be stored, yet the frames are still counted; reading frame 4 then gives NaN
  // although it was seen.
  config.maxStoredFrames = 0;
  DiarizerTimeline none(config);
  ASSERT_TRUE(none.addPredictions(trackZero(std::vector<float>(5, 0.2f)), {}));
  EXPECT_TRUE(none.finalizedPredictions().empty());
  EXPECT_EQ(none.numFinalizedFrames(), 5);
  EXPECT_TRUE(std::isnan(none.finalizedPrediction(0, 4)));

  config.maxStoredFrames = 10;
  DiarizerTimeline ten(config);
  std::vector<float> frames(25);
  // Each value encodes its own frame number, frame 15 holding 0.15, so a read after trimming shows
  // at once whether the index has shifted.
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i) / 100.0f;
  ASSERT_TRUE(ten.addPredictions(trackZero(std::vector<float>(frames.begin(), frames.begin() + 12)), {}));
  ASSERT_TRUE(ten.addPredictions(trackZero(std::vector<float>(frames.begin() + 12, frames.end())), {0.3f, 0, 0, 0}));
  // Of 25 frames the last ten remain, 15 to 24, which makes 40 values for four tracks. Frame 14
  // has been trimmed and frame 25 is tentative, so both are NaN as finalized reads.
  EXPECT_EQ(ten.finalizedPredictions().size(), 40u);
  EXPECT_FLOAT_EQ(ten.finalizedPrediction(0, 15), 0.15f);
  EXPECT_FLOAT_EQ(ten.finalizedPrediction(0, 24), 0.24f);
  EXPECT_TRUE(std::isnan(ten.finalizedPrediction(0, 14)));
  EXPECT_TRUE(std::isnan(ten.finalizedPrediction(0, 25)));
  EXPECT_FLOAT_EQ(ten.tentativePrediction(0, 25), 0.3f);
  // The tracks run from 0 to 3, so 4 is out of range even though the frame exists.
  EXPECT_TRUE(std::isnan(ten.tentativePrediction(4, 25)));
}

TEST(DiarizerTimelineTest, MisalignedArraysChangeNothing) {
  DiarizerTimeline timeline;
  ASSERT_TRUE(timeline.addPredictions(trackZero({0.9f, 0.9f}), {}));
  const auto before = timeline.numFinalizedFrames();
  auto finalized = timeline.addPredictions(std::vector<float>(10, 0.9f), {});
  ASSERT_FALSE(finalized);
  EXPECT_EQ(finalized.error().description(), "The number of finalized predictions (10) isn't a multiple of the speaker count (4).");
  // The finalized part is valid by itself, being two rows of four, but the tentative part is not.
  // The later count shows that the valid half was not stored either.
  auto tentative = timeline.addPredictions(std::vector<float>(8, 0.9f), std::vector<float>(6, 0.9f));
  ASSERT_FALSE(tentative);
  EXPECT_EQ(tentative.error().description(), "The number of tentative predictions (6) isn't a multiple of the speaker count (4).");
  // A failed rebuild must not clear the timeline first: the two frames from the start of the test
  // are still there afterwards.
  EXPECT_FALSE(timeline.rebuild(std::vector<float>(3), {}, false, true));
  EXPECT_EQ(timeline.numFinalizedFrames(), before);
  EXPECT_EQ(timeline.finalizedPredictions().size(), 8u);
  EXPECT_FALSE(DiarizerTimeline::make(DiarizerTimelineConfig::defaultConfig(), std::vector<float>(5)));
}

TEST(DiarizerTimelineTest, FinalizeRebuildAndStorage) {
  DiarizerTimeline timeline;
  // The run starts in the finalized frame 1 and goes on through the tentative frames 2 and 3, so
  // it ends at 4 across the border between the arrays.
  ASSERT_TRUE(timeline.addPredictions(trackZero({0.1f, 0.9f}), trackZero({0.9f, 0.9f, 0.1f})));
  EXPECT_EQ(timeline.numTentativeFrames(), 3);
  timeline.finalize();
  EXPECT_EQ(timeline.numFinalizedFrames(), 5);
  EXPECT_TRUE(timeline.tentativePredictions().empty());
  const auto moved = timeline.speakers().at(0)->finalizedSegments();
  ASSERT_EQ(moved.size(), 1u);
  // The flag still tells that the segment came from tentative data, although it now sits in the
  // finalized list.
  EXPECT_FALSE(moved[0].isFinalized);
  EXPECT_EQ(moved[0].endFrame, 4);

  // Rebuilding from the whole arrays gives the same segment, now final.
  auto rebuilt = DiarizerTimeline::make(DiarizerTimelineConfig::defaultConfig(),
                                        trackZero({0.1f, 0.9f, 0.9f, 0.9f, 0.1f}), {}, true);
  ASSERT_TRUE(rebuilt);
  const auto finals = (*rebuilt)->speakers().at(0)->finalizedSegments();
  ASSERT_EQ(finals.size(), 1u);
  // This comparison passes because segment equality leaves out isFinalized; the flag is checked on
  // its own.
  EXPECT_EQ(finals[0], moved[0]);
  EXPECT_TRUE(finals[0].isFinalized);

  auto config = DiarizerTimelineConfig::defaultConfig();
  config.storeSegments = false;
  DiarizerTimeline unstored(config);
  auto update = unstored.addPredictions(trackZero({0.9f, 0.1f}), {});
  ASSERT_TRUE(update);
  // The caller still receives the segment in the update; only the speaker lists stay empty.
  EXPECT_EQ(update->finalizedSegments.size(), 1u);
  EXPECT_TRUE(unstored.speakers().empty());
}

TEST(DiarizerTimelineTest, SpeakerSlotsSnapshotsAndRestore) {
  DiarizerTimeline timeline;
  // Unindexed names fill the slots in order, one for each of the four tracks, so a fifth finds no
  // room.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(timeline.setSpeakerName("S" + std::to_string(i)));
  EXPECT_FALSE(timeline.setSpeakerName("extra"));
  EXPECT_FALSE(timeline.setSpeakerName("bad", 4));
  // Frees slot 3, which the next unindexed name takes.
  ASSERT_TRUE(timeline.removeSpeaker(3, true));
  EXPECT_FALSE(timeline.removeSpeaker(4, true));
  ASSERT_TRUE(timeline.addPredictions(trackZero({0.9f, 0.1f}), {}));
  // The state saved here has three speakers, two frames and one segment on track 0; everything
  // below is compared with it.
  const auto saved = timeline.snapshot();

  auto added = timeline.setSpeakerName("New");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->index(), 3);
  ASSERT_TRUE(added);
  timeline.setSpeakerName("Renamed", 0);
  ASSERT_TRUE(timeline.addPredictions(trackZero({0.9f, 0.1f}), {}));
  EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 2);

  // Passing false takes the speakers from the snapshot, which undoes the new name on track 0 as
  // well as the second segment.
  timeline.restore(saved, false);
  const auto speakers = timeline.speakers();
  EXPECT_EQ(speakers.size(), 3u);  // the speaker created after the snapshot is gone
  EXPECT_FALSE(speakers.count(3));
  EXPECT_EQ(speakers.at(0)->name(), std::optional<std::string>("S0"));
  EXPECT_EQ(speakers.at(0)->finalizedSegmentCount(), 1);
  EXPECT_EQ(timeline.numFinalizedFrames(), 2);

  DiarizerTimeline copy(saved, DiarizerTimelineConfig::defaultConfig());
  EXPECT_EQ(copy.speakers().size(), 3u);
  // Building from a snapshot creates separate speaker objects, so the copy and the source can
  // change independently.
  EXPECT_NE(copy.speakers().at(0)->id(), timeline.speakers().at(0)->id());

  // An open run is handed to a speaker inserted at its track.
  DiarizerTimeline open;
  // The run opens in finalized frame 1 and is still active in tentative frame 2, so it has no end
  // yet.
  ASSERT_TRUE(open.addPredictions(trackZero({0.1f, 0.9f}), trackZero({0.9f})));
  auto enrolled = std::make_shared<DiarizerSpeaker>(0, std::string("Ann"));
  ASSERT_TRUE(open.insertSpeaker(enrolled, 0, true));
  // The open run moves to the inserted speaker as a tentative segment, since it may still grow.
  EXPECT_EQ(enrolled->tentativeSegmentCount(), 1);
  EXPECT_EQ(open.speakers().at(0), enrolled);

  // Passing true keeps the speakers but empties their segment lists.
  timeline.reset(true);
  EXPECT_EQ(timeline.speakers().size(), 3u);
  EXPECT_FALSE(timeline.hasSegments());
  timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& s) { return s.index() == 1; });
  EXPECT_EQ(timeline.speakers().size(), 1u);
  timeline.reset(false);
  EXPECT_TRUE(timeline.speakers().empty());
  EXPECT_EQ(timeline.numFrames(), 0);
}

}  // namespace
}  // namespace vantrel
