/*
 * Drives a SpeakerManager from outside and checks what it returns, which speakers it then holds
 * and what it logs. Each test builds its managers over one manual clock, so ages and update times
 * are exact and move when the test advances them. Speakers enter by assignment, bulk loading or
 * upsert, and later steps match, merge, move or remove them, so the steps within a test depend on
 * their order. Directions on the same axis are distance 0 apart and those on different axes 1.0,
 * which settles the threshold decisions.
 */
#include "vantrel/diarization/speakers/speaker_manager.h"

#include <gtest/gtest.h>

#include "speaker_fixtures.h"
#include "vantrel/diarization/speakers/speaker_utilities.h"

namespace vantrel {
namespace {

using testing::direction;

class SpeakerManagerTest : public ::testing::Test {
 protected:
  SpeakerManager make(float threshold = 0.5f) { return SpeakerManager(threshold, 0.3f, 1.0f, 2.0f, clock); }
  // With no name given the speaker is named after its id. It starts with 1 second of speech and no
  // stored raw embeddings, hence the 2 seconds expected below for two speakers together.
  Speaker known(const std::string& id, size_t axis, bool permanent = false) {
    return Speaker(id, std::nullopt, direction(axis), 1.0f, std::nullopt, std::nullopt, permanent, clock);
  }
  platform::ManualClock clock;
  testing::LogCapture log;
};

TEST_F(SpeakerManagerTest, FirstSpeakerIsOneAndLogsInf) {
  auto db = make();
  // Exactly 1.0 second is enough for a new speaker, while the 0.99 seconds tried below is not: the
  // minimum is inclusive.
  auto speaker = db.assignSpeaker(direction(0), 1.0f);
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->id, "1");
  EXPECT_EQ(speaker->name, "Speaker 1");
  EXPECT_EQ(speaker->rawEmbeddings.size(), 1u);
  EXPECT_TRUE(log.has("Created new speaker 1 (distance to closest: inf)"));
  EXPECT_EQ(db.nextSpeakerId(), 2);
  EXPECT_EQ(db.highestSpeakerId(), 1);

  EXPECT_FALSE(db.assignSpeaker(direction(5), 0.99f));
  EXPECT_TRUE(log.has("Audio segment too short (0.99s) to create new speaker"));
  EXPECT_FALSE(db.assignSpeaker(std::vector<float>(255, 0.1f), 5.0f));
  EXPECT_FALSE(db.assignSpeaker(std::vector<float>(257, 0.1f), 5.0f));
  EXPECT_TRUE(log.has("Invalid embedding size: 257"));
  EXPECT_EQ(db.speakerCount(), 1);

  // An all-zero embedding never matches; long enough it starts a speaker without history.
  auto silent = db.assignSpeaker(std::vector<float>(256, 0.0f), 2.0f);
  ASSERT_TRUE(silent);
  // The refused calls above used up no number, so this speaker gets 2.
  EXPECT_EQ(silent->id, "2");
  EXPECT_TRUE(silent->rawEmbeddings.empty());
}

TEST_F(SpeakerManagerTest, ThresholdIsExclusiveForAssignmentAndInclusiveForQueries) {
  // Orthogonal unit vectors are exactly 1.0 apart.
  auto db = make(1.0f);
  ASSERT_TRUE(db.assignSpeaker(direction(0), 3.0f));
  // Distance and threshold are both 1.0. Assignment needs a smaller distance and starts speaker 2,
  // while the queries below accept an equal one.
  auto assigned = db.assignSpeaker(direction(1), 3.0f);
  ASSERT_TRUE(assigned);
  EXPECT_EQ(assigned->id, "2");
  EXPECT_EQ(db.findSpeaker(direction(2)).distance, 1.0f);
  EXPECT_TRUE(db.findSpeaker(direction(2)).id);
  EXPECT_EQ(db.findMatchingSpeakers(direction(2)).size(), 2u);
  EXPECT_FALSE(db.findSpeaker(direction(2), 0.99f).id);
  EXPECT_TRUE(db.findMatchingSpeakers(direction(2), 0.99f).empty());
  // A threshold of 0 never matches, even the same direction.
  EXPECT_EQ(db.assignSpeaker(direction(0), 3.0f, 0.0f)->id, "3");
}

TEST_F(SpeakerManagerTest, MatchedSpeakerIsRefinedOnlyBelowTheEmbeddingThreshold) {
  // A threshold of 1.5 lets a direction at distance 1.0 match speaker 1, so the embedding
  // threshold alone decides whether the match refines it.
  auto db = make(1.5f);
  db.embeddingThreshold = 1.0f;
  ASSERT_TRUE(db.assignSpeaker(direction(0), 3.0f));
  clock.advanceSeconds(5);
  auto same = db.assignSpeaker(direction(1), 2.0f);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->id, "1");
  // 1.0 is not below the embedding threshold of 1.0, so the match adds its time, 3 + 2 = 5
  // seconds, and a new update time. The count stays at its starting value of 1.
  EXPECT_EQ(same->updateCount, 1);
  EXPECT_FLOAT_EQ(same->duration, 5.0f);
  EXPECT_EQ(same->updatedAt, clock.date());
  EXPECT_FLOAT_EQ(same->currentEmbedding[1], 0.0f);

