#pragma once

#include <QVariantMap>

#include <optional>
#include <string>

#include "worklog/worklog_review.h"

namespace ostrel {

// What one review row of the work-log screen shows: a check box, the planned slices with
// how the calendar differs, the calendar-only slices, the label, a kind mark and a badge.
// Plain functions of the row; the QML draws the map of `present`.
namespace WorklogItemRow {

// Text column and kind mark of rows that are skipped or deleted.
inline constexpr double kDimmedOpacity = 0.55;

struct KindMark {
  std::string image;
  std::string spokenLabel;
  std::string tooltip;
  bool operator==(const KindMark&) const = default;
};

struct Badge {
  std::string text;
  std::string tone;  // the status badge's tone: "neutral", "warning", "danger"
  double opacity = 1;
  std::string help;
  bool operator==(const Badge&) const = default;
};

// "09:00–10:30" in the work-log zone.
std::string timeRange(const WorklogItem::Slice& slice);
std::optional<std::string> changeNote(const WorklogRow::Change& change, bool followsBaseEvent);
// "カレンダーにだけ: 09:00–10:00 定例".
std::string calendarOnlyText(const WorklogItem::Slice& slice);
// The label, or "『label』に重ねる" for an overlay.
std::string labelLine(const WorklogItem& item);
std::optional<KindMark> kindMark(WorklogItem::Kind kind);
std::optional<Badge> badge(const WorklogRow& row);
double textOpacity(WorklogEffect effect);
// The check box's spoken label: the day, then the first slice or the label.
std::string accessibilityText(const WorklogItem& item);

// Everything the row's QML binds to.
QVariantMap present(const WorklogRow& row, bool isEnabled);

}  // namespace WorklogItemRow

}  // namespace ostrel
