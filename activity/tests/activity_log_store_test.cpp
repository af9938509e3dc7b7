#include <gtest/gtest.h>
#include <QDateTime>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "activity/activity_log_store.h"
#include "activity/content_sampler.h"
#include "platform/clock/manual_clock.h"
#include "platform/fs/atomic_file.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using platform::Date;

const QTimeZone kActivityLogStoreTokyo("Asia/Tokyo");

Date tokyo(int y, int mo, int d, int h, int mi, double s) {
  QDateTime local(QDate(y, mo, d), QTime(h, mi, 0), kActivityLogStoreTokyo);
  return Date::fromUnixSeconds(static_cast<double>(local.toSecsSinceEpoch()) + s);
}

ActivitySample sampleAt(Date at, std::string title = "plan.txt") {
  ActivitySample sample;
  sample.timestamp = at;
  sample.app = "Editor";
  sample.bundleID = "org.example.editor";
  sample.title = std::move(title);
  sample.windowID = 7;
  return sample;
}

ActivitySample withText(ActivitySample sample, const std::string& text) {
  sample.content = text;
  sample.source = ContentSource::ocr;
  sample.hash = contentHash(text);
  sample.rawCharCount = static_cast<std::int64_t>(text.size());
  return sample;
}

class ActivityLogStoreTest : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory temp;
  platform::ManualClock clock{tokyo(2025, 6, 2, 12, 0, 0)};
  fs::path root = temp.path() / "activity";
  ActivityLogStore store{root, kActivityLogStoreTokyo, clock};

  void append(const ActivitySample& sample) { ASSERT_TRUE(store.append(sample).hasValue()); }
  ActivityDayLog day(const std::string& key) {
    auto log = store.load(key);
    EXPECT_TRUE(log.has_value()) << key;
    return log.value_or(ActivityDayLog{});
  }
  void writeRaw(const std::string& name, const std::string& text) {
    fs::create_directories(root);
    std::ofstream(root / name) << text;
  }
};

TEST_F(ActivityLogStoreTest, AMissingFolderReadsEmptyAndTheFirstAppendCreatesTheDayWithItsMetrics) {
  EXPECT_TRUE(store.dayKeys().empty());
  EXPECT_FALSE(store.load("2025-06-02"));
  ActivitySample sample = sampleAt(tokyo(2025, 6, 2, 10, 0, 0));
  append(sample);

  ActivityDayLog log = day("2025-06-02");
  EXPECT_EQ(log.timezone, "Asia/Tokyo");
  ASSERT_EQ(log.blocks.size(), 1u);
  EXPECT_EQ(log.blocks[0].captures, 1);
  EXPECT_EQ(log.blocks[0].hash, "");
  EXPECT_FALSE(log.blocks[0].content);
  EXPECT_EQ(log.blocks[0].end, sample.timestamp.addingSeconds(60));
  ASSERT_TRUE(log.metrics);
  EXPECT_EQ(*log.metrics, (ActivityDayMetrics{1, 0, 0, {{"unknown", 1}}}));
  EXPECT_EQ(log.lastAppendedAt, clock.date());
  EXPECT_FALSE(log.lastUploadedAt);
}

