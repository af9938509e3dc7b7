/*
 * Turns a worklog row into the texts, marks and opacities its view shows. Small functions each
 * work out one part from the item, the change or the badge, and present gathers them into one map
 * for QML. They keep no state, so the same row gives the same map. Absent parts become empty
 * strings or neutral values there, so the view finds every key filled.
 */
#include "ui/worklog/worklog_item_row.h"

#include <QVariantList>

#include "worklog/worklog_week.h"

namespace ostrel::WorklogItemRow {

namespace {

using Kind = WorklogRow::Change::Kind;

// A key that is not a date is shown as it stands, so "someday" stays "someday" instead of failing.
std::string dayText(const std::string& key) {
  const auto date = WorklogWeek::date(key);
  return date ? WorklogWeek::dayLabel(*date) : key;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Start and end are joined by an en dash, as in 10:00–11:30; the notes, the calendar-only text and
// the spoken label all use this form.
std::string timeRange(const WorklogItem::Slice& slice) {
  return WorklogWeek::timeText(slice.start) + "\u2013" + WorklogWeek::timeText(slice.end);
}

// Unchanged and added slices return early, so followsBaseEvent puts its prefix only on the three
// kinds that quote the calendar's version.
std::optional<std::string> changeNote(const WorklogRow::Change& change, bool followsBaseEvent) {
  std::string note;
  switch (change.kind) {
    case Kind::same:
      return std::nullopt;
    case Kind::added:
      return std::string("カレンダーに無し");
    case Kind::retimed:
      // A retimed, retitled or replaced change must carry the calendar's slice in from, as it is
      // read here without a test.
      note = "カレンダーでは " + timeRange(*change.from);
      break;
    case Kind::retitled:
      note = "カレンダーでは「" + change.from->title + "」";
      break;
    case Kind::replaced:
      note = "カレンダーでは " + timeRange(*change.from) + "「" + change.from->title + "」";
      break;
  }
  if (followsBaseEvent) note = "元の予定が変わりました。" + note;
  return note;
}

std::string calendarOnlyText(const WorklogItem::Slice& slice) {
  return "カレンダーにだけ: " + timeRange(slice) + " " + slice.title;
}

std::string labelLine(const WorklogItem& item) {
  if (item.kind == WorklogItem::Kind::overlay) return "\u300E" + item.label + "\u300Fに重ねる";
  return item.label;
}

std::optional<KindMark> kindMark(WorklogItem::Kind kind) {
  switch (kind) {
    case WorklogItem::Kind::work:
      return std::nullopt;
    case WorklogItem::Kind::meeting:
      return KindMark{"mic", "会議の録音", "会議の録音から"};
    case WorklogItem::Kind::overlay:
      return KindMark{"square.on.square", "予定に重ねる", "カレンダーの予定と同じ時刻に重ねて登録（元の予定はそのまま）"};
  }
  // Reached only by a value the switch does not list; such a kind gets no mark, like plain work.
  return std::nullopt;
}

// Whether there is a badge rests on worklogBadgeLabel alone: a badge value without a label gives
// none.
std::optional<Badge> badge(const WorklogRow& row) {
  const std::optional<std::string> text = worklogBadgeLabel(row.badge);
  if (!text) return std::nullopt;
  // Starts neutral at full opacity, and the switch changes at most one of the two: 0.6 for a row
  // not being registered, a tone for updates and deletions.
  Badge shown{*text, "neutral", 1, row.badgeHelp.value_or(std::string())};
  switch (row.badge) {
    case WorklogBadge::notRegistering:
      shown.opacity = 0.6;
      break;
    case WorklogBadge::updating:
      shown.tone = "warning";
      break;
    case WorklogBadge::deleting:
      shown.tone = "danger";
      break;
    default:
      break;
  }
  return shown;
}

// Only rows that will be skipped or removed are dimmed. The badge has an opacity of its own, so it
// can stay readable beside dimmed text.
double textOpacity(WorklogEffect effect) {
  return effect == WorklogEffect::skip || effect == WorklogEffect::remove ? kDimmedOpacity : 1.0;
}

// Speaks the day and then the first slice only, as in "6/2(月) 10:00–11:30 開発"; an item without
// slices gives its label instead, as in "6/3(火) 案件A".
std::string accessibilityText(const WorklogItem& item) {
  std::string text = dayText(item.date) + " ";
  if (item.slices.empty()) return text + item.label;
  return text + timeRange(item.slices.front()) + " " + item.slices.front().title;
}

QVariantMap present(const WorklogRow& row, bool isEnabled) {
  QVariantMap map;
  map[QStringLiteral("key")] = q(row.item.key);
  map[QStringLiteral("checked")] = row.isChecked;
  // Decided by the caller, since the row itself does not know whether the screen may be changed
  // now.
  map[QStringLiteral("enabled")] = isEnabled;
  map[QStringLiteral("accessibilityText")] = q(accessibilityText(row.item));
  map[QStringLiteral("textOpacity")] = textOpacity(row.effect);
  QVariantList lines;
  for (const WorklogRow::Line& line : row.lines) {
    QVariantMap shown;
    shown[QStringLiteral("time")] = q(timeRange(line.slice));
    shown[QStringLiteral("title")] = q(line.slice.title);
    // No note becomes an empty string, so the view can test for emptiness instead of a missing
    // value.
    shown[QStringLiteral("note")] = q(changeNote(line.change, row.followsBaseEvent).value_or(std::string()));
    lines.push_back(shown);
  }
  map[QStringLiteral("lines")] = lines;
  QVariantList calendarOnly;
  for (const WorklogItem::Slice& slice : row.calendarOnly) {
    // The title is passed again by itself as the tooltip, without the time and the leading words.
    calendarOnly.push_back(QVariantMap{{QStringLiteral("text"), q(calendarOnlyText(slice))},
                                       {QStringLiteral("tooltip"), q(slice.title)}});
  }
  map[QStringLiteral("calendarOnly")] = calendarOnly;
  map[QStringLiteral("label")] = q(labelLine(row.item));
  const auto mark = kindMark(row.item.kind);
  map[QStringLiteral("markImage")] = q(mark ? mark->image : std::string());
  map[QStringLiteral("markSpoken")] = q(mark ? mark->spokenLabel : std::string());
  map[QStringLiteral("markTooltip")] = q(mark ? mark->tooltip : std::string());
  const auto shown = badge(row);
  map[QStringLiteral("badgeText")] = q(shown ? shown->text : std::string());
  // Without a badge the tone is still a valid name and the opacity 1, so bindings on them keep
  // working while the text is empty.
  map[QStringLiteral("badgeTone")] = q(shown ? shown->tone : std::string("neutral"));
  map[QStringLiteral("badgeOpacity")] = shown ? shown->opacity : 1.0;
  map[QStringLiteral("badgeHelp")] = q(shown ? shown->help : std::string());
  return map;
}

}  // namespace ostrel::WorklogItemRow
