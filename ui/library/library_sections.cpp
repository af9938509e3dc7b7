/*
 * Maps points in time to calendar days in one time zone and sorts recordings into titled sections.
 * The short date text and both ways of grouping go through LibraryCalendar::dateTime(), so a row's
 * date and its section agree. LibrarySection::sections() builds either months or the four groups
 * relative to now.
 */
#include "ui/library/library_sections.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <map>

#include "library/recording.h"

namespace ostrel {

QDateTime LibraryCalendar::dateTime(platform::Date date) const {
  // floor() rounds down before the cast, which alone would cut toward zero. For -0.0005 seconds it
  // gives -1 ms, still before the epoch, not 0.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(date.unixSeconds() * 1000)), zone_);
}

QDate LibraryCalendar::day(platform::Date date) const { return dateTime(date).date(); }

std::string libraryShortDate(platform::Date date, const LibraryCalendar& calendar) {
  const QDateTime local = calendar.dateTime(date);
  char text[32];
  std::snprintf(text, sizeof text, "%d/%d %02d:%02d", local.date().month(), local.date().day(), local.time().hour(),
                local.time().minute());
  return text;
}

namespace LibraryDateGroups {

std::optional<LibraryDateGroup> fromRaw(int raw) {
  // The bounds match the enumerators 0 to 3. A new group also needs a place in kAll, in title()
  // and in the array in sections().
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<LibraryDateGroup>(raw);
}

const char* title(LibraryDateGroup group) {
  switch (group) {
    case LibraryDateGroup::today: return "今日";
    case LibraryDateGroup::yesterday: return "昨日";
    case LibraryDateGroup::lastWeek: return "過去7日";
    case LibraryDateGroup::earlier: return "それ以前";
  }
  return "今日";
}

LibraryDateGroup group(platform::Date date, platform::Date now, const LibraryCalendar& calendar) {
  const QDate from = calendar.day(date);
  const QDate to = calendar.day(now);
  if (!from.isValid() || !to.isValid()) return LibraryDateGroup::today;
  // Counts date changes, not hours: 23:59 seen at 00:01 is 1 day, so yesterday.
  const qint64 days = from.daysTo(to);
  if (days <= 0) return LibraryDateGroup::today;
  if (days == 1) return LibraryDateGroup::yesterday;
  // Reached with 2 or more, so this covers 2 to 7 days.
  if (days <= 7) return LibraryDateGroup::lastWeek;
  return LibraryDateGroup::earlier;
}

}  // namespace LibraryDateGroups

std::vector<LibrarySection> LibrarySection::sections(const std::vector<std::shared_ptr<Recording>>& recordings,
                                                     bool groupByMonth, platform::Date now,
                                                     const LibraryCalendar& calendar) {
  std::vector<LibrarySection> result;
  if (groupByMonth) {
    // The descending key order puts the newest month first, whatever the input order.
    std::map<int, std::vector<std::shared_ptr<Recording>>, std::greater<>> months;
    for (const auto& recording : recordings) {
      const QDate day = calendar.day(recording->createdAt());
      // Year and month form one sortable number: 2025 and 3 give 202503, split again below into
      // "2025年3月". An invalid day gets 0 and so sorts last.
      const int key = day.isValid() ? day.year() * 100 + day.month() : 0;
      months[key].push_back(recording);
    }
    for (auto& [key, rows] : months) {
      result.push_back({"month-" + std::to_string(key),
                        std::to_string(key / 100) + "年" + std::to_string(key % 100) + "月", std::move(rows)});
    }
    return result;
  }
  std::vector<std::shared_ptr<Recording>> groups[4];
  for (const auto& recording : recordings) {
    // The enum value is the array index, so the values must stay within 0 to 3.
    groups[static_cast<int>(LibraryDateGroups::group(recording->createdAt(), now, calendar))].push_back(recording);
  }
  for (LibraryDateGroup group : LibraryDateGroups::kAll) {
    auto& rows = groups[static_cast<int>(group)];
    if (rows.empty()) continue;
    // Each group is visited once, so its rows can be moved out.
    result.push_back({"group-" + std::to_string(static_cast<int>(group)), LibraryDateGroups::title(group),
                      std::move(rows)});
  }
  return result;
}

bool isDefaultRecordingTitle(std::string_view title) {
  // Static, so the pattern is compiled once. It tests only the shape, so month 99 passes, and the
  // Unicode option lets \d match full-width digits too.
  static const QRegularExpression pattern(
      QStringLiteral("\\A録音 \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}\\z"), QRegularExpression::UseUnicodePropertiesOption);
  const QString trimmed = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())).trimmed();
  return pattern.match(trimmed).hasMatch();
}

}  // namespace ostrel
