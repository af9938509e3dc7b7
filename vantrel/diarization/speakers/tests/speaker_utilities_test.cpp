/*
 * Checks the free functions for distances, embedding quality, assignment decisions, speaker
 * creation and history editing. They take values and return results, so a refusal shows as an
 * empty optional, a failure variant or an infinite distance, in places with a log line as well.
 * The history helpers return a changed copy and leave their input as it was, which lets one test
 * reuse the same history throughout.
 */
#include "vantrel/diarization/speakers/speaker_utilities.h"

#include <gtest/gtest.h>

#include <limits>

#include "speaker_fixtures.h"

namespace vantrel {
namespace {

namespace SU = SpeakerUtilities;
using testing::direction;
// Stands for a distance that cannot be measured. It lies above every finite threshold, so such a
// pair cannot match.
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SpeakerUtilitiesTest, CosineDistanceTable) {
  testing::LogCapture log;
  const auto a = direction(0, 0.3f);
  std::vector<float> negated = a;
  for (float& v : negated) v = -v;
  // The three fixed points of the scale: same direction 0, opposite 2, orthogonal 1.
  EXPECT_NEAR(SU::cosineDistance(a, a), 0.0f, 1e-6);
  EXPECT_NEAR(SU::cosineDistance(a, negated), 2.0f, 1e-6);
  EXPECT_FLOAT_EQ(SU::cosineDistance(direction(0), direction(1)), 1.0f);
  EXPECT_EQ(SU::cosineDistance(direction(0), direction(0, 0, 192)), kInf);
  EXPECT_TRUE(log.has("Invalid embeddings: a.count=256, b.count=192"));
  EXPECT_EQ(SU::cosineDistance({}, {}), kInf);
  EXPECT_EQ(SU::cosineDistance(direction(0), std::vector<float>(256, 0.0f)), kInf);
  EXPECT_TRUE(log.has("Zero magnitude embedding detected"));
  EXPECT_EQ(SU::cosineDistance(direction(0), std::vector<float>(256, std::nanf(""))), kInf);

  // Near-unit inputs skip the division: 1 - dot, not 1 - dot / (|a| |b|).
  std::vector<float> x(256, 0.0f), y(256, 0.0f);
  // The squared lengths are 1.0005 and 0.9995, near enough to 1 to skip the division. The exact
  // dot product is about 0.99999987, so the distance keeps a trace of about 1e-7 where dividing
  // would give 0.
  x[0] = std::sqrt(1.0005f);
  y[0] = std::sqrt(0.9995f);
  const float dot = x[0] * y[0];
  EXPECT_FLOAT_EQ(SU::cosineDistance(x, y), 1.0f - std::min(dot, 1.0f));
  // A similarity over 1 by rounding never gives a negative distance.
  std::vector<float> big(256, 0.0f);
  // The dot product of this vector with itself is about 1.0008, which without the cap at 1 would
  // give a distance of -0.0008.
  big[0] = 1.0004f;
  EXPECT_EQ(SU::cosineDistance(big, big), 0.0f);
}

TEST(SpeakerUtilitiesTest, ValidateEmbedding) {
  testing::LogCapture log;
  EXPECT_FALSE(SU::validateEmbedding({}, 0.1f));
  EXPECT_TRUE(log.has("Empty embedding"));
  // The magnitude equals the minimum of 0.1 and is still refused: it has to be greater.
  EXPECT_FALSE(SU::validateEmbedding({0.1f}, 0.1f));
  EXPECT_TRUE(log.has("Low magnitude embedding: 0.1"));
  // An infinite value passes any magnitude minimum and NaN compares false with everything, so both
  // need a check of their own.
  EXPECT_FALSE(SU::validateEmbedding({1.0f, std::numeric_limits<float>::infinity()}, 0.1f));
  EXPECT_FALSE(SU::validateEmbedding({1.0f, std::nanf("")}, 0.1f));
  EXPECT_TRUE(log.has("Embedding contains NaN or Inf"));
  EXPECT_TRUE(SU::validateEmbedding(direction(0), 0.1f));
}

TEST(SpeakerUtilitiesTest, AssignmentDecisions) {
  struct Case {
    float distance, duration;
    bool assign, update;
    const char* reason;
  };
  // A distance of 0.1 is assigned whatever the duration, but half a second is too short to update
  // from. At 5 seconds 0.5 is assigned without an update and 0.4 with one. 0.65 is already too
  // far, so that limit is exclusive, and NaN must fall on the refusing side.
  const Case cases[] = {
      {0.1f, 0.5f, true, false, "Very high confidence match"},
      {0.1f, 4.0f, true, true, "Very high confidence match"},
      {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
      {0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
      {0.5f, 0.5f, false, false, "Duration too short"},
      {0.7f, 5.0f, false, false, "Distance too far"},
      {0.65f, 5.0f, false, false, "Distance too far"},
      {std::nanf(""), 5.0f, false, false, "Distance too far"},
  };
  for (const auto& c : cases) {
    const auto decision = SU::makeAssignmentDecision(c.distance, c.duration, SU::AssignmentConfig::standard());
    EXPECT_EQ(decision.shouldAssign, c.assign) << c.distance << " " << c.duration;
    EXPECT_EQ(decision.shouldUpdate, c.update) << c.distance << " " << c.duration;
    EXPECT_EQ(decision.reason, c.reason) << c.distance << " " << c.duration;
  }
  // Confidence is 1 minus the distance: 1 - 0.1 = 0.9.
  EXPECT_FLOAT_EQ(SU::makeAssignmentDecision(0.1f, 0.5f, SU::AssignmentConfig::standard()).confidence, 0.9f);
}

TEST(SpeakerUtilitiesTest, SpeakerCreation) {
  testing::LogCapture log;
  platform::ManualClock clock;
  auto tooShort = SU::validateSpeakerCreation("4", std::nullopt, 3.9f, direction(0), SU::AssignmentConfig::standard(), clock);
  ASSERT_TRUE(std::holds_alternative<SU::SpeakerCreationFailure>(tooShort));
  EXPECT_EQ(std::get<SU::SpeakerCreationFailure>(tooShort).reason, "Duration 3.9 < minimum 4.0");
  // 4.0 seconds meets the minimum exactly and passes. The default name is "Speaker 4" here,
  // whereas the Speaker constructor falls back to the bare id.
  auto created = SU::validateSpeakerCreation("4", std::nullopt, 4.0f, direction(0), SU::AssignmentConfig::standard(), clock);
  ASSERT_TRUE(std::holds_alternative<SU::SpeakerCreationParams>(created));
  EXPECT_EQ(std::get<SU::SpeakerCreationParams>(created).name, "Speaker 4");

  EXPECT_FALSE(SU::createSpeaker("5", std::nullopt, 5.0f, std::vector<float>(256, 0.0f), SU::AssignmentConfig::standard(), clock));
  EXPECT_TRUE(log.has("Failed to create speaker: Invalid embedding: failed quality checks"));
  auto speaker = SU::createSpeaker("5", std::nullopt, 5.0f, direction(1), SU::AssignmentConfig::standard(), clock);
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->name, "Speaker 5");
  EXPECT_FALSE(speaker->isPermanent);
  // The embedding becomes the main one without a history entry, unlike a speaker started by the
  // manager's assignSpeaker, which has one.
  EXPECT_TRUE(speaker->rawEmbeddings.empty());
}

TEST(SpeakerUtilitiesTest, HistoryHelpers) {
  platform::ManualClock clock;
  std::vector<RawEmbedding> history;
  for (size_t i = 0; i < 3; ++i) history.emplace_back(randomUuidText(), direction(i), clock.date());
  const auto secondId = history[1].segmentId;
  // The history is full at a limit of 3, so the first entry gives way and the second moves to the
  // front.
  auto appended = SU::appendRawEmbedding(history, randomUuidText(), direction(9), clock.date(), 3);
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->history.size(), 3u);
  EXPECT_EQ(appended->history.front().segmentId, secondId);
  EXPECT_TRUE(appended->shouldRecalculate);
  auto single = SU::appendRawEmbedding({}, randomUuidText(), direction(9), clock.date(), 3);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->history.size(), 1u);
  // A single entry leaves nothing to average, so no recalculation is asked for.
  EXPECT_FALSE(single->shouldRecalculate);
  EXPECT_FALSE(SU::appendRawEmbedding({}, randomUuidText(), {0.01f}, clock.date(), 3));

