#pragma once

#include <QDate>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/date.h"

namespace ostrel {

class Recording;

// The calendar the library groups and writes dates in: the Gregorian calendar in one time
// zone, the user's own unless a test gives another.
class LibraryCalendar {
 public:
  explicit LibraryCalendar(QTimeZone zone = QTimeZone::systemTimeZone()) : zone_(std::move(zone)) {}
  QDate day(platform::Date date) const;
  QDateTime dateTime(platform::Date date) const;
  const QTimeZone& zone() const { return zone_; }

 private:
  QTimeZone zone_;
};

// The one date format of the library: locale "ja_JP", "M/d HH:mm" (5 March 09:07 gives
// "3/5 09:07").
std::string libraryShortDate(platform::Date date, const LibraryCalendar& calendar);

enum class LibraryDateGroup { today = 0, yesterday = 1, lastWeek = 2, earlier = 3 };

namespace LibraryDateGroups {
inline constexpr LibraryDateGroup kAll[] = {LibraryDateGroup::today, LibraryDateGroup::yesterday,
                                            LibraryDateGroup::lastWeek, LibraryDateGroup::earlier};
std::optional<LibraryDateGroup> fromRaw(int raw);
const char* title(LibraryDateGroup group);
// Calendar days, not periods of 24 hours; a date after today is today.
LibraryDateGroup group(platform::Date date, platform::Date now, const LibraryCalendar& calendar);
}  // namespace LibraryDateGroups

struct LibrarySection {
  std::string id;  // "group-N" or "month-YYYYMM"
  std::string title;
  std::vector<std::shared_ptr<Recording>> recordings;

  // Date groups in their fixed order without empty ones, or months newest first; rows
  // keep the input order.
  static std::vector<LibrarySection> sections(const std::vector<std::shared_ptr<Recording>>& recordings,
                                              bool groupByMonth, platform::Date now, const LibraryCalendar& calendar);
};

// A title the system made itself: "録音 yyyy/MM/dd HH:mm", white space around it allowed.
bool isDefaultRecordingTitle(std::string_view title);

}  // namespace ostrel
