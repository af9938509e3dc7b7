/*
 * Checks the logic behind the review screen, from a single row up to the message shown after
 * registering. An item and the selection give a row its effect, and that effect then decides the
 * badge, the minutes a day counts, the wording of the planned changes and the keys sent for
 * registration. The outcome is worked out last, from those changes and the failures reported back.
 * Most tests are tables or small item lists whose expected texts are compared whole, so a change
 * of wording shows up here as well.
 */
#include <gtest/gtest.h>

#include "platform/json/json_dates.h"
#include "worklog/worklog_review.h"

namespace ostrel {
namespace {

using Slice = WorklogItem::Slice;
using Status = WorklogItem::Status;
using Kind = WorklogItem::Kind;
using E = WorklogEffect;
using B = WorklogBadge;
using C = WorklogRow::Change;
using Problem = WorklogRegisterResult::Failure::Problem;

platform::Date atWorklogReview(const char* iso) { return platform::json::parseIso8601(iso, true).value(); }
// Takes hours and minutes as "HH:MM" in UTC, all on 2 June 2025.
Slice span(const char* from, const char* to, std::string title) {
  return {atWorklogReview((std::string("2025-06-02T") + from + ":00Z").c_str()), atWorklogReview((std::string("2025-06-02T") + to + ":00Z").c_str()),
          std::move(title)};
}

// The label is built from the key, so an expected title such as "label b" shows which item it came
// from. Slices and calendar start empty.
WorklogItem itemWorklogReview(std::string key, Status status, Kind kind = Kind::work, std::string date = "2025-06-02",
                 long long minutes = 30) {
  WorklogItem i;
  i.key = std::move(key);
  i.date = std::move(date);
  i.kind = kind;
  i.label = "label " + i.key;
  i.status = status;
  i.minutes = minutes;
  return i;
}

WorklogSelection selection(std::set<std::string> checked, std::set<std::string> handEdited = {}) {
  return {std::move(checked), std::move(handEdited)};
}

// The effect follows from status, check mark and hand edit together. An unchecked changed item is
// deleted, unless it was edited by hand, when it is left as it is; an unchecked registered or
// orphan item is deleted even when edited. The kind affects only the help text and
// followsBaseEvent in these cases, and a hand edit outranks a changed base event there.
TEST(WorklogReview, EffectBadgeAndHelpFollowTheTables) {
  const char* erased = "カレンダーで消されています。チェックすると登録し直します。";
  const char* baseChangedUpdate = "重ねた元の予定が変わりました。登録すると元の予定に合わせて書き直します。";
  const char* handFixed = "カレンダーで直されています。登録すると集計どおりに書き直します。";
  const char* leaveHelp = "カレンダーで直した予定はそのまま残します。消すときは Google カレンダーで消してください。";
  const char* baseChangedDelete = "重ねた元の予定が変わりました。チェックを外したので、重ねた予定を消します。";
  const char* orphanKeep = "前回登録しましたが、今回の集計には出てきません。チェックを外すと消します。";
  struct Case {
    Status status;
    Kind kind;
    bool checked;
    bool handEdited;
    E effect;
    B badge;
    const char* label;
    const char* help;
    bool follows;
  } cases[] = {
      {Status::newItem, Kind::work, true, true, E::add, B::none, nullptr, nullptr, false},
      {Status::newItem, Kind::work, false, true, E::skip, B::notRegistering, "登録しない", erased, false},
      {Status::newItem, Kind::work, false, false, E::skip, B::notRegistering, "登録しない", nullptr, false},
      {Status::changed, Kind::work, true, false, E::update, B::updating, "更新する", nullptr, false},
      {Status::changed, Kind::work, true, true, E::update, B::updating, "更新する", handFixed, false},
      {Status::changed, Kind::work, false, true, E::leave, B::keepingEdit, "カレンダーのまま", leaveHelp, false},
      {Status::changed, Kind::work, false, false, E::remove, B::deleting, "削除する", nullptr, false},
      {Status::changed, Kind::overlay, true, false, E::update, B::updating, "更新する", baseChangedUpdate, true},
      {Status::changed, Kind::overlay, false, false, E::remove, B::deleting, "削除する", baseChangedDelete, true},
      {Status::changed, Kind::overlay, true, true, E::update, B::updating, "更新する", handFixed, false},
      {Status::registered, Kind::work, true, false, E::keep, B::registered, "登録済み", nullptr, false},
      {Status::registered, Kind::work, false, true, E::remove, B::deleting, "削除する", nullptr, false},
      {Status::orphan, Kind::work, true, false, E::keep, B::notInPlan, "今回の集計に無し", orphanKeep, false},
      {Status::orphan, Kind::work, false, true, E::remove, B::deleting, "削除する", nullptr, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    WorklogItem it = itemWorklogReview("k", c.status, c.kind);
    // The selection holds keys and not flags, so a false column becomes an empty set.
    WorklogSelection sel = selection(c.checked ? std::set<std::string>{"k"} : std::set<std::string>{},
                                     c.handEdited ? std::set<std::string>{"k"} : std::set<std::string>{});
    WorklogRow row(it, sel);
    // The printed index is the table row, counted from zero.
    EXPECT_EQ(row.effect, c.effect) << i;
    EXPECT_EQ(row.isChecked, c.checked) << i;
    EXPECT_EQ(row.badge, c.badge) << i;
    // A null label in the table stands for a badge that shows no text, which here is the badge of
    // an item about to be added.
    EXPECT_EQ(worklogBadgeLabel(row.badge), c.label ? std::optional<std::string>(c.label) : std::nullopt) << i;
    EXPECT_EQ(row.badgeHelp, c.help ? std::optional<std::string>(c.help) : std::nullopt) << i;
    EXPECT_EQ(row.followsBaseEvent, c.follows) << i;
  }
}

// The passes run over the whole list one after another, not slice by slice. Otherwise, in "exact
// before overlap", the 10:30 slice would come first, take the 10:00 to 11:00 calendar slice it
// overlaps, and leave the exact partner of the second slice gone. A calendar slice is used up by
// its match, and what is left at the end is reported as calendarOnly.
TEST(WorklogReview, LinesMatchExactlyFirstThenByOverlapThenByTitle) {
  const Slice a = span("10:00", "11:00", "A");
  struct Case {
    const char* name;
    std::vector<Slice> planned;
    std::vector<Slice> calendar;
    std::vector<C> changes;
    std::vector<Slice> calendarOnly;
  } cases[] = {
      {"empty calendar", {a, span("12:00", "13:00", "B")}, {}, {C::added(), C::added()}, {}},
      {"no planned slices", {}, {a}, {}, {a}},
      // The second planned slice is exact; the first only overlaps it and must not take it.
      {"exact before overlap",
       {span("10:30", "11:30", "X"), a},
       {a, span("10:45", "11:15", "Y")},
       {C::replaced(span("10:45", "11:15", "Y")), C::same()},
       {}},
      {"retimed", {a}, {span("10:30", "11:30", "A")}, {C::retimed(span("10:30", "11:30", "A"))}, {}},
      {"retitled", {a}, {span("10:00", "11:00", "B")}, {C::retitled(span("10:00", "11:00", "B"))}, {}},
      {"replaced", {a}, {span("10:30", "11:30", "B")}, {C::replaced(span("10:30", "11:30", "B"))}, {}},
      // Touching is no overlap; the equal title still pairs them in the title pass.
      {"touching, same title", {a}, {span("11:00", "12:00", "A")}, {C::retimed(span("11:00", "12:00", "A"))}, {}},
      {"touching, other title", {a}, {span("11:00", "12:00", "B")}, {C::added()}, {span("11:00", "12:00", "B")}},
      {"duplicate calendar slice", {a}, {a, a}, {C::same()}, {a}},
      {"two planned take both copies", {a, a}, {a, a}, {C::same(), C::same()}, {}},
  };
  for (const Case& c : cases) {
    WorklogRow::Matched matched = WorklogRow::matchLines(c.planned, c.calendar);
    // Has to stop the test on a mismatch, because the loop below indexes the lines by planned
    // slice.
    ASSERT_EQ(matched.lines.size(), c.planned.size()) << c.name;
    for (std::size_t i = 0; i < c.planned.size(); ++i) {
      // Lines keep the planned order, whichever pass found their partner.
      EXPECT_EQ(matched.lines[i].slice, c.planned[i]) << c.name;
      EXPECT_EQ(matched.lines[i].change, c.changes[i]) << c.name << " line " << i;
    }
    // With one planned slice and two equal calendar slices, one copy pairs up and the other must
    // still appear here.
    EXPECT_EQ(matched.calendarOnly, c.calendarOnly) << c.name;
  }

  // Only changed items are compared with the calendar.
  for (Status status : {Status::newItem, Status::registered, Status::orphan}) {
    WorklogItem it = itemWorklogReview("k", status);
    it.slices = {a};
    // For a changed item this slice would make the line a replacement, since it overlaps with
    // another time and title. For these statuses the line has to read as the same, with nothing
    // left over.
    it.calendar = {span("10:30", "11:30", "B")};
    WorklogRow row(it, selection({"k"}));
    EXPECT_EQ(row.lines, (std::vector<WorklogRow::Line>{{a, C::same()}}));
    EXPECT_TRUE(row.calendarOnly.empty());
  }
}

// A new day begins whenever the date differs from the item before, so the input order matters: the
// last item returns to 2 June after the 3rd and opens a third day instead of joining the first.
TEST(WorklogReview, DaysAreRunsOfDatesAndCountTheirMinutes) {
  WorklogItem leave = itemWorklogReview("c", Status::changed, Kind::work, "2025-06-02", 90);
  // The slices last 45 and 30 minutes and share 15, so they cover 60; adding them up would give
  // 75.
  leave.calendar = {span("10:00", "10:45", "x"), span("10:30", "11:00", "x")};  // 60 covered
  std::vector<WorklogItem> items{
      itemWorklogReview("a", Status::newItem, Kind::work, "2025-06-02", 30),    // add: 30
      itemWorklogReview("b", Status::newItem, Kind::work, "2025-06-02", 40),    // skip: 0
      leave,                                                       // leave: 60, not 90
      itemWorklogReview("d", Status::registered, Kind::work, "2025-06-03", 20), // delete: 0
      itemWorklogReview("e", Status::orphan, Kind::work, "2025-06-02", 15),     // keep: 15
  };
  // Item "c" is unchecked but edited by hand, which makes it a leave, and "d" is registered but
  // unchecked, which makes it a deletion.
  auto days = WorklogDay::days(items, selection({"a", "e"}, {"c"}));
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].date, "2025-06-02");
  EXPECT_EQ(days[0].rows.size(), 3u);
  // 30 for the add, 0 for the skip and 60 for what the calendar keeps.
  EXPECT_EQ(days[0].minutes(), 90);
  EXPECT_EQ(days[1].date, "2025-06-03");
  EXPECT_EQ(days[1].minutes(), 0);
  EXPECT_EQ(days[2].date, "2025-06-02");
  EXPECT_EQ(days[2].minutes(), 15);
}

TEST(WorklogReview, MaterialGapsNameMissingPastWeekdaysAndUnreadableDays) {
  using S = WorklogMaterialDay::State;
  // No list at all gives no result, while an empty list gives one that says the materials have not
  // arrived yet and has no note.
  EXPECT_FALSE(WorklogMaterialGaps::make(std::nullopt, "2025-06-05"));
  auto none = WorklogMaterialGaps::make(std::vector<WorklogMaterialDay>{}, "2025-06-05");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->situation, WorklogMaterialGaps::Situation::notYetArrived);
  EXPECT_FALSE(none->note());

