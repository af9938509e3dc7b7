/*
 * Checks one Speaker by itself: its defaults, its bounded history of raw embeddings, the main
 * embedding derived from that history, merging, and its JSON and sendable forms. Adding, removing
 * or updating an entry goes through methods that recalculate the mean and take the time from the
 * clock passed in. Pushing straight into rawEmbeddings bypasses both, and the tests do so to set
 * up histories with chosen timestamps or more than 50 entries.
 */
#include "vantrel/diarization/speakers/speaker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "speaker_fixtures.h"

namespace vantrel {
namespace {

using testing::direction;

RawEmbedding entry(size_t axis, platform::Date at, size_t size = 256) {
  return RawEmbedding(randomUuidText(), direction(axis, 0.1f, size), at);
}

TEST(SpeakerTest, ConstructionDefaultsIdNameAndNormalises) {
  platform::ManualClock clock;
  // The vector (3, 4) has length 5, so it is stored as (0.6, 0.8). With neither id nor name given,
  // a UUID is made and serves as both.
  Speaker anonymous(std::nullopt, std::nullopt, {3.0f, 4.0f}, 0, std::nullopt, std::nullopt, false, clock);
  EXPECT_EQ(anonymous.id.size(), 36u);
  EXPECT_TRUE(canonicalUuidText(anonymous.id));
  EXPECT_EQ(anonymous.name, anonymous.id);
  EXPECT_FLOAT_EQ(anonymous.currentEmbedding[0], 0.6f);
  EXPECT_EQ(anonymous.updateCount, 1);
  EXPECT_EQ(anonymous.createdAt, clock.date());

  Speaker named("7", std::nullopt, {1.0f}, 0, std::nullopt, std::nullopt, false, clock);
  EXPECT_EQ(named.name, "7");
  Speaker other("7", "Someone else", {1.0f}, 0, std::nullopt, std::nullopt, false, clock);
  // Equality looks at the id and ignores the name, so the hash has to ignore the name too;
  // otherwise equal speakers could land in different buckets of an unordered container.
  EXPECT_EQ(named, other);
  EXPECT_EQ(std::hash<Speaker>()(named), std::hash<Speaker>()(other));
}

TEST(SpeakerTest, HistoryIgnoresWeakEntriesAndDropsTheOldest) {
  platform::ManualClock clock;
  Speaker speaker("1", std::nullopt, direction(0), 0, std::nullopt, std::nullopt, false, clock);
  const auto before = speaker.updatedAt;
  // Moves the clock so that a wrongly touched updatedAt would differ from the value saved above.
  clock.advanceSeconds(1);
  speaker.addRawEmbedding(RawEmbedding(randomUuidText(), std::vector<float>(256, 0.0f), clock.date()), clock);
  speaker.addRawEmbedding(RawEmbedding(randomUuidText(), {}, clock.date()), clock);
  EXPECT_TRUE(speaker.rawEmbeddings.empty());
  EXPECT_EQ(speaker.updatedAt, before);

  // 64 values of 0.01 have a sum of squares of 0.0064: not even the duration changes.
  speaker.updateMainEmbedding(2.0f, std::vector<float>(64, 0.01f), randomUuidText(), 0.5f, clock);
  EXPECT_EQ(speaker.duration, 0.0f);
  EXPECT_EQ(speaker.updateCount, 1);

  std::vector<std::string> ids;
  // One entry more than the history holds: adding the 51st drops ids[0], so the front becomes
  // ids[1].
  for (size_t i = 0; i < 51; ++i) {
    auto raw = entry(i, clock.date());
    ids.push_back(raw.segmentId);
    speaker.addRawEmbedding(raw, clock);
  }
  ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
  EXPECT_EQ(speaker.rawEmbeddings.front().segmentId, ids[1]);
  EXPECT_EQ(speaker.rawEmbeddings.back().segmentId, ids[50]);
}

TEST(SpeakerTest, MeanUsesEntriesOfTheFirstLengthOnly) {
  platform::ManualClock clock;
  Speaker speaker("1", std::nullopt, direction(5), 0, std::nullopt, std::nullopt, false, clock);
  speaker.addRawEmbedding(RawEmbedding(randomUuidText(), direction(0), clock.date()), clock);
  // The 192-value entry is stored, but the first entry sets the length for the mean, so it does
  // not count there. The mean also replaces the axis 5 the speaker was built with.
  speaker.addRawEmbedding(RawEmbedding(randomUuidText(), direction(1, 0, 192), clock.date()), clock);
  EXPECT_EQ(speaker.rawEmbeddings.size(), 2u);
  EXPECT_FLOAT_EQ(speaker.currentEmbedding[0], 1.0f);

  // A 192-value update: appended, the mean stays that of the 256-value entries, the blend is
  // skipped, and duration, time and count still move.
  clock.advanceSeconds(3);
  speaker.updateMainEmbedding(1.5f, direction(2, 0, 192), randomUuidText(), 0.5f, clock);
  EXPECT_EQ(speaker.rawEmbeddings.size(), 3u);
  EXPECT_EQ(speaker.currentEmbedding.size(), 256u);
  EXPECT_FLOAT_EQ(speaker.currentEmbedding[0], 1.0f);
  EXPECT_FLOAT_EQ(speaker.duration, 1.5f);
  EXPECT_EQ(speaker.updateCount, 2);
  EXPECT_EQ(speaker.updatedAt, clock.date());

  Speaker emptyFirst("2", std::nullopt, direction(3), 0, std::nullopt, std::nullopt, false, clock);
  auto json = emptyFirst.toJson();
  // Adding an empty embedding is refused, but decoding does not filter entries, so JSON is the way
  // to get one into first place. Recalculating then finds nothing to average and must leave both
  // the embedding and the update time alone.
  json["rawEmbeddings"] = platform::json::Json::array({RawEmbedding(randomUuidText(), {}, clock.date()).toJson()});
  auto decoded = Speaker::fromJson(json);
  ASSERT_TRUE(decoded);
  clock.advanceSeconds(1);
  const auto stamp = decoded->updatedAt;
  decoded->recalculateMainEmbedding(clock);
  EXPECT_EQ(decoded->updatedAt, stamp);
  EXPECT_FLOAT_EQ(decoded->currentEmbedding[3], 1.0f);
}

TEST(SpeakerTest, AlphaWeighsTheExistingEmbedding) {
  platform::ManualClock clock;
  Speaker keep("1", std::nullopt, direction(0), 0, std::nullopt, std::nullopt, false, clock);
  keep.addRawEmbedding(RawEmbedding(randomUuidText(), direction(0), clock.date()), clock);
  // The new entry joins the history first and the mean is recalculated; after that alpha weighs
  // this mean against the new embedding.
  keep.updateMainEmbedding(1, direction(1), randomUuidText(), 1.0f, clock);
  // alpha 1 leaves the recalculated mean of (e0, e1).
  EXPECT_NEAR(keep.currentEmbedding[0], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(keep.currentEmbedding[1], std::sqrt(0.5f), 1e-6);

  Speaker replace("2", std::nullopt, direction(0), 0, std::nullopt, std::nullopt, false, clock);
  // The new embedding is the sole history entry, so the mean is already axis 1, and alpha 0 takes
  // the new embedding whole. Nothing of axis 0 remains.
  replace.updateMainEmbedding(1, direction(1), randomUuidText(), 0.0f, clock);
  EXPECT_NEAR(replace.currentEmbedding[1], 1.0f, 1e-6);
  EXPECT_NEAR(replace.currentEmbedding[0], 0.0f, 1e-6);
}

TEST(SpeakerTest, MergeKeepsTheNewestFiftyOrOwnThenOtherOrder) {
  platform::ManualClock clock;
  auto build = [&](const std::string& id, size_t count, double firstSecond, double stride) {
    Speaker speaker(id, std::nullopt, direction(0), 1.0f, std::nullopt, std::nullopt, false, clock);
    for (size_t i = 0; i < count; ++i) {
      // Pushed directly so that each entry keeps its chosen timestamp and the main embedding stays
      // as built.
      speaker.rawEmbeddings.push_back(
          entry(i, platform::Date::fromReferenceSeconds(firstSecond + stride * static_cast<double>(i))));
    }
    return speaker;
  };
  // Own entries at even seconds, the other's at odd ones: the 50 newest interleave.
  Speaker a = build("a", 30, 0, 2);
  Speaker b = build("b", 30, 1, 2);
  a.updateCount = 1;
  b.updateCount = 4;
  // The 60 entries cover seconds 0 to 59. Over the limit of 50 they are sorted newest first and
  // cut, which leaves 59 down to 10. Counts add up to 1 + 4 = 5, durations to 1 + 1 = 2, and
  // without a new name the own one stays.
  a.mergeWith(b, std::nullopt, clock);
  ASSERT_EQ(a.rawEmbeddings.size(), 50u);
  EXPECT_EQ(a.rawEmbeddings.front().timestamp.referenceSeconds(), 59.0);
  for (size_t i = 1; i < a.rawEmbeddings.size(); ++i) {
    EXPECT_GT(a.rawEmbeddings[i - 1].timestamp, a.rawEmbeddings[i].timestamp);
  }
  EXPECT_EQ(a.rawEmbeddings.back().timestamp.referenceSeconds(), 10.0);
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.updateCount, 5);
  EXPECT_FLOAT_EQ(a.duration, 2.0f);

  Speaker c = build("c", 20, 100, 1);
  Speaker d = build("d", 30, 0, 1);
  const auto firstOwn = c.rawEmbeddings.front().segmentId;
  const auto firstOther = d.rawEmbeddings.front().segmentId;
  // 20 + 30 entries fit the limit exactly, so nothing is sorted or cut: the other's first entry
  // follows at index 20, whatever the timestamps say.
  c.mergeWith(d, std::string("Renamed"), clock);
  ASSERT_EQ(c.rawEmbeddings.size(), 50u);
  EXPECT_EQ(c.rawEmbeddings[0].segmentId, firstOwn);
  EXPECT_EQ(c.rawEmbeddings[20].segmentId, firstOther);
  EXPECT_EQ(c.name, "Renamed");
}

TEST(SpeakerTest, RemoveRawEmbeddingFindsTheFirstMatch) {
  platform::ManualClock clock;
  Speaker speaker("1", std::nullopt, direction(0), 0, std::nullopt, std::nullopt, false, clock);
  auto kept = entry(0, clock.date());
  auto removed = entry(1, clock.date());
  speaker.addRawEmbedding(kept, clock);
  speaker.addRawEmbedding(removed, clock);
  EXPECT_FALSE(speaker.removeRawEmbedding(randomUuidText(), clock));
  auto taken = speaker.removeRawEmbedding(removed.segmentId, clock);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->segmentId, removed.segmentId);
  ASSERT_EQ(speaker.rawEmbeddings.size(), 1u);
  // Removal recalculates the mean, which is now that of the single entry left.
  EXPECT_NEAR(speaker.currentEmbedding[0], kept.embedding[0], 1e-6);
}

TEST(SpeakerTest, SendableIdsAndDisplayName) {
  struct Case {
    std::string id;
    std::optional<std::int64_t> numeric;
  };
  // A whole-text signed 64-bit number, with at most one sign, becomes the id itself. One past
  // either limit would not fit: 9223372036854775808 already counts as text, like "12a" or a lone
  // sign.
  const Case cases[] = {{"42", 42},
                        {"+42", 42},
                        {"-3", -3},
                        {"9223372036854775807", INT64_MAX},
                        {"-9223372036854775808", INT64_MIN},
                        {"9223372036854775808", std::nullopt},
                        {"+", std::nullopt},
                        {"", std::nullopt},
                        {"speaker_1", std::nullopt},
                        {"12a", std::nullopt},
                        {"+-1", std::nullopt}};
  for (const auto& c : cases) {
    Speaker speaker(c.id, std::string("n"), {1.0f});
    const auto sendable = speaker.toSendable();
    if (c.numeric) {
      EXPECT_EQ(sendable.id, *c.numeric) << c.id;
    } else {
      EXPECT_GE(sendable.id, 0) << c.id;
      // For ids that are not numbers, the derived number depends on the id text and not on the
      // name, so the same speaker keeps it across snapshots.
      EXPECT_EQ(sendable.id, Speaker(c.id, std::string("m"), {1.0f}).toSendable().id) << c.id;
    }
  }
  SendableSpeaker snapshot;
  snapshot.id = 3;
  EXPECT_EQ(snapshot.displayName(), "Speaker #3");
  snapshot.name = "Ann";
  EXPECT_EQ(snapshot.displayName(), "Ann");
}

TEST(SpeakerTest, JsonKeepsEveryValueAndRequiresEveryKey) {
  platform::ManualClock clock;
  Speaker speaker("5", std::string("Five"), direction(2), 3.5f, std::nullopt, std::nullopt, true, clock);
  // 60 entries exceed the limit that addRawEmbedding keeps. Encoding and decoding must carry them
  // all rather than trim to 50.
  for (size_t i = 0; i < 60; ++i) speaker.rawEmbeddings.push_back(entry(i, clock.date()));
  speaker.updateCount = 9;
  auto json = speaker.toJson();
  auto decoded = Speaker::fromJson(json);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->rawEmbeddings.size(), 60u);
  EXPECT_EQ(decoded->rawEmbeddings[7].segmentId, speaker.rawEmbeddings[7].segmentId);
  EXPECT_EQ(decoded->name, "Five");
  EXPECT_EQ(decoded->updateCount, 9);
  EXPECT_TRUE(decoded->isPermanent);
  EXPECT_EQ(decoded->createdAt, speaker.createdAt);
  EXPECT_FLOAT_EQ(decoded->duration, 3.5f);

  for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                          "rawEmbeddings", "isPermanent"}) {
    // Starts from the full object each time, so exactly one key is absent and a failure can be
    // blamed on it.
    auto missing = json;
    missing.erase(key);
    EXPECT_FALSE(Speaker::fromJson(missing)) << key;
  }
  auto wrongType = json;
  wrongType["isPermanent"] = "yes";
  EXPECT_FALSE(Speaker::fromJson(wrongType));
  auto badUuid = json;
  badUuid["rawEmbeddings"][0]["segmentId"] = "not-a-uuid";
  EXPECT_FALSE(Speaker::fromJson(badUuid));
}

TEST(SpeakerTest, FloatTextIsShortestWithAPoint) {
  // Whole numbers keep a ".0", so the text still reads as a float, while infinity stays a bare
  // "inf", as the manager's log lines expect.
  EXPECT_EQ(floatText(4.0f), "4.0");
  EXPECT_EQ(floatText(0.35f), "0.35");
  EXPECT_EQ(floatText(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(floatText(0.84f), "0.84");
}

}  // namespace
}  // namespace vantrel
