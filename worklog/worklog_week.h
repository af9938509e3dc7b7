#pragma once

#include <QTimeZone>
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/date.h"

namespace ostrel {

// A work-log week: Monday 00:00 to the next Monday 00:00 in Tokyo, whatever the
// machine's own zone. Every day, key, label and time of the work log is computed there.
class WorklogWeek {
 public:
  struct Interval {
    platform::Date start;
    platform::Date end;
    bool operator==(const Interval&) const = default;
  };

  explicit WorklogWeek(platform::Date containing);

  platform::Date monday() const { return monday_; }
  Interval interval() const;
  // "4/7(月)〜4/13(日)".
  std::string label() const;
  // The calendar's week view of this week.
  QUrl calendarURL() const;

  bool operator==(const WorklogWeek&) const = default;
  auto operator<=>(const WorklogWeek& other) const { return monday_ <=> other.monday_; }

  // "2025-04-07".
  static std::string dateKey(platform::Date date);
  // 00:00 of the key's day; lenient: empty and non-numeric pieces are skipped, and
  // exactly three numbers must remain.
  static std::optional<platform::Date> date(std::string_view key);
  // "4/7(月)".
  static std::string dayLabel(platform::Date date);
  // "09:05".
  static std::string timeText(platform::Date date);
  // "45分", "2時間", "1時間30分".
  static std::string minutesText(long long minutes);
  static const QTimeZone& timeZone();
  static platform::Date addingDays(platform::Date date, int days);

 private:
  platform::Date monday_;
};

}  // namespace ostrel
