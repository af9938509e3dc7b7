/*
 * Pins the texts and values the library shows to the user: times, status and sharing badges, disk
 * usage and the suggestion to split a recording. Most tests pass plain values to functions that
 * take the current time or the zone as an argument, so their results do not depend on when or
 * where they run. The disk usage test needs real files and uses a data folder of its own. The
 * expected strings are user-visible wording, so a change of wording has to be made here as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/model/recording_presentation.h"
#include "library/model/split_suggestion.h"
#include "library/model/storage_usage.h"
#include "library/model/storage_locations.h"
#include "library/tests/library_test_support.h"
#include "library/model/time_texts.h"

namespace ostrel {
namespace {

using Badge = RecordingPresentation::Badge;
using Busy = RecordingPresentation::BusyFlags;
using Tone = RecordingPresentation::Tone;

TEST(TimeTexts, ElapsedDuration) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Fractions are cut off, not rounded: 59.9 stays at 0:59. Hours appear from 3600 on and do not
  // wrap at a day, so 25 * 3600 + 61 gives 25:01:01. Negative, NaN and infinite inputs all read
  // 0:00.
  for (const auto& c : {Case{0, "0:00"}, Case{59.9, "0:59"}, Case{3599.9, "59:59"}, Case{3600, "1:00:00"},
                        Case{25 * 3600 + 61, "25:01:01"}, Case{-5, "0:00"}, Case{125, "2:05"},
                        Case{std::nan(""), "0:00"}, Case{std::numeric_limits<double>::infinity(), "0:00"}}) {
    EXPECT_EQ(formatElapsedDuration(c.seconds), c.text) << c.seconds;
  }
  // A finite value too large for a 64-bit integer is capped at 9223372036854775807 seconds, which
  // is 2562047788015215 hours, 30 minutes and 7 seconds.
  EXPECT_EQ(formatElapsedDuration(1e300), "2562047788015215:30:07");
}

TEST(TimeTexts, HourMinuteInTheGivenZone) {
  const char* tokyo = "Asia/Tokyo";
  // 2025-06-01T00:05:00Z is 09:05 in Tokyo.
  auto morning = platform::Date::fromUnixSeconds(1748736300);
  EXPECT_EQ(formatHourMinute(morning, tokyo), "09:05");
  EXPECT_EQ(formatHourMinute(morning, "UTC"), "00:05");
  // Fifteen hours after 00:05 is 15:05, which shows the 24-hour form.
  EXPECT_EQ(formatHourMinute(morning.addingSeconds(15 * 3600), "UTC"), "15:05");
  EXPECT_EQ(formatHourMinute(platform::Date::fromUnixSeconds(1748784600), tokyo), "22:30");
  // This instant is 15:00 UTC on the day before. Midnight must read 00:00, not 24:00.
  EXPECT_EQ(formatHourMinute(platform::Date::fromUnixSeconds(1748703600), tokyo), "00:00");
}

TEST(RecordingPresentation, StatusBadges) {
  struct Case {
    RecordingStatus status;
    Badge badge;
  };
  // While summarizing, a recording keeps the badge of a transcribed one; the running work is left
  // to the processing badge. Finalizing is the one status here that shows progress.
  for (const auto& c : {Case{RecordingStatus::recording, {"録音中", Tone::danger, false}},
                        Case{RecordingStatus::finalizing, {"保存中…", Tone::info, true}},
                        Case{RecordingStatus::recorded, {"録音済", Tone::neutral, false}},
                        Case{RecordingStatus::transcribed, {"文字起こし済", Tone::info, false}},
                        Case{RecordingStatus::summarizing, {"文字起こし済", Tone::info, false}},
                        Case{RecordingStatus::summarized, {"要約済", Tone::active, false}},
                        Case{RecordingStatus::needsRepair, {"要修復", Tone::danger, false}},
                        Case{RecordingStatus::failed, {"失敗", Tone::danger, false}}}) {
    EXPECT_EQ(RecordingPresentation::statusBadgeFor(c.status), c.badge) << rawValue(c.status);
  }
}

TEST(RecordingPresentation, ProcessingBadgeTakesTheFirstRunningWork) {
  // Besides returning the text, checks that each badge it meets has the info tone and shows
  // progress.
  auto text = [](RecordingStatus status, Busy busy) -> std::string {
    auto badge = RecordingPresentation::processingBadgeFor(status, busy);
    if (!badge) return "";
    EXPECT_EQ(badge->tone, Tone::info);
    EXPECT_TRUE(badge->showsProgress);
    return badge->text;
  };
  const auto recorded = RecordingStatus::recorded;
  // A recording that needs repair gets no processing badge, even with work flagged.
  EXPECT_EQ(text(RecordingStatus::needsRepair, {.transcribing = true}), "");
  EXPECT_EQ(text(recorded, {.transcribing = true, .merging = true}), "文字起こし中");
  // From here the pairs form a chain, each naming the work that wins over the next: diarizing,
  // summarizing, trimming, exporting, merging.
  EXPECT_EQ(text(recorded, {.diarizing = true, .summarizing = true}), "話者解析中");
  // The status alone is enough; no busy flag is set.
  EXPECT_EQ(text(RecordingStatus::summarizing, {}), "要約中");
  EXPECT_EQ(text(recorded, {.summarizing = true, .trimming = true}), "要約中");
  EXPECT_EQ(text(recorded, {.trimming = true, .exporting = true}), "トリム中");
  EXPECT_EQ(text(recorded, {.exporting = true, .merging = true}), "書き出し中");
  EXPECT_EQ(text(recorded, {.merging = true}), "結合中");
  EXPECT_EQ(text(recorded, {}), "");
}

TEST(RecordingPresentation, DriveBadges) {
  const auto now = platform::Date::fromUnixSeconds(1748768400);
  // Builds a draft due the given number of seconds from now; without a number it has no due time
  // at all.
  auto draftIn = [&](std::optional<double> seconds) {
    DrivePublishState state{"draft", std::nullopt, false, std::nullopt, std::nullopt};
    if (seconds) state.publishAfter = now.addingSeconds(*seconds);
    return state;
  };
  auto badge = [&](std::optional<DrivePublishState> state) { return RecordingPresentation::driveBadgeFor(state, now); };
  EXPECT_EQ(badge(std::nullopt), std::nullopt);
  // The error in the last field outranks the state: "published" with an error still reads as
  // failed.
  auto failedPublish = DrivePublishState{"published", std::nullopt, false, std::nullopt, "timeout"};
  EXPECT_EQ(badge(failedPublish), (Badge{"Drive 保存失敗", Tone::warning, false}));
  EXPECT_EQ(badge(DrivePublishState{"failed"}), (Badge{"Drive 保存失敗", Tone::warning, false}));
  EXPECT_EQ(badge(DrivePublishState{"published"}), (Badge{"Drive 保存済み", Tone::active, false}));
  // A state the badge does not know gives no badge instead of a guess.
  EXPECT_EQ(badge(DrivePublishState{"archived"}), std::nullopt);
  // The hold wins over the due time: with 30 seconds left there is no countdown.
  auto held = draftIn(30);
  held.held = true;
  EXPECT_EQ(badge(held), (Badge{"共有待ち（結合待ち）", Tone::warning, false}));
  EXPECT_EQ(badge(draftIn(std::nullopt)), (Badge{"共有待ち", Tone::warning, false}));
  // Once the due time is reached or past, the text turns from waiting to sharing and the badge
  // shows progress.
  EXPECT_EQ(badge(draftIn(0)), (Badge{"共有中…", Tone::warning, true}));
  EXPECT_EQ(badge(draftIn(-10)), (Badge{"共有中…", Tone::warning, true}));
  // Remaining time is rounded up to whole minutes: 30 and 60 seconds both give 1, and 61 gives 2.
  // Rounding down would announce 0 minutes while still waiting.
  EXPECT_EQ(badge(draftIn(30))->text, "共有待ち（あと1分）");
  EXPECT_EQ(badge(draftIn(60))->text, "共有待ち（あと1分）");
  EXPECT_EQ(badge(draftIn(61))->text, "共有待ち（あと2分）");
  EXPECT_FALSE(badge(draftIn(61))->showsProgress);
  // The minutes are capped at the largest 64-bit value instead of overflowing.
  EXPECT_EQ(badge(draftIn(1e300))->text, "共有待ち（あと9223372036854775807分）");
}

TEST(RecordingPresentation, BuildsAllFourBadges) {
  const auto now = platform::Date::fromUnixSeconds(1748768400);
  // The four badges do not exclude each other: a recording without audio can still show an export
  // and its sharing state.
  RecordingPresentation deleted(RecordingStatus::summarized, {.exporting = true}, true,
                                DrivePublishState{"published"}, now);
  EXPECT_EQ(deleted.statusBadge.text, "要約済");
  EXPECT_EQ(deleted.processingBadge->text, "書き出し中");
  EXPECT_EQ(deleted.audioDeletedBadge, (Badge{"音声なし", Tone::neutral, false}));
  EXPECT_EQ(deleted.driveBadge->text, "Drive 保存済み");
  RecordingPresentation plain(RecordingStatus::recorded, {}, false, std::nullopt, now);
  EXPECT_FALSE(plain.processingBadge || plain.audioDeletedBadge || plain.driveBadge);
}

class StorageUsageTest : public testing::LibraryFolderTest {};

TEST_F(StorageUsageTest, CountsEveryFolderAndOnlyTheTwoTracksForAudio) {
  // Nothing has created the recordings folder yet, and measuring must cope with that.
  EXPECT_EQ(StorageUsage::measure(), (StorageUsage{0, 0}));
  const std::string micOnly = "20250601-093000-AAAA";
  const std::string both = "20250601-100000-BBBB";
  writeText(recordingFileURL(micOnly, "mic.m4a"), std::string(10000, 'm'));
  writeText(recordingFileURL(micOnly, "transcript.json"), std::string(50000, 't'));
  writeText(recordingFileURL(both, "mic.m4a"), std::string(10000, 'm'));
  writeText(recordingFileURL(both, "speaker.m4a"), std::string(20000, 's'));
  // An empty folder whose name is not a recording identifier is counted too, which makes the count
  // 3.
  std::filesystem::create_directories(recordingsDirectory() / "not-a-recording");

  auto micBytes = StorageUsage::audioBytes(micOnly);
  // Sizes are what the disk allocates, which depends on the file system, so the bounds are loose.
  // Staying below 50000 proves that the transcript is left out of the audio size.
  EXPECT_GE(micBytes, 8192);
  EXPECT_LT(micBytes, 50000);
  EXPECT_GE(StorageUsage::audioBytes(both), 30000 - 8192);
  // A recording without a folder takes 0 bytes instead of failing.
  EXPECT_EQ(StorageUsage::audioBytes("20250601-110000-CCCC"), 0);

  auto usage = StorageUsage::measure();
  EXPECT_EQ(usage.recordingCount, 3);
  // Compared with the sum over the three folders, so the check holds for any block size.
  EXPECT_EQ(usage.totalBytes, allocatedSizeOfDirectory(recordingFolderURL(micOnly)) +
                                  allocatedSizeOfDirectory(recordingFolderURL(both)) +
                                  allocatedSizeOfDirectory(recordingsDirectory() / "not-a-recording"));
  // The files hold 10000 + 50000 + 10000 + 20000 = 90000 bytes; the margin allows for how the disk
  // allocates them.
  EXPECT_GT(usage.totalBytes, 90000 - 3 * 4096);
}

TEST(SplitSuggestion, MessageAndEquality) {
  CalendarEvent event;
  event.title = "定例";
  // The same title is quoted in the message when an event comes with it; a suggestion without an
  // event, as below, uses its label bare.
  SplitSuggestion withEvent{event, "定例", SplitSuggestion::Trigger::eventStart, 1};
  EXPECT_EQ(withEvent.message(), "『定例』が始まりました");
  SplitSuggestion switched{std::nullopt, "別の Meet 会議", SplitSuggestion::Trigger::meetCodeSwitch, 2};
  EXPECT_EQ(switched.message(), "別の Meet 会議が始まりました");

  auto same = withEvent;
  EXPECT_EQ(same, withEvent);
  // The token takes part in equality, so two suggestions with the same content but different
  // tokens are distinct.
  same.token = 3;
  EXPECT_NE(same, withEvent);
  auto otherEvent = withEvent;
  // Equality reaches into the event: a different end time is enough, even though the message stays
  // the same.
  otherEvent.event->end = platform::Date::fromUnixSeconds(1);
  EXPECT_NE(otherEvent, withEvent);
  auto noEvent = withEvent;
  noEvent.event.reset();
  EXPECT_NE(noEvent, withEvent);

  // Each trigger must survive the way to its raw text and back; a text that names no trigger gives
  // no value.
  for (auto trigger : {SplitSuggestion::Trigger::eventStart, SplitSuggestion::Trigger::meetCodeSwitch}) {
    EXPECT_EQ(splitSuggestionTriggerFromRaw(rawValue(trigger)), trigger);
  }
  EXPECT_EQ(rawValue(SplitSuggestion::Trigger::meetCodeSwitch), "meetCodeSwitch");
  EXPECT_FALSE(splitSuggestionTriggerFromRaw("other"));
}

}  // namespace
}  // namespace ostrel