  auto removed = SU::removeRawEmbedding(secondId, history);
  ASSERT_TRUE(removed.removed);
  EXPECT_EQ(removed.history.size(), 2u);
  EXPECT_TRUE(removed.shouldRecalculate);
  auto none = SU::removeRawEmbedding(randomUuidText(), history);
  EXPECT_FALSE(none.removed);
  EXPECT_EQ(none.history.size(), 3u);

  // The 192-value main embedding cannot be blended with a 256-value one, so none comes back. The
  // entry is still appended and the duration still grows, 2.0 + 1.5 = 3.5.
  auto update = SU::computeSpeakerUpdate(direction(0, 0, 192), history, direction(4), randomUuidText(), 2.0f, 1.5f,
                                         0.9f, 1.0f, clock);
  ASSERT_TRUE(update);
  EXPECT_FALSE(update->updatedMainEmbedding);
  EXPECT_EQ(update->updatedRawEmbeddings.size(), 4u);
  EXPECT_FLOAT_EQ(update->updatedDuration, 3.5f);
  // A segment of 0.5 seconds is under the minimum of 1.0, so there is no update at all.
  EXPECT_FALSE(SU::computeSpeakerUpdate(direction(0), history, direction(4), randomUuidText(), 2, 0.5f, 0.9f, 1.0f, clock));