  db.embeddingThreshold = 1.1f;
  auto refined = db.assignSpeaker(direction(1), 1.0f);
  EXPECT_EQ(refined->updateCount, 2);
  EXPECT_GT(refined->currentEmbedding[1], 0.0f);
  // One entry comes from the creation and one from this refinement; the match that did not refine
  // stored none.
  EXPECT_EQ(refined->rawEmbeddings.size(), 2u);

  db.updateExistingSpeaker("nobody", direction(0), 1, 0);
  EXPECT_TRUE(log.has("Speaker nobody not found in database"));
}

TEST_F(SpeakerManagerTest, LoadingKnownSpeakersByMode) {
  auto db = make();
  db.initializeKnownSpeakers({known("5", 0), known("alice", 1)}, SpeakerInitializationMode::reset, false);
  // Numeric ids move the counters and text ids do not: "5" makes the next id 6, "alice" changes
  // nothing. New speakers therefore cannot take a loaded number.
  EXPECT_EQ(db.highestSpeakerId(), 5);
  EXPECT_EQ(db.nextSpeakerId(), 6);
  EXPECT_TRUE(log.has("Initialized with 2 known speakers, next ID will be: 6"));
  EXPECT_EQ(db.assignSpeaker(direction(9), 2.0f)->id, "6");

  auto auto3 = make();
  for (size_t i = 0; i < 3; ++i) auto3.assignSpeaker(direction(10 + i * 5), 2.0f);
  auto3.initializeKnownSpeakers({known("alice", 1)}, SpeakerInitializationMode::skip, true);
  EXPECT_EQ(auto3.nextSpeakerId(), 4);
  auto3.initializeKnownSpeakers({known("2", 2)}, SpeakerInitializationMode::skip, true);
  EXPECT_EQ(auto3.nextSpeakerId(), 4);
  EXPECT_TRUE(log.has("Speaker 2 is already initialized. Skipping new speaker."));
  auto3.initializeKnownSpeakers({known("7", 3)}, SpeakerInitializationMode::skip, true);
  EXPECT_EQ(auto3.highestSpeakerId(), 7);
  EXPECT_EQ(auto3.nextSpeakerId(), 8);

  auto prot = make();
  // The last argument guards permanent speakers. While it is true, the overwrite and the merge
  // below leave speaker 9 on axis 0; with false the overwrite goes through and puts it on axis 4.
  prot.initializeKnownSpeakers({known("9", 0, true)}, SpeakerInitializationMode::reset, true);
  prot.initializeKnownSpeakers({known("9", 4)}, SpeakerInitializationMode::overwrite, true);
  EXPECT_TRUE(log.has("Failed to overwrite Speaker 9 because it is permanent. Skipping"));
  EXPECT_FLOAT_EQ(prot.getSpeaker("9")->currentEmbedding[0], 1.0f);
  prot.initializeKnownSpeakers({known("9", 4)}, SpeakerInitializationMode::merge, true);
  EXPECT_TRUE(log.has("Failed to merge Speaker 9 into Speaker 9 because the existing speaker is permanent. Skipping"));
  prot.initializeKnownSpeakers({known("9", 4)}, SpeakerInitializationMode::overwrite, false);
  EXPECT_FLOAT_EQ(prot.getSpeaker("9")->currentEmbedding[4], 1.0f);

  auto twice = make();
  Speaker first = known("x", 0);
  first.rawEmbeddings.emplace_back(randomUuidText(), direction(0), clock.date());
  Speaker second = known("x", 1);
  second.name = "Second";
  second.rawEmbeddings.emplace_back(randomUuidText(), direction(1), clock.date());
  // Both share one id, so the second meets the first, stored just before by the same call. Merging
  // joins the histories, 1 + 1 = 2 entries, and takes the incoming name.
  twice.initializeKnownSpeakers({first, second}, SpeakerInitializationMode::merge, true);
  EXPECT_EQ(twice.getSpeaker("x")->rawEmbeddings.size(), 2u);
  EXPECT_EQ(twice.getSpeaker("x")->name, "Second");

  auto wrongSize = make();
  wrongSize.initializeKnownSpeakers({Speaker("3", std::nullopt, direction(0, 0, 128))}, SpeakerInitializationMode::skip, true);
  EXPECT_TRUE(log.has("Skipping speaker 3 - invalid embedding size: 128"));
  EXPECT_EQ(wrongSize.speakerCount(), 0);
}

