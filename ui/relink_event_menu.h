#pragma once

#include <QTimeZone>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

#include "library/model/calendar_event.h"
#include "library/model/linked_event_snapshot.h"
#include "platform/core/date.h"

namespace ostrel {

// The candidate rules and texts of the menus that relink a recording to a calendar event.
namespace RelinkEventMenu {

inline constexpr std::size_t kMaxCandidates = 8;

// The attended, timed events starting within the day of `day` in the zone, nearest to the
// reference first (earlier start on a tie), at most 8.
std::vector<CalendarEvent> eventsOfDay(const std::vector<CalendarEvent>& events, platform::Date day,
                                       platform::Date reference, const QTimeZone& zone);
// The attended, timed events by overlap with the recording, largest first; then nearest
// start to the recording's start; then earlier start. At most 8.
std::vector<CalendarEvent> candidateEvents(const std::vector<CalendarEvent>& events, platform::Date recordingStart,
                                           platform::Date recordingEnd);

// The checkmark: equal Google identifiers when both have one, else equal start, end and title.
bool isCurrent(const CalendarEvent& candidate, const std::optional<LinkedEventSnapshot>& current);

// A menu entry: the start as "HH:mm", a space and the title.
std::string entryTitle(const CalendarEvent& event, const QTimeZone& zone);

// The menu's entries as the views draw them: each event's identifier, its entry title and
// whether it is the linked one.
QVariantList entryRows(const std::vector<CalendarEvent>& events, const std::optional<LinkedEventSnapshot>& current,
                       const QTimeZone& zone);

// The offered event an entry names; none once it is no longer offered. An entry carries the
// identifier rather than its place, which a calendar refresh may give to another event.
std::optional<CalendarEvent> offeredEvent(const std::vector<CalendarEvent>& events, const std::string& id);

inline constexpr const char* kUnlinkTitle = "紐付けを外す";

}  // namespace RelinkEventMenu

}  // namespace ostrel
