/*
 * Converts instants to Tokyo calendar fields and back, and builds the week's bounds, keys and
 * Japanese labels from them. Instants pass through inTokyo, day arithmetic runs on QDate, and the
 * result becomes an instant again. A week stores just its Monday midnight, from which its
 * interval, label and link are derived.
 */
#include "worklog/worklog_week.h"

#include <QDateTime>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace ostrel {
namespace {

// Flooring keeps instants before 1970 in the right millisecond: -0.0005 s is -0.5 ms and becomes
// -1, where truncation would move it forward to 0.
QDateTime inTokyo(platform::Date date) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(date.unixSeconds() * 1000.0)),
                                        WorklogWeek::timeZone());
}

// Midnight is taken in Tokyo, so 2025-04-07 starts at 15:00 UTC on 2025-04-06.
platform::Date startOf(QDate day) {
  QDateTime start(day, QTime(0, 0), WorklogWeek::timeZone());
  return platform::Date::fromUnixSeconds(static_cast<double>(start.toMSecsSinceEpoch()) / 1000.0);
}

// Expects Qt's 1 (Monday) to 7 (Sunday), mapped to index 0 to 6. An invalid QDate reports 0, so
// pass valid days only.
const char* weekdayCharacter(int qtDayOfWeek) {
  static const char* const kNames[] = {"月", "火", "水", "木", "金", "土", "日"};
  return kNames[(qtDayOfWeek - 1) % 7];
}

std::optional<long long> integerPiece(std::string_view piece) {
  // from_chars does not accept a leading plus, so it is removed first.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The whole piece must be consumed: "07" gives 7, but "07x" gives nothing, as does a number too
  // large for long long.
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

const QTimeZone& WorklogWeek::timeZone() {
  static const QTimeZone zone("Asia/Tokyo");
  return zone;
}

WorklogWeek::WorklogWeek(platform::Date containing) {
  QDate day = inTokyo(containing).date();
  // Monday steps back 0 days and Sunday 6. Wednesday 2025-04-09 has dayOfWeek 3, so it steps back
  // 2 to 04-07.
  monday_ = startOf(day.addDays(-(day.dayOfWeek() - 1)));
}

platform::Date WorklogWeek::addingDays(platform::Date date, int days) {
  QDateTime local = inTokyo(date);
  QDateTime moved(local.date().addDays(days), local.time(), timeZone());
  // QDateTime holds whole milliseconds, so the fraction floored away in inTokyo is added back:
  // 10.0004 s keeps its last 0.0004.
  return platform::Date::fromUnixSeconds(static_cast<double>(moved.toMSecsSinceEpoch()) / 1000.0 +
                                         (date.unixSeconds() * 1000.0 - std::floor(date.unixSeconds() * 1000.0)) /
                                             1000.0);
}

WorklogWeek::Interval WorklogWeek::interval() const { return {monday_, addingDays(monday_, 7)}; }

// Adds 6 days, not 7, because the interval's end is already the next Monday.
std::string WorklogWeek::label() const { return dayLabel(monday_) + "〜" + dayLabel(addingDays(monday_, 6)); }

QUrl WorklogWeek::calendarURL() const {
  QDate day = inTokyo(monday_).date();
  return QUrl(QStringLiteral("https://calendar.google.com/calendar/r/week/%1/%2/%3")
                  .arg(day.year())
                  .arg(day.month())
                  .arg(day.day()));
}

std::string WorklogWeek::dateKey(platform::Date date) {
  QDate day = inTokyo(date).date();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year(), day.month(), day.day());
  return text;
}

std::optional<platform::Date> WorklogWeek::date(std::string_view key) {
  std::vector<long long> numbers;
  std::size_t start = 0;
  // The <= also visits an empty last piece; start then passes size() and the loop ends.
  while (start <= key.size()) {
    std::size_t dash = key.find('-', start);
    if (dash == std::string_view::npos) dash = key.size();
    if (auto number = integerPiece(key.substr(start, dash - start))) numbers.push_back(*number);
    start = dash + 1;
  }
  if (numbers.size() != 3) return std::nullopt;
  // Out-of-range months and days roll over into the next ones, as calendar arithmetic does.
  constexpr long long kLimit = 1'000'000;
  // Keeps the casts to int below from changing the value.
  for (long long n : numbers)
    if (n < -kLimit || n > kLimit) return std::nullopt;
  // Starting on the 1st means addMonths never has to shorten a day. "2025-02-30" becomes February
  // 1 plus 29 days, March 2.
  QDate day = QDate(static_cast<int>(numbers[0]), 1, 1)
                  .addMonths(static_cast<int>(numbers[1] - 1))
                  .addDays(numbers[2] - 1);
  // Catches year 0, for example, which QDate does not have.
  if (!day.isValid()) return std::nullopt;
  return startOf(day);
}

std::string WorklogWeek::dayLabel(platform::Date date) {
  QDate day = inTokyo(date).date();
  return std::to_string(day.month()) + "/" + std::to_string(day.day()) + "(" + weekdayCharacter(day.dayOfWeek()) +
         ")";
}

std::string WorklogWeek::timeText(platform::Date date) {
  QTime time = inTokyo(date).time();
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", time.hour(), time.minute());
  return text;
}

std::string WorklogWeek::minutesText(long long minutes) {
  long long hours = minutes / 60;
  long long rest = minutes % 60;
  // Tested before the whole-hours case, so 0 reads "0分" and not "0時間".
  if (minutes > -60 && minutes < 60) return std::to_string(rest) + "分";
  if (rest == 0) return std::to_string(hours) + "時間";
  return std::to_string(hours) + "時間" + std::to_string(rest) + "分";
}

}  // namespace ostrel