TEST_F(ActivityLogStoreTest, ABlockContinuesTheLastOneWhenTheGapIsAtMostTwoIntervals) {
  struct Case {
    const char* name;
    double secondStartOffset;  // after the first sample's start
    size_t blocks;
    double lastEndOffset;
  };
  const Case cases[] = {
      {"next minute", 60, 1, 120},
      {"gap of exactly 120 s", 180, 1, 240},
      {"gap of 120.5 s (stored in whole seconds)", 180.5, 2, 240},
      {"overlap keeps the later end", 30, 1, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActivityLogStore fresh{root / c.name, kActivityLogStoreTokyo, clock};
    Date first = tokyo(2025, 6, 2, 10, 0, 0);
    ASSERT_TRUE(fresh.append(sampleAt(first)).hasValue());
    ASSERT_TRUE(fresh.append(sampleAt(first.addingSeconds(c.secondStartOffset))).hasValue());
    auto log = fresh.load("2025-06-02");
    ASSERT_TRUE(log);
    ASSERT_EQ(log->blocks.size(), c.blocks);
    EXPECT_EQ(log->blocks.back().end, first.addingSeconds(c.lastEndOffset));
    if (c.blocks == 1) {
      EXPECT_EQ(log->blocks[0].captures, 2);
    }
    EXPECT_EQ(log->metrics->captures, 2);
  }
}

TEST_F(ActivityLogStoreTest, AChangedVersionIdleOrRecordingFlagStartsANewBlock) {
  Date first = tokyo(2025, 6, 2, 10, 0, 0);
  ActivitySample base = sampleAt(first);
  std::vector<std::pair<const char*, ActivitySample>> changes;
  ActivitySample versioned = sampleAt(first.addingSeconds(60));
  versioned.appVersion = "1.2.0";
  changes.push_back({"version absent then present", versioned});
  ActivitySample idle = sampleAt(first.addingSeconds(60));
  idle.idle = true;
  changes.push_back({"idle", idle});
  ActivitySample recording = sampleAt(first.addingSeconds(60));
  recording.recording = true;
  changes.push_back({"recording", recording});
  for (const auto& [name, second] : changes) {
    SCOPED_TRACE(name);
    ActivityLogStore fresh{root / name, kActivityLogStoreTokyo, clock};
    ASSERT_TRUE(fresh.append(base).hasValue());
    ASSERT_TRUE(fresh.append(second).hasValue());
    EXPECT_EQ(fresh.load("2025-06-02")->blocks.size(), 2u);
  }
}

TEST_F(ActivityLogStoreTest, TextsOfSuccessiveSamplesAreJoinedOnceEachAndCappedAt3000Characters) {
  Date at = tokyo(2025, 6, 2, 10, 0, 0);
  ActivitySample noText = sampleAt(at);
  noText.reason = ContentFailureReason::captureTimeout;
  append(noText);
  append(withText(sampleAt(at.addingSeconds(60)), "first"));
  ActivityBlock block = day("2025-06-02").blocks.at(0);
  // A block without text takes the source of the first text, and an ocr block keeps no reason.
  EXPECT_EQ(block.source, ContentSource::ocr);
  EXPECT_FALSE(block.reason);
  EXPECT_EQ(block.content, "first");

  append(withText(sampleAt(at.addingSeconds(120)), "second"));
  append(withText(sampleAt(at.addingSeconds(180)), "first"));  // same text again
  block = day("2025-06-02").blocks.at(0);
  EXPECT_EQ(block.content, "first\nsecond");
  EXPECT_EQ(block.hash, contentHash("first\nsecond"));
  EXPECT_EQ(block.sampleHashes, (std::vector<std::string>{contentHash("first"), contentHash("second")}));
  EXPECT_EQ(block.captures, 4);

  std::string longText(2990, 'x');
  append(withText(sampleAt(at.addingSeconds(240)), longText));
  block = day("2025-06-02").blocks.at(0);
  std::string expected = ("first\nsecond\n" + longText).substr(0, 3000);
  EXPECT_EQ(block.content, expected);
  EXPECT_EQ(block.hash, contentHash(expected));

  append(withText(sampleAt(at.addingSeconds(300)), "later"));
  ActivityBlock after = day("2025-06-02").blocks.at(0);
  EXPECT_EQ(after.content, expected);
  EXPECT_EQ(after.hash, block.hash);
  EXPECT_EQ(after.sampleHashes.size(), 4u);
  EXPECT_EQ(after.sampleHashes.back(), contentHash("later"));
}

TEST_F(ActivityLogStoreTest, ASampleAcrossMidnightIsCountedOnceOnItsOwnDay) {
  ActivitySample late = withText(sampleAt(tokyo(2025, 6, 2, 23, 59, 30)), "late text");
  append(late);
  ActivityDayLog today = day("2025-06-02");
  ActivityDayLog tomorrow = day("2025-06-03");
  ASSERT_EQ(today.blocks.size(), 1u);
  EXPECT_EQ(today.blocks[0].end, tokyo(2025, 6, 3, 0, 0, 0));
  EXPECT_EQ(today.blocks[0].captures, 1);
  EXPECT_EQ(today.blocks[0].content, "late text");
  EXPECT_EQ(today.metrics->captures, 1);
  EXPECT_EQ(today.metrics->ocrCaptures, 1);
  ASSERT_EQ(tomorrow.blocks.size(), 1u);
  EXPECT_EQ(tomorrow.blocks[0].start, tokyo(2025, 6, 3, 0, 0, 0));
  EXPECT_EQ(tomorrow.blocks[0].end, tokyo(2025, 6, 3, 0, 0, 30));
  EXPECT_EQ(tomorrow.blocks[0].captures, 0);
  EXPECT_FALSE(tomorrow.blocks[0].content);
  EXPECT_EQ(tomorrow.blocks[0].source, ContentSource::none);
  EXPECT_FALSE(tomorrow.metrics);
  EXPECT_TRUE(tomorrow.lastAppendedAt);
  EXPECT_EQ(tomorrow.timezone, "Asia/Tokyo");

  // Exactly one interval before midnight: the second piece has no length.
  ActivityLogStore other{root / "edge", kActivityLogStoreTokyo, clock};
  ASSERT_TRUE(other.append(sampleAt(tokyo(2025, 6, 2, 23, 59, 0))).hasValue());
  auto next = other.load("2025-06-03");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->blocks.at(0).start, next->blocks.at(0).end);
  EXPECT_EQ(other.load("2025-06-02")->blocks.at(0).end, tokyo(2025, 6, 3, 0, 0, 0));
}