TEST_F(SpeakerManagerTest, ResetKeepsPermanentSpeakers) {
  auto db = make();
  db.initializeKnownSpeakers({known("12", 0, true), known("bob", 1, true), known("3", 2), known("-40", 3, true)},
                             SpeakerInitializationMode::skip, true);
  db.reset(true);
  // Ids come back in text order: the minus sign sorts before digits, and digits before letters.
  EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"-40", "12", "bob"}));
  EXPECT_EQ(db.highestSpeakerId(), 12);
  EXPECT_EQ(db.nextSpeakerId(), 13);
  EXPECT_EQ(db.assignSpeaker(direction(20), 2.0f)->id, "13");
  EXPECT_EQ(db.permanentSpeakerIds(), (std::vector<std::string>{"-40", "12", "bob"}));
  db.reset(false);
  EXPECT_EQ(db.speakerCount(), 0);
  EXPECT_EQ(db.nextSpeakerId(), 1);
  EXPECT_TRUE(log.has("Speaker database reset"));

  db.markAsPermanent("ghost");
  EXPECT_TRUE(log.has("Failed to mark speaker ghost as permanent (speaker not found)."));
  EXPECT_EQ(db.speakerCount(), 0);
}

TEST_F(SpeakerManagerTest, MergeAndMergeablePairs) {
  auto db = make(0.5f);
  db.initializeKnownSpeakers({known("a", 0), known("b", 0, true), known("c", 7)}, SpeakerInitializationMode::skip, true);
  // a and b share an axis and c is 1.0 from both. The flag drops a pair when both members are
  // permanent, as p and q are below; one permanent member is not enough.
  auto pairs = db.findMergeablePairs(std::nullopt, true);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>("a", "b")));

  auto both = make(0.5f);
  both.initializeKnownSpeakers({known("p", 0, true), known("q", 0, true)}, SpeakerInitializationMode::skip, true);
  EXPECT_TRUE(both.findMergeablePairs(std::nullopt, true).empty());
  EXPECT_TRUE(log.has("findMergeablePairs: Skipping p and q as both are permanent"));
  EXPECT_EQ(both.findMergeablePairs(std::nullopt, false),
            (std::vector<std::pair<std::string, std::string>>{{"p", "q"}}));

  db.mergeSpeaker("a", "a");
  db.mergeSpeaker("a", "missing");
  EXPECT_EQ(db.speakerCount(), 3);
  // The source is what disappears, so the permanence of b decides: true refuses the merge, false
  // lets it through and gives c 1 + 1 = 2 seconds.
  db.mergeSpeaker("b", "c", std::nullopt, true);
  EXPECT_TRUE(db.hasSpeaker("b"));
  db.mergeSpeaker("b", "c", std::string("Merged"), false);
  EXPECT_FALSE(db.hasSpeaker("b"));
  EXPECT_EQ(db.getSpeaker("c")->name, "Merged");
  EXPECT_FLOAT_EQ(db.getSpeaker("c")->duration, 2.0f);
}

TEST_F(SpeakerManagerTest, RemovalsRespectPermanence) {
  auto db = make();
  db.initializeKnownSpeakers({known("1", 0), known("2", 1, true), known("3", 2)}, SpeakerInitializationMode::skip, true);
  db.removeSpeaker("2", true);
  EXPECT_TRUE(log.has("Failed to remove speaker: 2 (Speaker is permanent)"));
  db.removeSpeaker("ghost");
  EXPECT_TRUE(log.has("Failed to remove speaker: ghost (Speaker not found)"));

  // Speakers 1 to 3 are now 10 seconds old, while 4 is stored without times and gets the present
  // one. With a limit of 0 an age of 0 stays, so the comparison is strict; 2 is spared as
  // permanent.
  clock.advanceSeconds(10);
  db.upsertSpeaker("4", std::nullopt, direction(3), 1, {}, 1, std::nullopt, std::nullopt, false);
  db.removeInactiveSpeakers(0.0, true);
  EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"2", "4"}));
  EXPECT_TRUE(log.has("Removing speaker 1 due to inactivity"));

  // The predicate accepts everyone, yet 2 stays: permanent speakers are spared unless the caller
  // passes false, as the next removal does.
  db.removeSpeakers([](const Speaker&) { return true; });
  EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"2"}));
  db.removeSpeaker("2", false);
  EXPECT_TRUE(log.has("Removing speaker: 2"));
  EXPECT_EQ(db.speakerCount(), 0);
}

