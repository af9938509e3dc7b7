/*
 * Checks the pure presentation logic of the library: how recordings fall into date or month
 * sections, which titles count as generated, and what text and badges a row shows. Time and zone
 * are passed in as arguments, so results depend neither on the real clock nor on the machine's
 * zone. The row tests share a fixture that gathers the inputs, and a test changes one input and
 * presents again to see its effect.
 */
#include <gtest/gtest.h>

#include <memory>

#include "library/model/recording_meta.h"
#include "library/recording.h"
#include "ui/app_state.h"
#include "ui/library/library_row.h"
#include "ui/library/library_sections.h"

namespace ostrel {
namespace {

const LibraryCalendar kTokyo{QTimeZone("Asia/Tokyo")};

// A moment in Tokyo.
platform::Date tokyo(int year, int month, int day, int hour, int minute, double second = 0) {
  const QDateTime local(QDate(year, month, day), QTime(hour, minute), kTokyo.zone());
  // The seconds are added after the conversion, as QTime is given only hour and minute; this also
  // allows fractions.
  return platform::Date::fromUnixSeconds(double(local.toSecsSinceEpoch()) + second);
}

std::shared_ptr<Recording> row(std::string id, platform::Date createdAt, std::string title = "定例",
                               double duration = 60, RecordingStatus status = RecordingStatus::recorded) {
  // The id also serves as the last constructor argument. The default title is not of the generated
  // form, so a row made with it shows its date in the subtitle.
  return std::make_shared<Recording>(id, std::move(title), createdAt, duration, status, id);
}

TEST(LibraryDateGroups, CountCalendarDaysInTheUsersZone) {
  struct Case {
    platform::Date created, now;
    LibraryDateGroup group;
  };
  // What counts is the difference in calendar dates, not elapsed hours. Two minutes across
  // midnight already make yesterday, and 24 hours and 2 minutes across two midnights make
  // lastWeek. Seven dates back is still lastWeek, even at 7 days and 23 hours, while eight dates
  // back is earlier, though only 7 days and 1 minute have passed. A recording dated tomorrow
  // counts as today.
  const Case cases[] = {
      {tokyo(2026, 3, 10, 0, 5), tokyo(2026, 3, 10, 23, 59), LibraryDateGroup::today},
      {tokyo(2026, 3, 10, 23, 58), tokyo(2026, 3, 10, 23, 59), LibraryDateGroup::today},
      {tokyo(2026, 3, 9, 23, 59), tokyo(2026, 3, 10, 0, 1), LibraryDateGroup::yesterday},
      {tokyo(2026, 3, 8, 23, 59), tokyo(2026, 3, 10, 0, 1), LibraryDateGroup::lastWeek},
      {tokyo(2026, 3, 3, 0, 0), tokyo(2026, 3, 10, 23, 0), LibraryDateGroup::lastWeek},
      {tokyo(2026, 3, 2, 23, 59), tokyo(2026, 3, 10, 0, 0), LibraryDateGroup::earlier},
      {tokyo(2026, 3, 11, 9, 0), tokyo(2026, 3, 10, 9, 0), LibraryDateGroup::today},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LibraryDateGroups::group(c.created, c.now, kTokyo), c.group)
        << libraryShortDate(c.created, kTokyo) << " at " << libraryShortDate(c.now, kTokyo);
  }
  // The groups have the raw values 0 to 3, so 4 is the first value that gives nothing.
  EXPECT_FALSE(LibraryDateGroups::fromRaw(4));
  EXPECT_EQ(LibraryDateGroups::fromRaw(2), LibraryDateGroup::lastWeek);
}

TEST(LibrarySections, DateGroupsSkipEmptyOnesAndMonthsComeNewestFirst) {
  const platform::Date now = tokyo(2026, 1, 25, 12, 0);
  // Seen from 25 January, a and e are today, b is 3 days old, c is 20 and d is 25. Nothing falls
  // on yesterday, so group-1 is missing below. Row e comes last on purpose: inside a section the
  // rows keep their input order and are not sorted by time.
  const std::vector<std::shared_ptr<Recording>> rows{row("a", tokyo(2026, 1, 25, 9, 0)), row("b", tokyo(2026, 1, 22, 9, 0)),
                                                     row("c", tokyo(2026, 1, 5, 9, 0)), row("d", tokyo(2025, 12, 31, 23, 0)),
                                                     row("e", tokyo(2026, 1, 25, 8, 0))};
  // Flattens each section to its id, title and row ids in one string, so a single comparison
  // covers grouping, order and labels.
  auto shape = [](const std::vector<LibrarySection>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections) {
      std::string ids;
      for (const auto& r : s.recordings) ids += r->id();
      out.push_back(s.id + " " + s.title + " " + ids);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(shape(LibrarySection::sections(rows, false, now, kTokyo)),
            (V{"group-0 今日 ae", "group-2 過去7日 b", "group-3 それ以前 cd"}));
  EXPECT_EQ(shape(LibrarySection::sections(rows, true, now, kTokyo)),
            (V{"month-202601 2026年1月 abce", "month-202512 2025年12月 d"}));
  EXPECT_TRUE(LibrarySection::sections({}, false, now, kTokyo).empty());
}

TEST(DefaultRecordingTitle, OnlyTheWholeGeneratedFormMatches) {
  struct Case {
    const char* title;
    bool isDefault;
  };
  // Surrounding whitespace is ignored, but each number needs its full count of digits and nothing
  // may follow the time. A title that a user extended therefore counts as the user's own.
  const Case cases[] = {
      {"録音 2026/03/05 09:07", true},
      {" 録音 2026/03/05 09:07 \n", true},
      {"録音 ２０２６/03/05 09:07", true},  // any decimal digit
      {"録音 2026/3/05 09:07", false},
      {"録音 2026/03/5 09:07", false},
      {"録音 2026/03/05 9:07", false},
      {"録音 2026/03/05 09:07 定例", false},
      {"会議 2026/03/05 09:07", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isDefaultRecordingTitle(c.title), c.isDefault) << c.title;
}

class LibraryRowTest : public ::testing::Test {
 protected:
  LibraryRowTest() {
    // Knows exactly one spelling, with two spaces, and maps it to the canonical name. For other
    // names it returns nothing, which the last check of the subtitle test relies on.
    appState.setCanonicalizeCounterparty([](const std::string& name) -> std::optional<std::string> {
      if (name == "acme  inc") return "Acme Inc";
      return std::nullopt;
    });
    // Only id "r" has a counterparty, so a row with another id is presented without one. The
    // member now is already set here, since default member initializers run before the constructor
    // body.
    counterparties["r"] = CounterpartyMeta{"acme  inc", "llm", std::nullopt, now};
  }
  LibraryRow::Presentation present(const Recording& recording, const std::optional<RecordingMeta>& meta = {},
                                   LibraryRow::MetaKey key = {}) {
    // The status is always taken from the recording, so a test sets only the busy flags in the
    // key. The counterparty name is looked up on each call and follows changes to appState or the
    // map.
    key.status = recording.status();
    return LibraryRow::present(recording, key, meta, LibraryRow::counterpartyName(recording, appState, counterparties),
                               signedIn, now, kTokyo);
  }
  platform::Date now = tokyo(2026, 3, 10, 12, 0);
  AppState appState;
  std::map<std::string, CounterpartyMeta> counterparties;
  bool signedIn = true;
};

TEST_F(LibraryRowTest, SubtitleJoinsTheDateOfAnOwnTitleAndTheCanonicalCounterparty) {
  const auto titled = row("r", tokyo(2026, 3, 5, 9, 7), "定例");
  const auto generated = row("r", tokyo(2026, 3, 5, 9, 7), "録音 2026/03/05 09:07");
  const auto alone = row("x", tokyo(2026, 3, 5, 9, 7), "録音 2026/03/05 09:07");

  // The subtitle leaves out what the title already says. An own title gets date and name, a
  // generated title contains the date and gets only the name, and without a name no subtitle is
  // left. The accessibility label keeps the date even then.
  const auto both = present(*titled);
  EXPECT_EQ(both.subtitle, "3/5 09:07 · Acme Inc");
  EXPECT_EQ(both.subtitleHelp, "Acme Inc");
  EXPECT_EQ(both.accessibilityLabel, "定例、3/5 09:07、Acme Inc");
  EXPECT_EQ(present(*generated).subtitle, "Acme Inc");
  const auto bare = present(*alone);
  EXPECT_FALSE(bare.subtitle);
  EXPECT_TRUE(bare.alignsOnFirstBaseline);
  EXPECT_EQ(bare.accessibilityLabel, "録音 2026/03/05 09:07、3/5 09:07");

  // Under a filter for this name the subtitle drops it, as the rows shown share it. The
  // unclassified filter does not hide the name.
  appState.setCounterpartyFilter(CounterpartyFilter::named("Acme Inc"));
  const auto filtered = present(*titled);
  EXPECT_EQ(filtered.subtitle, "3/5 09:07");
  EXPECT_EQ(filtered.subtitleHelp, "3/5 09:07");
  EXPECT_EQ(filtered.accessibilityLabel, "定例、3/5 09:07");
  appState.setCounterpartyFilter(CounterpartyFilter::unclassified());
  EXPECT_EQ(present(*titled).subtitle, "3/5 09:07 · Acme Inc");

  counterparties["r"].name = "Other  Co";
  appState.setCounterpartyFilter(std::nullopt);
  EXPECT_EQ(present(*titled).subtitle, "3/5 09:07 · Other  Co") << "not in the roster: shown as stored";
}

TEST_F(LibraryRowTest, DurationRoundsHalvesUpWhileTheRunningRowDropsTheFraction) {
  // A finished row rounds, so 59.5 becomes 60 seconds and shows 1:00. The running row truncates:
  // 3725.9 becomes 3725, which is 1 hour, 2 minutes and 5 seconds.
  EXPECT_EQ(present(*row("r", now, "t", 59.5)).duration, "1:00");
  EXPECT_EQ(present(*row("r", now, "t", 59.4)).duration, "0:59");
  EXPECT_EQ(RecordingInProgressRow::present(3725.9, false),
            (RecordingInProgressRow::Presentation{"録音中", false, "1:02:05"}));
  EXPECT_EQ(RecordingInProgressRow::present(59.9, true), (RecordingInProgressRow::Presentation{"保存中…", true, "0:59"}));
}

TEST_F(LibraryRowTest, BadgesComeFromTheBusySetsAndTheMetaOnceRead) {
  // Shows the order of precedence. The recording's summarizing status wins over the trimming flag,
  // and the transcribing flag wins over summarizing. A recording that needs repair gets no
  // processing badge, even with all three flags set.
  const auto recording = row("r", now, "t", 10, RecordingStatus::summarizing);
  LibraryRow::MetaKey busy;
  busy.isTrimming = true;
  EXPECT_EQ(present(*recording, std::nullopt, busy).badges.processingBadge->text, "要約中");
  busy.isTranscribing = true;
  busy.isSummarizing = true;
  EXPECT_EQ(present(*recording, std::nullopt, busy).badges.processingBadge->text, "文字起こし中");
  EXPECT_FALSE(present(*row("r", now, "t", 10, RecordingStatus::needsRepair), std::nullopt, busy).badges.processingBadge);

  RecordingMeta meta;
  meta.audioDeletedAt = now;
  EXPECT_FALSE(present(*recording).badges.audioDeletedBadge) << "nothing before the meta is read";
  EXPECT_EQ(present(*recording, meta).badges.audioDeletedBadge->text, "音声なし");
}

TEST_F(LibraryRowTest, TheDriveIndicatorShowsFailureFirstAndOnlyWhileSignedIn) {
  const auto recording = row("r", now);
  RecordingMeta meta;
  meta.drivePublish = DrivePublishState{"published"};
  EXPECT_EQ(present(*recording, meta).drive.symbol, "checkmark.icloud");
  EXPECT_EQ(present(*recording, meta).drive.help, "Drive 保存済み");
  // The state is still "published" here, so this proves that a recorded failure outranks it. The
  // assignment of a fresh DrivePublishState further down removes the failure again.
  meta.drivePublish->lastFailure = "quota";
  const auto failed = present(*recording, meta).drive;
  EXPECT_EQ(failed.kind, LibraryRow::DriveIndicator::Kind::failed);
  EXPECT_EQ(failed.symbol, "exclamationmark.icloud");
  meta.drivePublish = DrivePublishState{"draft"};
  const auto waiting = present(*recording, meta).drive;
  EXPECT_EQ(waiting.kind, LibraryRow::DriveIndicator::Kind::badge);
  ASSERT_TRUE(waiting.badge);
  EXPECT_EQ(waiting.badge->text, "共有待ち");
  signedIn = false;
  EXPECT_EQ(present(*recording, meta).drive.kind, LibraryRow::DriveIndicator::Kind::none);
  EXPECT_FALSE(present(*recording, meta).badges.driveBadge);
}

}  // namespace
}  // namespace ostrel
