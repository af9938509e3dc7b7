/*
 * Checks the words, marks and opacities a worklog row shows by calling the WorklogItemRow
 * functions directly, with no view or store. Two fixed slices, one planned and one from the
 * calendar, and a small item builder feed the cases. The slices are written in UTC while the
 * expected times are Tokyo's, so the conversion is checked along with the wording.
 */
#include <gtest/gtest.h>

#include "platform/json/json_dates.h"
#include "ui/worklog/worklog_item_row.h"

namespace ostrel {
namespace {

using Change = WorklogRow::Change;

platform::Date at(const char* iso) { return platform::json::parseIso8601(iso, true).value(); }

// 10:00–11:30 in Tokyo on Monday 2 June 2025.
const WorklogItem::Slice kPlanned{at("2025-06-02T01:00:00Z"), at("2025-06-02T02:30:00Z"), "開発"};
// 09:15–10:00 in Tokyo, nine hours ahead of the UTC written here. Its start and title differ from
// those of kPlanned, so a text built from the wrong slice would show.
const WorklogItem::Slice kCalendar{at("2025-06-02T00:15:00Z"), at("2025-06-02T01:00:00Z"), "定例"};

// Key and label are fixed, so the cases differ only in kind, date and slices.
WorklogItem item(WorklogItem::Kind kind, std::string date, std::vector<WorklogItem::Slice> slices) {
  WorklogItem made;
  made.key = "k";
  made.date = std::move(date);
  made.kind = kind;
  made.label = "案件A";
  made.slices = std::move(slices);
  return made;
}

TEST(WorklogItemRowTest, ChangeNotesNameTheCalendarsVersionAndOnlyRealChangesTakeTheBaseEventPrefix) {
  struct Case {
    Change change;
    bool follows;
    std::optional<std::string> note;
  };
  // The last two cases pass true for follows and still get no prefix: an unchanged slice has no
  // note, and an added one has no calendar version to name.
  const std::vector<Case> cases = {
      {Change::retimed(kCalendar), false, "カレンダーでは 09:15–10:00"},
      {Change::retitled(kCalendar), true, "元の予定が変わりました。カレンダーでは「定例」"},
      {Change::replaced(kCalendar), false, "カレンダーでは 09:15–10:00「定例」"},
      {Change::replaced(kCalendar), true, "元の予定が変わりました。カレンダーでは 09:15–10:00「定例」"},
      {Change::same(), true, std::nullopt},
      {Change::added(), true, "カレンダーに無し"},
  };
  for (const Case& c : cases) EXPECT_EQ(WorklogItemRow::changeNote(c.change, c.follows), c.note);
  EXPECT_EQ(WorklogItemRow::calendarOnlyText(kCalendar), "カレンダーにだけ: 09:15–10:00 定例");
}

TEST(WorklogItemRowTest, SkippedAndDeletedRowsAreDimmedWhileTheirBadgeKeepsItsOwnOpacity) {
  struct Case {
    WorklogEffect effect;
    WorklogBadge badge;
    double textOpacity;
    std::optional<std::string> tone;
    double badgeOpacity;
  };
  // Text and badge dim separately: a skipped row has its text at 0.55 and its badge at 0.6, while
  // a deleted row dims its text alone.
  const std::vector<Case> cases = {
      {WorklogEffect::skip, WorklogBadge::notRegistering, 0.55, "neutral", 0.6},
      {WorklogEffect::remove, WorklogBadge::deleting, 0.55, "danger", 1},
      {WorklogEffect::update, WorklogBadge::updating, 1, "warning", 1},
      {WorklogEffect::keep, WorklogBadge::registered, 1, "neutral", 1},
      {WorklogEffect::add, WorklogBadge::none, 1, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    WorklogRow row(item(WorklogItem::Kind::work, "2025-06-02", {kPlanned}), WorklogSelection::empty());
    row.effect = c.effect;
    row.badge = c.badge;
    row.badgeHelp = "説明";
    EXPECT_EQ(WorklogItemRow::textOpacity(row.effect), c.textOpacity);
    const auto badge = WorklogItemRow::badge(row);
    // A case without a tone expects no badge at all. The assertion ends the test on a mismatch,
    // before an empty optional could be read below.
    ASSERT_EQ(badge.has_value(), c.tone.has_value());
    if (!badge) continue;
    EXPECT_EQ(badge->tone, *c.tone);
    EXPECT_EQ(badge->opacity, c.badgeOpacity);
    EXPECT_EQ(badge->help, "説明");
    EXPECT_EQ(badge->text, worklogBadgeLabel(c.badge).value());
  }
}

TEST(WorklogItemRowTest, LabelMarkAndSpokenLabelFollowTheKindAndTheSlices) {
  const WorklogItem overlay = item(WorklogItem::Kind::overlay, "2025-06-02", {kPlanned});
  EXPECT_EQ(WorklogItemRow::labelLine(overlay), "『案件A』に重ねる");
  EXPECT_EQ(WorklogItemRow::kindMark(overlay.kind)->image, "square.on.square");
  EXPECT_EQ(WorklogItemRow::accessibilityText(overlay), "6/2(月) 10:00–11:30 開発");

  // With no slices there is no time to speak, so the label takes the place of time and title.
  const WorklogItem meeting = item(WorklogItem::Kind::meeting, "2025-06-03", {});
  EXPECT_EQ(WorklogItemRow::labelLine(meeting), "案件A");
  EXPECT_EQ(WorklogItemRow::kindMark(meeting.kind),
            (WorklogItemRow::KindMark{"mic", "会議の録音", "会議の録音から"}));
  EXPECT_EQ(WorklogItemRow::accessibilityText(meeting), "6/3(火) 案件A");
  EXPECT_EQ(WorklogItemRow::kindMark(WorklogItem::Kind::work), std::nullopt);
  // A day key that does not parse is spoken as it is.
  EXPECT_EQ(WorklogItemRow::accessibilityText(item(WorklogItem::Kind::work, "someday", {})), "someday 案件A");

  WorklogRow row(meeting, WorklogSelection::empty());
  const QVariantMap shown = WorklogItemRow::present(row, false);
  // The enabled entry is the argument passed to present, not something worked out from the row.
  EXPECT_FALSE(shown.value("enabled").toBool());
  EXPECT_TRUE(shown.value("lines").toList().isEmpty());
}

}  // namespace
}  // namespace ostrel
