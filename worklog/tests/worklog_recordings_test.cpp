/*
 * Checks which recordings are offered for a week: those that overlap it, last at least a second
 * and are not linked to a calendar event. The first tests pass candidates straight to the
 * selection, so time bounds, order, the cap and title cutting are tried without touching the disk.
 * The fixture's test starts a step earlier, from library rows, where the link has to be read from
 * a recording's meta file in a temporary data directory.
 */
#include <gtest/gtest.h>

#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "library/recording.h"
#include "platform/json/json_dates.h"
#include "platform/testing/support/temporary_directory.h"
#include "platform/text/utf16.h"
#include "worklog/worklog_recordings.h"

#include <filesystem>
#include <fstream>

namespace ostrel {
namespace {

using WorklogRecordings::Candidate;

platform::Date atWorklogRecordings(const char* iso) { return platform::json::parseIso8601(iso, true).value(); }

// A Wednesday noon is enough, since the week is worked out from whatever instant inside it is
// given.
const WorklogWeek kWeek(atWorklogRecordings("2025-04-09T12:00:00+09:00"));  // Monday 7 April 2025 in Tokyo
const platform::Date kMonday = atWorklogRecordings("2025-04-07T00:00:00+09:00");
// The week's end is exclusive: a recording that starts exactly here belongs to the next week.
const platform::Date kNextMonday = atWorklogRecordings("2025-04-14T00:00:00+09:00");

Candidate candidate(std::string id, platform::Date start, double duration, bool linked = false) {
  return {std::move(id), "t", start, duration, linked};
}

std::vector<std::string> ids(const std::vector<WorklogRecording>& recordings) {
  std::vector<std::string> out;
  for (const auto& r : recordings) out.push_back(r.id);
  return out;
}

// Both ends are strict. "endsAtStart" runs from 23:50 to midnight and only touches the week, as
// "atEnd" does on the other side. A length of 1.0 s passes and 0.5 s does not, and a NaN length,
// for which ordering comparisons are false, must be left out as well.
TEST(WorklogRecordingCandidates, TheWeekTakesRecordingsThatOverlapItAndLastASecond) {
  // With 3600 s this runs from 23:30 on Sunday to 00:30 on Monday, so it overlaps two weeks.
  const platform::Date sunday2330 = atWorklogRecordings("2025-04-13T23:30:00+09:00");
  auto selected = WorklogRecordings::select(
      {
          candidate("sundayNight", sunday2330, 3600),         // this week's last Sunday, into the next week
          candidate("lateSunday", atWorklogRecordings("2025-04-06T23:30:00+09:00"), 3600),  // into this Monday
          candidate("atEnd", kNextMonday, 600),
          candidate("endsAtStart", kMonday.addingSeconds(-600), 600),
          candidate("half", kMonday.addingSeconds(60), 0.5),
          candidate("second", kMonday.addingSeconds(120), 1.0),
          candidate("nan", kMonday.addingSeconds(120), std::nan("")),
          candidate("linked", kMonday.addingSeconds(180), 600, true),
          candidate("first", kMonday.addingSeconds(120), 30),
      },
      kWeek.interval());
  // Earliest first; equal starts keep their order.
  EXPECT_EQ(ids(selected), (std::vector<std::string>{"lateSunday", "second", "first", "sundayNight"}));
  // The times are not clipped to the week: the start stays half an hour before Monday.
  EXPECT_EQ(selected[0].start, atWorklogRecordings("2025-04-06T23:30:00+09:00"));  // its real start
  EXPECT_EQ(selected[0].end, atWorklogRecordings("2025-04-07T00:30:00+09:00"));

  // The same recording is offered again in the following week, so a recording across the boundary
  // has no single week of its own.
  EXPECT_EQ(ids(WorklogRecordings::select({candidate("sundayNight", sunday2330, 3600)},
                                          WorklogWeek(kNextMonday).interval())),
            std::vector<std::string>{"sundayNight"});

  std::vector<Candidate> many;
  // Starts run backwards: index 0 is at 250000 s and index 249 at 1000 s, all within the week's
  // 604800 s. Sorting has to come before the cap of 200, or indexes 0 to 199 would be kept instead
  // of 249 down to 50.
  for (int i = 0; i < 250; ++i) many.push_back(candidate(std::to_string(i), kMonday.addingSeconds(1000.0 * (250 - i)), 60));
  auto capped = WorklogRecordings::select(many, kWeek.interval());
  ASSERT_EQ(capped.size(), 200u);
  EXPECT_EQ(capped.front().id, "249");  // the earliest
  EXPECT_EQ(capped.back().id, "50");
  EXPECT_TRUE(WorklogRecordings::select({}, kWeek.interval()).empty());
}

TEST(WorklogRecordingCandidates, TitlesAreCutTo500UnitsWithoutSplittingACharacter) {
  Candidate c = candidate("r", kMonday, 60);
  // ASCII takes one byte and one UTF-16 unit per character, so the byte size can be compared with
  // the limit.
  c.title = std::string(600, 'a');
  EXPECT_EQ(WorklogRecordings::select({c}, kWeek.interval())[0].title.size(), 500u);
  c.title = std::string(499, 'a') + "😀" + "b";  // the emoji would be units 500 and 501
  std::string cut = WorklogRecordings::select({c}, kWeek.interval())[0].title;
  // The cut falls back to 499 units, and the "b" after the emoji is not pulled forward to fill the
  // free unit.
  EXPECT_EQ(cut, std::string(499, 'a'));
}

class WorklogRecordingFiles : public ::testing::Test {
 protected:
  platform::testing::TemporaryDirectory home;
  // Declared after the directory whose path it uses; being destroyed in reverse order, it also
  // goes before that directory does.
  platform::testing::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};

