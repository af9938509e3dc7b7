/*
 * Checks how a user's speaker edits are stored, resolved into names and carried over to a new
 * diarization run. The first tests are pure: an artifact and edits go in, and a roster or labelled
 * spans come out. The fixture tests go through the disk: each edit changes the stored edits and
 * then relabels the transcript, so both files are read back. The matcher tests pair stored
 * identities with the clusters of another run, and the last test grades how well spans support the
 * labels.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "library/model/recording_meta.h"
#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "platform/clock/manual_clock.h"
#include "transcription/speaker_edit.h"
#include "transcription/speaker_identity_matcher.h"
#include "transcription/speaker_spans.h"
#include "library/model/recording_id.h"
#include "transcription/transcript_file.h"

namespace ostrel {
namespace {

using SpeakerSpans::RosterEntry;

// Run ID and audio fingerprint are fixed, so a test about a second run or other audio has to
// change them itself.
SpeakersArtifact run(std::vector<SpeakerSpanRecord> spans, std::vector<SpeakerCluster> clusters = {}) {
  SpeakersArtifact artifact;
  artifact.version = 2;
  artifact.runID = "RUN-1";
  artifact.audioFingerprint = "fp";
  artifact.spans = std::move(spans);
  artifact.clusters = std::move(clusters);
  return artifact;
}

SpeakerSpanRecord span(std::string ref, double start, double end) { return {std::move(ref), start, end, 1, 1}; }

// Has no centroid, so it is tied to a speaker by its ref alone.
SpeakerIdentity identity(std::string stableID, std::optional<std::string> name, std::optional<std::string> ref) {
  return {std::move(stableID), std::move(name), {}, std::move(ref), std::nullopt};
}

TEST(SpeakerSpans, UnnamedSpeakersAreNumberedByFirstSpeech) {
  // Seconds in the roster come from the clusters: C and D have spans but no cluster and show 0,
  // while E has a cluster but never speaks and gets no row.
  const auto artifact = run({span("A", 3, 4), span("B", 1, 2), span("A", 0.5, 0.6), span("C", 5, 6), span("D", 5, 7)},
                            {{"A", 2, {}, 1}, {"B", 1, {}, 1}, {"E", 9, {}, 1}});
  // A's earliest start is its later-listed span; C and D tie at 5 s and keep list order.
  EXPECT_EQ(SpeakerSpans::roster(artifact, std::nullopt),
            (std::vector<RosterEntry>{{"A", "話者1", 2}, {"B", "話者2", 1}, {"C", "話者3", 0}, {"D", "話者4", 0}}));

  SpeakerEditsArtifact edits;
  // B's name uses up no number, so C, whose empty name counts as none, moves from 話者3 to 話者2. X is
  // in no span and adds no row.
  edits.identities = {identity("id-b", "佐藤", "B"), identity("id-c", "", "C"), identity("id-x", "誰か", "X")};
  EXPECT_EQ(SpeakerSpans::roster(artifact, edits),
            (std::vector<RosterEntry>{{"A", "話者1", 2}, {"B", "佐藤", 1}, {"C", "話者2", 0}, {"D", "話者3", 0}}));
}

TEST(SpeakerSpans, MergesFollowChainsStopAtCyclesAndOverridesComeFirst) {
  const auto artifact = run({span("A", 3, 4), span("B", 1, 2), span("C", 10, 12)},
                            {{"A", 2, {}, 1}, {"B", 1, {}, 1}, {"C", 2, {}, 1}});
  SpeakerEditsArtifact edits;
  // "C" has no matched ref, and "id-gone" stands for nobody in this run.
  edits.identities = {identity("id-a", "田中", "A"), identity("id-b", std::nullopt, "B"),
                      identity("C", std::nullopt, std::nullopt), identity("id-gone", std::nullopt, std::nullopt)};
  edits.merges = {{"id-a", {"id-b", "id-gone"}}};
  edits.spanOverrides = {{10, 12, "id-a"}, {20, 21, "id-gone"}};
  // A's 3 s are its own 2 and B's 1. The override of 10-12 s moves no seconds: C keeps its 2.
  EXPECT_EQ(SpeakerSpans::roster(artifact, edits),
            (std::vector<RosterEntry>{{"A", "田中", 3}, {"C", "話者1", 2}}));
  // The override is put in front of C's own 10-12 s span, which stays in the list. Both overlap a
  // segment there equally, and the first one wins a tie. The override for id-gone yields no span,
  // since that identity has no ref.
  EXPECT_EQ(SpeakerSpans::resolvedSpans(artifact, edits),
            (std::vector<LabelledSpan>{{"田中", 10, 12}, {"田中", 3, 4}, {"田中", 1, 2}, {"話者1", 10, 12}}));

  const std::map<std::string, std::string> cycle = {{"A", "B"}, {"B", "A"}, {"X", "Y"}, {"Y", "Z"}};
  // Inside a cycle each ref stays itself, so following the chain ends and neither speaker
  // disappears. X goes through Y to Z.
  EXPECT_EQ(SpeakerSpans::resolveMerges("A", cycle), "A");
  EXPECT_EQ(SpeakerSpans::resolveMerges("B", cycle), "B");
  EXPECT_EQ(SpeakerSpans::resolveMerges("X", cycle), "Z");
}

// A recording with two speakers, 0-10 s and 10-20 s, and one transcript segment for each. The
// system audio starts 0.75 s into the transcript's time.
class SpeakerEditTest : public testing::LibraryFolderTest {
 protected:
  const std::string id = "20260303-120000-edit";
  platform::ManualClock clock;

  void SetUp() override {
    std::filesystem::create_directories(recordingFolderURL(id));
    // The centroids are at right angles, so neither speaker can be taken for the other by
    // similarity.
    SpeakersArtifact artifact = run({span("1", 0, 10), span("2", 10, 20)}, {{"1", 10, {1, 0}, 1}, {"2", 10, {0, 1}, 1}});
    ASSERT_TRUE(artifact.write(id));
    Transcript transcript;
    transcript.locale = "ja-JP";
    // Less the 0.75 s offset these lie at 0.25-4.25 s and 11.75-13.25 s of the track, each inside
    // one speaker's span.
    transcript.segments = {{1, 5, TranscriptChannel::speaker, "前半"}, {12.5, 14, TranscriptChannel::speaker, "後半"}};
    ASSERT_TRUE(writeTranscriptFile(transcript, id));
    RecordingMeta meta;
    meta.id = id;
    meta.title = "t";
    meta.createdAt = clock.date();
    meta.status = "transcribed";
    meta.speakerOffsetSeconds = 0.75;
    ASSERT_TRUE(writeRecordingMeta(meta));
  }
  // Reads the file again on each call, so the tests see what was written; "-" stands for a segment
  // without a label.
  std::vector<std::string> labels() const {
    std::vector<std::string> who;
    const Transcript transcript = readTranscriptFile(id).value();
    for (const auto& segment : transcript.segments) who.push_back(segment.who.value_or("-"));
    return who;
  }
  SpeakerEditsArtifact edits() const { return SpeakerEditsArtifact::load(id).value(); }
};

TEST_F(SpeakerEditTest, RenamingMakesOneIdentityAndAnEmptyNameShowsTheNumberAgain) {
  ASSERT_TRUE(SpeakerEdit::applyRename(id, "2", "鈴木", clock).applied);
  ASSERT_EQ(edits().identities.size(), 1u);
  const SpeakerIdentity made = edits().identities[0];
  EXPECT_TRUE(made.stableID.starts_with("id-"));
  // "id-" and the 36 characters of a UUID.
  EXPECT_EQ(made.stableID.size(), 39u);
  // The cluster's centroid is stored with the name, as it is what a later run is matched by.
  EXPECT_EQ(made.centroid, (std::vector<float>{0, 1}));
  EXPECT_EQ(made.matchedRef, "2");
  EXPECT_EQ(made.matchedSimilarity, 1.0);
  EXPECT_EQ(edits().anchorRunID, "RUN-1");
  EXPECT_EQ(labels(), (std::vector<std::string>{"話者1", "鈴木"}));
  ASSERT_TRUE(SpeakerEdit::applyRename(id, "2", "", clock).applied);
  // Clearing the name keeps the identity and its stable ID, so merges and overrides that point to
  // it still hold.
  EXPECT_EQ(edits().identities.size(), 1u);
  EXPECT_EQ(edits().identities[0].stableID, made.stableID);
  EXPECT_EQ(labels(), (std::vector<std::string>{"話者1", "話者2"}));
}

TEST_F(SpeakerEditTest, AReassignedSegmentIsStoredOnTheTracksTimeBase) {
  ASSERT_TRUE(SpeakerEdit::applyReassign(id, "2", 0.75, 1, 5, clock).applied);
  ASSERT_TRUE(SpeakerEdit::applyReassign(id, "1", 0.75, 12.5, 14.0, clock).applied);
  ASSERT_EQ(edits().spanOverrides.size(), 2u);
  // 12.5 - 0.75 = 11.75 and 14 - 0.75 = 13.25. These values are exact in binary, so plain equality
  // works.
  EXPECT_EQ(edits().spanOverrides[1].startSeconds, 11.75);
  EXPECT_EQ(edits().spanOverrides[1].endSeconds, 13.25);
  EXPECT_EQ(labels(), (std::vector<std::string>{"話者2", "話者1"}));
  // Reassigning the same stretch replaces its override instead of adding a third, and it points to
  // the identity the first call made for speaker 2.
  ASSERT_TRUE(SpeakerEdit::applyReassign(id, "2", 0.75, 12.5, 14.0, clock).applied);
  ASSERT_EQ(edits().spanOverrides.size(), 2u);
  EXPECT_EQ(edits().spanOverrides[1].stableID, edits().identities[0].stableID);
}

TEST_F(SpeakerEditTest, MergingTwiceKeepsOneRecordAndOneSpeakerIsStillWritten) {
  ASSERT_TRUE(SpeakerEdit::applyMerge(id, "2", "1", clock).applied);
  ASSERT_TRUE(SpeakerEdit::applyMerge(id, "2", "1", clock).applied);
  // The second merge finds the first one's record and adds neither a record nor another `from`
  // entry.
  ASSERT_EQ(edits().merges.size(), 1u);
  EXPECT_EQ(edits().merges[0].from.size(), 1u);
  EXPECT_EQ(edits().merges[0].from[0], edits().identities[0].stableID);
  EXPECT_EQ(edits().merges[0].into, edits().identities[1].stableID);
  // Only one name is left, which unforced labelling would not write; an edit has to write it all
  // the same.
  EXPECT_EQ(labels(), (std::vector<std::string>{"話者1", "話者1"}));
}

TEST_F(SpeakerEditTest, WithoutARunNothingIsApplied) {
  std::filesystem::remove(recordingFileURL(id, "speakers.json"));
  // The broken edits file shows that a missing run ends the edit before that file is touched.
  writeText(recordingFileURL(id, "speaker-edits.json"), "not json");
  // The default result: not applied, but not "failed" either.
  EXPECT_EQ(SpeakerEdit::applyRename(id, "1", "x", clock), SpeakerLabelApplyResult{});
  EXPECT_EQ(readText(recordingFileURL(id, "speaker-edits.json")), "not json");
}

TEST_F(SpeakerEditTest, AnUnreadableEditsFileIsKeptAsideBeforeFreshEditsReplaceIt) {
  // The name of the kept copy contains the clock's time, so the test can work it out beforehand.
  clock.setWall(platform::Date::fromUnixSeconds(1772600000));
  const std::string aside = "speaker-edits.json.unreadable-" + formatLocalTimestamp(clock.date());
  writeText(recordingFileURL(id, "speaker-edits.json"), R"({"identities":[{"stableID":"id-old","displayName":"山田")");
  ASSERT_TRUE(SpeakerEdit::applyRename(id, "1", "新しい名前", clock).applied);
  EXPECT_EQ(readText(recordingFolderURL(id) / aside), R"({"identities":[{"stableID":"id-old","displayName":"山田")");
  // Nothing is salvaged from the broken text; the new file holds just the new identity.
  ASSERT_EQ(edits().identities.size(), 1u);
  EXPECT_EQ(edits().identities[0].displayName, "新しい名前");
}

TEST_F(SpeakerEditTest, AnUnreadableEditsFileThatCannotBeKeptRefusesTheEdit) {
  // The manual clock stands still unless moved, so the edit will arrive at this same name.
  const std::string aside = "speaker-edits.json.unreadable-" + formatLocalTimestamp(clock.date());
  // A folder of that name with something in it cannot be replaced by the file.
  writeText(recordingFolderURL(id) / aside / "occupied", "x");
  writeText(recordingFileURL(id, "speaker-edits.json"), "{broken");
  const std::string transcriptBefore = readText(recordingFileURL(id, "transcript.json"));
  EXPECT_EQ(SpeakerEdit::applyRename(id, "1", "x", clock), (SpeakerLabelApplyResult{"failed", false}));
  EXPECT_EQ(readText(recordingFileURL(id, "speaker-edits.json")), "{broken");
  // The edit gives up before relabelling, so the transcript does not show a name that was never
  // stored.
  EXPECT_EQ(readText(recordingFileURL(id, "transcript.json")), transcriptBefore);
}

TEST(SpeakerIdentityMatcher, GreedyPairsByCentroidSimilarity) {
  SpeakerEditsArtifact stored;
  stored.audioSource = DiarizationAudioSource::speaker;
  stored.audioFingerprint = "fp";
  // Against x, id-1 scores 1 and id-2 about 0.99; id-4 is close to z alone.
  stored.identities = {{"id-1", "A", {1, 0}, "old1", 1.0}, {"id-2", "B", {0.9f, 0.1f}, "old2", 1.0},
                       {"id-3", "C", {1, 0, 0}, "old3", 1.0}, {"id-4", std::nullopt, {-1, 0}, "old4", 1.0}};
  stored.merges = {{"id-1", {"id-4"}}};
  stored.spanOverrides = {{1, 2, "id-1"}};
  // The fingerprint and audio source equal the stored ones, which is what lets the span overrides
  // survive.
  SpeakersArtifact next = run({}, {{"x", 1, {1, 0}, 1}, {"y", 1, {0.6f, 0.8f}, 1}, {"z", 1, {-1, 0.1f}, 1}});
  next.runID = "RUN-2";
  next.audioSource = DiarizationAudioSource::speaker;
  const auto matched = SpeakerIdentityMatcher::match(stored, next);
  EXPECT_EQ(matched.anchorRunID, "RUN-2");
  EXPECT_EQ(matched.merges, stored.merges);
  EXPECT_EQ(matched.spanOverrides, stored.spanOverrides);
  EXPECT_EQ(matched.identities[0].matchedRef, "x");
  // id-2 also points at x but less closely; y is its next candidate above 0.5.
  EXPECT_EQ(matched.identities[1].matchedRef, "y");
  // y has length 1, so only id-2's length, the root of 0.82, divides: 0.62 / 0.906 is about 0.68.
  EXPECT_NEAR(*matched.identities[1].matchedSimilarity, (0.9 * 0.6 + 0.1 * 0.8) / std::sqrt(0.82), 1e-6);
  EXPECT_FALSE(matched.identities[2].matchedRef) << "another embedding length never matches";
  EXPECT_FALSE(matched.identities[2].matchedSimilarity);
  // An identity without a name is matched too, so merges that refer to it keep their meaning.
  EXPECT_EQ(matched.identities[3].matchedRef, "z");
  EXPECT_EQ(matched.identities[3].displayName, std::nullopt);
  stored.identities.push_back({"id-5", "E", {0, 1}, "old5", 1.0});
  const auto crowded = SpeakerIdentityMatcher::match(stored, next);
  EXPECT_EQ(crowded.identities[4].matchedRef, "y") << "0.8 beats id-2's 0.68 for y";
  // x went to id-1 and y to id-5, and z points the other way. The old ref is cleared rather than
  // kept, as it belonged to the earlier run.
  EXPECT_EQ(crowded.identities[1].matchedRef, std::nullopt);
  EXPECT_EQ(crowded.identities[1].matchedSimilarity, std::nullopt);

  next.audioFingerprint = "other";
  // Overrides are times on one particular track and mean nothing on other audio.
  EXPECT_TRUE(SpeakerIdentityMatcher::match(stored, next).spanOverrides.empty());
  // Put back so that the audio source is the one difference in the next check.
  next.audioFingerprint = "fp";
  next.audioSource = DiarizationAudioSource::mic;
  EXPECT_TRUE(SpeakerIdentityMatcher::match(stored, next).spanOverrides.empty());
}

TEST(SpeakerIdentityMatcher, HalfIsEnough) {
  SpeakerEditsArtifact stored;
  stored.identities = {{"id-1", std::nullopt, {1, 1, 1, 1}, std::nullopt, std::nullopt}};
  const auto at = [&](std::vector<float> centroid) {
    return SpeakerIdentityMatcher::match(stored, run({}, {{"x", 1, std::move(centroid), 1}})).identities[0].matchedRef;
  };
  // {1, 1, 1, 1} has length 2, so the similarity is 1 / 2. Below, 0.99 / 2 falls just short of the
  // limit.
  EXPECT_EQ(at({1, 0, 0, 0}), "x") << "exactly 0.5";
  EXPECT_EQ(at({1, -0.01f, 0, 0}), std::nullopt);
}

TEST(SpeakerLabelConfidence, TiersFromTheBestCoveringSpan) {
  std::vector<TranscriptSegment> segments = {{2, 6, TranscriptChannel::speaker, "a", "話者1"},
                                             {2, 6, TranscriptChannel::mic, "b", "話者1"},
                                             {2, 6, TranscriptChannel::speaker, "c"},
                                             {7, 7, TranscriptChannel::speaker, "d", "話者1"},
                                             {30, 31, TranscriptChannel::speaker, "e", "話者1"},
                                             {8, 10, TranscriptChannel::speaker, "f", "話者2"}};
  const std::vector<SpeakerSpanRecord> spans = {{"1", 0, 2, 0.5, 0.75}, {"2", 6, 8, 0.4, 0.9}};
  using SpeakerLabelConfidence::Tier;
  // Two seconds come off the segments' times. The first becomes 0-4 s, half covered by span 1, and
  // is high. The last becomes 6-8 s, fully covered by span 2, yet is low: its first score is 0.4
  // against 0.5. Segments of no length or far from every span are uncertain, and those unlabelled
  // or on the other channel get no entry.
  const auto tiers = SpeakerLabelConfidence::tier(segments, spans, DiarizationAudioSource::speaker, 2);
  EXPECT_EQ(tiers, (std::map<std::size_t, Tier>{{0, Tier::high}, {3, Tier::uncertain}, {4, Tier::uncertain},
                                                {5, Tier::low}}));
  // The offset applies to the system audio only: at 2-6 s the microphone segment falls in the gap
  // between the spans.
  const auto micTiers = SpeakerLabelConfidence::tier(segments, spans, DiarizationAudioSource::mic, 2);
  // Without the offset no span meets the microphone segment.
  EXPECT_EQ(micTiers, (std::map<std::size_t, Tier>{{1, Tier::uncertain}}));
  // Without spans there are no tiers at all, not uncertain ones.
  EXPECT_TRUE(SpeakerLabelConfidence::tier(segments, {}, DiarizationAudioSource::speaker, 0).empty());
}

}  // namespace
}  // namespace ostrel
