#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/model/calendar_event.h"
#include "platform/core/date.h"

namespace ostrel {

// The start of the day `days` after the reference date's day; nothing when the calendar
// cannot compute it.
using DayStart = std::function<std::optional<platform::Date>(platform::Date reference, int days)>;
// The user's calendar: local days in the process's time zone.
DayStart localDayStart();

// Whole minutes from `reference` to the midnight that ends tomorrow, at least 1.
int fetchWindowMinutes(platform::Date reference, const DayStart& dayStart);
// The delivered events followed by the old ones that started by `now`, ended at most 12 h
// ago and are not delivered again, sorted by start.
std::vector<CalendarEvent> mergeLinkageEvents(const std::vector<CalendarEvent>& old,
                                              const std::vector<CalendarEvent>& delivered, platform::Date now);
// The attended timed event in progress, or the upcoming one when it starts within 300 s.
std::optional<CalendarEvent> selectNextEvent(const std::vector<CalendarEvent>& events, platform::Date now);
std::vector<CalendarEvent> attendingTimedEvents(const std::vector<CalendarEvent>& events);
std::pair<std::vector<CalendarEvent>, std::vector<CalendarEvent>> todayAndTomorrowEvents(
    const std::vector<CalendarEvent>& events, platform::Date reference, const DayStart& dayStart);

// The attended timed Meet events not yet handled whose start lies from 15 s ago to `lead`
// ahead.
std::vector<CalendarEvent> dueMeetEvents(const std::vector<CalendarEvent>& events, platform::Date now,
                                         const std::set<std::string>& handled, double lead);
// The link to open for an event: only an https link on meet.google.com whose path is a Meet
// code, so that a calendar string can never hand another scheme or site to the opener.
std::optional<std::string> openableMeetLink(const std::optional<std::string>& hangoutLink);

}  // namespace ostrel