  // Week of Monday 2 June 2025; today is Thursday the 5th.
  std::vector<WorklogMaterialDay> days{{"2025-06-02", S::missing},   {"2025-06-03", S::unreadable},
                                       {"2025-06-04", S::missing},   {"2025-06-05", S::missing},
                                       {"2025-06-06", S::missing},   {"2025-05-31", S::missing},
                                       {"2025-06-01", S::unreadable}, {"bogus", S::missing}};
  auto gaps = WorklogMaterialGaps::make(days, "2025-06-05");
  ASSERT_TRUE(gaps);
  // Today and the days after it are not missing yet, Saturday 31 May is no weekday, and a date
  // that cannot be parsed is passed over.
  EXPECT_EQ(gaps->missingWeekdays, (std::vector<std::string>{"2025-06-02", "2025-06-04"}));
  // Unreadable days are named even on a weekend, so Sunday the 1st is here, in the order of the
  // input and not by date.
  EXPECT_EQ(gaps->unreadableDays, (std::vector<std::string>{"2025-06-03", "2025-06-01"}));
  EXPECT_EQ(gaps->situation, WorklogMaterialGaps::Situation::unreadable);
  EXPECT_EQ(gaps->note(), "活動の記録が無い平日: 6/2(月)・6/4(水)。記録を読めなかった日: 6/3(火)・6/1(日)");