  // The title differs from the "t" that writeMeta stores, which lets a test tell which of the two
  // was offered.
  std::shared_ptr<Recording> row(const std::string& id, platform::Date start, double duration) {
    return std::make_shared<Recording>(id, "title " + id, start, duration, RecordingStatus::failed, id);
  }
  // A failed assertion here ends this helper and marks the test as failed, but the calling test
  // goes on.
  void writeMeta(const std::string& id, bool linked) {
    RecordingMeta meta{.id = id, .title = "t", .createdAt = kMonday, .status = "recorded"};
    std::filesystem::create_directories(recordingsDirectory() / id);
    // The presence of the event is what marks a recording as linked.
    if (linked) meta.linkedEvent = LinkedEventSnapshot{.title = "定例", .start = kMonday, .end = kMonday.addingSeconds(600)};
    ASSERT_TRUE(writeRecordingMeta(meta));
  }
};

TEST_F(WorklogRecordingFiles, ALinkedEventInMetaKeepsARecordingOut) {
  std::filesystem::create_directories(recordingsDirectory());
  writeMeta("linked", true);
  writeMeta("plain", false);
  std::filesystem::create_directories(recordingsDirectory() / "broken");
  std::ofstream(recordingsDirectory() / "broken" / "meta.json") << "{not json";
  // Newest first, as the library lists them; "missing" has no folder at all.
  std::vector<std::shared_ptr<Recording>> rows{row("outside", kNextMonday, 60), row("missing", kMonday.addingSeconds(400), 60),
                                               row("broken", kMonday.addingSeconds(300), 60),
                                               row("plain", kMonday.addingSeconds(200), 60),
                                               row("linked", kMonday.addingSeconds(100), 60)};
  auto offered = WorklogRecordings::candidates(rows, kWeek.interval());
  // The rows went in newest first and come out earliest first, at 200, 300 and 400 s. Meta that
  // cannot be parsed or does not exist counts as not linked, so damage to the file does not hide a
  // recording.
  EXPECT_EQ(ids(offered), (std::vector<std::string>{"plain", "broken", "missing"}));
  EXPECT_EQ(offered[0].title, "title plain");

  EXPECT_TRUE(WorklogRecordings::candidate(*rows[4]).isLinkedToEvent);
  // The row object stays the same and only its file goes, so the answer has to come from the disk
  // at each call and not from the row.
  std::filesystem::remove(recordingsDirectory() / "linked" / "meta.json");
  EXPECT_FALSE(WorklogRecordings::candidate(*rows[4]).isLinkedToEvent);
}

}  // namespace
}  // namespace ostrel