TEST_F(ActivityLogStoreTest, AnUnreadableDayIsMovedAsideButAnUnknownBlockReasonOnlyReadsAsAbsent) {
  append(sampleAt(tokyo(2025, 6, 2, 10, 0, 0)));
  std::string good = *platform::fs::AtomicFile::read(root / "2025-06-02.json");

  std::string unknownReason = good;
  unknownReason.replace(unknownReason.find("\"source\""), 0, "\"reason\" : \"from_the_future\",\n");
  writeRaw("2025-06-02.json", unknownReason);
  ASSERT_TRUE(store.load("2025-06-02"));
  EXPECT_FALSE(store.load("2025-06-02")->blocks[0].reason);
  store.backupIfUnreadable("2025-06-02");
  EXPECT_FALSE(fs::exists(root / "2025-06-02.json.bak"));

  std::string unknownSource = good;
  unknownSource.replace(unknownSource.find("\"none\""), 6, "\"telepathy\"");
  for (const std::string& broken : {unknownSource, std::string("{ not json"), std::string("[1, 2]")}) {
    writeRaw("2025-06-02.json", broken);
    EXPECT_FALSE(store.load("2025-06-02"));
    append(sampleAt(tokyo(2025, 6, 2, 11, 0, 0)));
    EXPECT_EQ(*platform::fs::AtomicFile::read(root / "2025-06-02.json.bak"), broken);
    ActivityDayLog fresh = day("2025-06-02");
    EXPECT_EQ(fresh.blocks.size(), 1u);
    EXPECT_EQ(fresh.metrics->captures, 1);
  }
}

TEST_F(ActivityLogStoreTest, DayKeysListOnlyJsonFilesAndPruningRemovesDaysThatBeganMoreThan30DaysAgo) {
  for (const char* name : {"2025-01-02.json", "2025-01-01.json", "2025-01-03.json.bak", "readme.txt", "notes.json"}) {
    writeRaw(name, "{}");
  }
  EXPECT_EQ(store.dayKeys(), (std::vector<std::string>{"2025-01-01", "2025-01-02", "notes"}));
  store.prune(tokyo(2025, 1, 31, 10, 0, 0));
  EXPECT_FALSE(fs::exists(root / "2025-01-01.json"));
  EXPECT_TRUE(fs::exists(root / "2025-01-02.json"));
  EXPECT_TRUE(fs::exists(root / "2025-01-03.json.bak"));
  EXPECT_TRUE(fs::exists(root / "notes.json"));
}

TEST_F(ActivityLogStoreTest, DayKeysFollowTheStoreZoneWhateverTheMachineZone) {
  // 2025-06-01T20:00Z is still 1 June on the machine (Los Angeles) but 2 June in Tokyo.
  EXPECT_EQ(store.dayString(Date::fromUnixSeconds(1748808000.0)), "2025-06-02");
}

TEST_F(ActivityLogStoreTest, BlocksRoundTripThroughTheFileAndKeepTheirIdentifierForm) {
  ActivitySample sample = withText(sampleAt(tokyo(2025, 6, 2, 10, 0, 0)), "see https://www.Example.com/a");
  sample.signals = ContentSampler::extractSignals(sample.title, *sample.content);
  sample.appVersion = "0.1.0";
  append(sample);
  auto log = store.load("2025-06-02");
  ASSERT_TRUE(log);
  auto again = ActivityDayLog::fromJson(log->toJson());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *log);
  ASSERT_TRUE(log->blocks[0].signals);
  EXPECT_EQ(log->blocks[0].signals->urlDomains, std::vector<std::string>{"example.com"});
  EXPECT_EQ(log->blocks[0].id(), std::to_string(static_cast<long long>(sample.timestamp.unixSeconds())) +
                                     ".0-Editor-plan.txt");
}

}  // namespace
}  // namespace ostrel