  // One present day is enough to change the situation, even with the same date as an unreadable
  // entry and with the gaps still in the list.
  days.push_back({"2025-06-03", S::present});
  EXPECT_EQ(WorklogMaterialGaps::make(days, "2025-06-05")->situation, WorklogMaterialGaps::Situation::present);
  auto missingOnly = WorklogMaterialGaps::make(std::vector<WorklogMaterialDay>{{"2025-06-02", S::missing}}, "2025-06-05");
  EXPECT_EQ(missingOnly->situation, WorklogMaterialGaps::Situation::absent);
  EXPECT_EQ(missingOnly->note(), "活動の記録が無い平日: 6/2(月)");
  // Text that is not a date is printed as it stands instead of being dropped.
  EXPECT_EQ(WorklogMaterialGaps::dayList({"2025-06-07", "x"}), "6/7(土)・x");
}

// The selection turns the seven items into an add, a skip, an update, a keep, a leave and two
// deletions, in that order. The counts and texts below all come from these effects.
TEST(WorklogReview, ChangeTextsAndRegisterKeys) {
  WorklogItem sliced = itemWorklogReview("a", Status::newItem);
  sliced.slices = {span("10:00", "11:00", "first slice"), span("12:00", "13:00", "second")};
  std::vector<WorklogItem> items{sliced,
                                 itemWorklogReview("b", Status::newItem),
                                 itemWorklogReview("c", Status::changed),
                                 itemWorklogReview("d", Status::registered),
                                 itemWorklogReview("e", Status::changed),
                                 itemWorklogReview("f", Status::registered),
                                 itemWorklogReview("g", Status::orphan)};
  WorklogChanges changes(items, selection({"a", "c", "d"}, {"e"}), {"x1"});
  // The title is that of the first slice; an item without slices, like the next one, falls back to
  // its label.
  EXPECT_EQ(changes.entries[0], (WorklogChanges::Entry{"a", "first slice", E::add}));
  EXPECT_EQ(changes.entries[1].title, "label b");
  EXPECT_EQ(changes.keys(E::remove), (std::vector<std::string>{"f", "g"}));
  EXPECT_FALSE(changes.isEmpty());
  // The add and the update are counted together as registered. The cleanup key is not among the
  // two deletions and gets a note of its own.
  EXPECT_EQ(changes.actionTitle(), "2件を登録・2件を削除");
  EXPECT_EQ(changes.summary(), "新しく 1件・更新 1件・削除 2件");
  EXPECT_EQ(changes.cleanupNote(), "元の予定が無くなった・変わった重ねた予定 1件をカレンダーから消します");
  EXPECT_EQ(changes.deleteQuestion(), "2件をカレンダーから削除しますか？");
  EXPECT_EQ(changes.deleteTitles(), "label f\nlabel g");
  // Three lists go out: the keys of all items shown, the checked ones and the hand-edited ones.
  // Unchecked items are in the first list too, so "f" and "g" can be told apart from items that
  // were not shown.
  EXPECT_EQ(changes.registerKeys(),
            (WorklogChanges::RegisterKeys{{"a", "b", "c", "d", "e", "f", "g"}, {"a", "c", "d"}, {"e"}}));

  struct Title {
    std::set<std::string> checked;
    std::vector<std::string> cleanup;
    const char* action;
    std::optional<std::string> summary;
  } titles[] = {
      {{"a", "c", "d", "f", "g"}, {}, "2件をカレンダーに登録", "新しく 1件・更新 1件"},
      {{"d"}, {}, "3件をカレンダーから削除", "削除 3件"},  // c, f, g
  };
  // In the first case "f" and "g" are checked and so kept, leaving one add and one update. In the
  // second only "d" is checked, so the unedited "c" is deleted along with them, while "e" is left
  // because of its hand edit.
  for (const Title& t : titles) {
    WorklogChanges c(items, selection(t.checked, {"e"}), t.cleanup);
    EXPECT_EQ(c.actionTitle(), t.action);
    EXPECT_EQ(c.summary(), t.summary);
  }
  // Only skip, keep and leave: empty.
  std::vector<WorklogItem> quiet{itemWorklogReview("b", Status::newItem), itemWorklogReview("d", Status::registered), itemWorklogReview("e", Status::changed)};
  WorklogChanges none(quiet, selection({"d"}, {"e"}), {});
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(none.actionTitle(), "カレンダーに登録");
  EXPECT_EQ(none.summary(), "変更はありません");
  EXPECT_FALSE(none.cleanupNote());
  // A cleanup key alone is enough to make the changes count as not empty. The summary is then
  // absent, since saying that nothing changes would be wrong.
  WorklogChanges cleanupOnly(quiet, selection({"d"}, {"e"}), {"x"});
  EXPECT_FALSE(cleanupOnly.isEmpty());
  EXPECT_EQ(cleanupOnly.actionTitle(), "カレンダーを更新");
  EXPECT_FALSE(cleanupOnly.summary());

  EXPECT_EQ(worklogTitleList({}, 3), "");
  EXPECT_EQ(worklogTitleList({"1", "2", "3"}, 3), "1\n2\n3");
  // The limit applies to titles, so the line that counts the rest comes on top of it; a list of
  // exactly three gets no such line.
  EXPECT_EQ(worklogTitleList({"1", "2", "3", "4"}, 3), "1\n2\n3\nほか 1 件");
}