  // A limit of 0 keeps no history and so gives no main embedding, but the durations still add up,
  // 1 + 2 = 3.
  auto merged = SU::mergeSpeakerData(history, history, 0, 1, 2);
  EXPECT_TRUE(merged.history.empty());
  EXPECT_FALSE(merged.mainEmbedding);
  EXPECT_FLOAT_EQ(merged.duration, 3.0f);
  // 3 + 1 entries fit the limit of 4, own ones first. The repeated segment id is kept twice:
  // merging does not remove duplicates.
  auto joined = SU::mergeSpeakerData(history, {history[0]}, 4, 1, 2);
  ASSERT_EQ(joined.history.size(), 4u);
  EXPECT_EQ(joined.history[3].segmentId, history[0].segmentId);

  auto mean = SU::averageEmbeddings({direction(0), direction(1, 0, 192)});
  ASSERT_TRUE(mean);
  EXPECT_EQ(mean->size(), 256u);
  EXPECT_FLOAT_EQ((*mean)[0], 1.0f);
  EXPECT_FALSE(SU::averageEmbeddings({}));
}

TEST(SpeakerUtilitiesTest, ClosestSpeakerAndBlend) {
  std::vector<Speaker> speakers;
  speakers.emplace_back("a", std::nullopt, direction(0));
  speakers.emplace_back("b", std::nullopt, direction(1));
  // Its length differs from the query's, so its distance is infinite and it cannot win.
  speakers.emplace_back("c", std::nullopt, direction(2, 0, 192));
  auto closest = SU::findClosestSpeaker(direction(1, 0.1f), speakers);
  ASSERT_TRUE(closest.speaker);
  EXPECT_EQ(closest.speaker->id, "b");
  auto none = SU::findClosestSpeaker(direction(0), {});
  EXPECT_FALSE(none.speaker);
  EXPECT_EQ(none.distance, kInf);

  auto blended = SU::updateEmbedding(direction(0), direction(1), 0.5f);
  ASSERT_TRUE(blended);
  // Half of each axis gives (0.5, 0.5), which is scaled back to unit length: 0.5 / sqrt(0.5) =
  // sqrt(0.5).
  EXPECT_NEAR((*blended)[0], std::sqrt(0.5f), 1e-6);
  EXPECT_FALSE(SU::updateEmbedding({}, direction(1), 0.5f));
  EXPECT_FALSE(SU::updateEmbedding(direction(0), direction(1, 0, 192), 0.5f));
}

}  // namespace
}  // namespace vantrel