TEST_F(SpeakerManagerTest, UpsertRaisesCountersAndNeverClearsPermanence) {
  auto db = make();
  for (size_t i = 0; i < 3; ++i) db.assignSpeaker(direction(10 + i * 5), 2.0f);
  db.upsertSpeaker(known("42", 0, true));
  EXPECT_EQ(db.highestSpeakerId(), 42);
  EXPECT_EQ(db.nextSpeakerId(), 43);
  EXPECT_TRUE(log.has("Inserted new speaker: 42"));
  // The count of 7 is taken over but the false flag is not: an upsert can make a speaker
  // permanent, not undo it.
  Speaker update = known("42", 1, false);
  update.updateCount = 7;
  db.upsertSpeaker(update);
  EXPECT_TRUE(log.has("Updated existing speaker: 42"));
  EXPECT_EQ(db.nextSpeakerId(), 43);
  EXPECT_TRUE(db.getSpeaker("42")->isPermanent);
  EXPECT_EQ(db.getSpeaker("42")->updateCount, 7);
  EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"1", "2", "3", "42"}));
}

TEST_F(SpeakerManagerTest, ReassignSegmentMovesTheEntryOnly) {
  auto db = make();
  Speaker from = known("1", 0);
  for (size_t i = 0; i < 2; ++i) from.rawEmbeddings.emplace_back(randomUuidText(), direction(i), clock.date());
  Speaker to = known("10", 5);
  for (size_t i = 0; i < 50; ++i) to.rawEmbeddings.emplace_back(randomUuidText(), direction(5), clock.date());
  db.initializeKnownSpeakers({from, to, known("2", 9)}, SpeakerInitializationMode::skip, true);
  const auto moved = from.rawEmbeddings[1].segmentId;
  // A failed move must leave the entry where it is, since the successful move below still looks
  // for it under speaker 1.
  EXPECT_FALSE(db.reassignSegment(moved, "1", "nobody"));
  EXPECT_TRUE(log.has("One or both speakers not found: from=1, to=nobody"));
  EXPECT_FALSE(db.reassignSegment(randomUuidText(), "1", "10"));
  EXPECT_TRUE(log.has("not found in speaker 1"));
  ASSERT_TRUE(db.reassignSegment(moved, "1", "10"));
  EXPECT_EQ(db.getSpeaker("1")->rawEmbeddings.size(), 1u);
  // The move appends past the 50 entries that addRawEmbedding keeps. It does not recalculate the
  // means either, which would have mixed axis 1 into speaker 10.
  EXPECT_EQ(db.getSpeaker("10")->rawEmbeddings.size(), 51u);
  EXPECT_EQ(db.getSpeaker("10")->rawEmbeddings.back().segmentId, moved);
  EXPECT_EQ(db.getSpeaker("10")->currentEmbedding, to.currentEmbedding);
  EXPECT_EQ(db.getSpeaker("1")->currentEmbedding, from.currentEmbedding);
  EXPECT_EQ(db.sortedSpeakerIds(), (std::vector<std::string>{"1", "10", "2"}));
}

TEST_F(SpeakerManagerTest, GlobalStatistics) {
  auto empty = make();
  // Drops what was logged so far, so the check below sees just what the statistics call writes.
  log.sink->clear();
  auto zero = empty.logGlobalStatistics();
  EXPECT_EQ(zero.speakerCount, 0);
  EXPECT_TRUE(log.sink->messages().empty());

  auto db = make();
  Speaker a = known("a", 0);
  Speaker b = known("b", 1);
  // Confidence is the update count divided by 10, then averaged: (0.1 + 3.0) / 2 = 1.55 in the
  // log, while the returned value is capped at 1.0. With a count of 3 it is (0.1 + 0.3) / 2 = 0.2.
  b.updateCount = 30;
  b.rawEmbeddings.emplace_back(randomUuidText(), direction(1), clock.date());
  db.initializeKnownSpeakers({a, b}, SpeakerInitializationMode::skip, true);
  auto stats = db.logGlobalStatistics();
  EXPECT_TRUE(log.has("Global stats - Speakers: 2, Duration: 2.0s, Avg confidence: 1.55, With history: 1"));
  EXPECT_FLOAT_EQ(stats.averageConfidence, 1.0f);
  EXPECT_EQ(stats.speakersWithHistory, 1);
  b.updateCount = 3;
  db.upsertSpeaker(b);
  EXPECT_FLOAT_EQ(db.logGlobalStatistics().averageConfidence, 0.2f);
}

}  // namespace
}  // namespace vantrel