// Entries and cleanup keys without a failure count as done. Additions and updates give written
// titles, deletions and cleanups are counted by key, and a kept entry adds to neither.
TEST(WorklogReview, OutcomesCountWhatWasWrittenDeletedAndRefused) {
  WorklogChanges changes;
  changes.entries = {{"a", "A", E::add},    {"u", "U", E::update}, {"d", "D", E::remove},
                     {"k", "K", E::keep},   {"x", "X", E::remove}};
  changes.cleanup = {"d", "c1", "c2"};
  // "u" is reported twice with different problems, and "c2" has no entry among the changes.
  WorklogOutcome outcome(changes, {{"u", Problem::notWritten}, {"c2", Problem::partlyWritten}, {"u", Problem::planChanged}});
  EXPECT_EQ(outcome.writtenTitles, std::vector<std::string>{"A"});
  EXPECT_EQ(outcome.deleted, 3);  // d (also a cleanup key, once), x, c1; c2 failed
  // Failures are kept per report and not per key, so "u" appears twice and the note below counts
  // three.
  ASSERT_EQ(outcome.failures.size(), 3u);
  EXPECT_EQ(outcome.failures[0], (WorklogOutcome::Failure{"u", "U", E::update, Problem::notWritten}));
  // With no entry to take a title from, a failed cleanup gets a general description and counts as
  // a deletion.
  EXPECT_EQ(outcome.failures[1],
            (WorklogOutcome::Failure{"c2", "元の予定が無くなった・変わった重ねた予定", E::remove, Problem::partlyWritten}));
  EXPECT_EQ(outcome.headline(), "1件を登録し、3件を削除しました");
  // The second sentence is there because one of the three stopped halfway; the last two table
  // cases below show the wording when none or all of them did.
  EXPECT_EQ(outcome.failureNote(), "3件は登録できませんでした。途中で止まった予定は、もう一度登録すると揃います。");

  struct Case {
    std::vector<WorklogChanges::Entry> entries;
    std::vector<WorklogRegisterResult::Failure> failed;
    std::optional<std::string> headline;
    std::optional<std::string> note;
  } cases[] = {
      {{{"a", "A", E::add}}, {}, "1件を登録しました", std::nullopt},
      {{{"d", "D", E::remove}}, {}, "1件を削除しました", std::nullopt},
      {{{"k", "K", E::keep}}, {}, "カレンダーを更新しました", std::nullopt},
      {{{"a", "A", E::add}}, {{"a", Problem::notWritten}}, std::nullopt, "1件は登録できませんでした。"},
      {{{"a", "A", E::add}, {"b", "B", E::add}},
       {{"a", Problem::partlyWritten}, {"b", Problem::partlyWritten}},
       std::nullopt,
       "2件は途中で止まりました。もう一度登録すると揃います。"},
  };
  for (const Case& c : cases) {
    WorklogChanges ch;
    ch.entries = c.entries;
    WorklogOutcome o(ch, c.failed);
    // Without a headline, nothing succeeded and something failed. If nothing failed but nothing
    // was written or deleted either, a general sentence is shown instead.
    EXPECT_EQ(o.headline(), c.headline);
    EXPECT_EQ(o.failureNote(), c.note);
  }
}

}  // namespace
}  // namespace ostrel
