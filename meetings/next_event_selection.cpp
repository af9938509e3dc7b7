/*
 * Merges, filters and picks calendar events around a given moment, and decides which Meet links
 * may be opened. The functions keep no state: the caller passes in the events, the time and, where
 * days matter, a DayStart, so another calendar can stand in for the local one.
 * mergeLinkageEvents() carries started events over into a new delivery, and the selection
 * functions work on whatever list they are given.
 */
#include "meetings/next_event_selection.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "meetings/telemetry_intake.h"

namespace ostrel {

using platform::Date;

DayStart localDayStart() {
  return [](Date reference, int days) -> std::optional<Date> {
    const double unix = reference.secondsSince(Date::fromUnixSeconds(0));
    // floor rather than a plain cast, which would round times before 1970 towards zero and so into
    // the next second.
    const std::time_t seconds = std::time_t(std::floor(unix));
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    // mktime normalises a day outside the month: 31 January plus 1 becomes day 32, which is 1
    // February.
    local.tm_mday += days;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Lets mktime work out daylight saving for the target day. Keeping the reference day's flag
    // could move the result by an hour when the clocks change in between.
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    if (midnight == std::time_t(-1)) return std::nullopt;
    return Date::fromUnixSeconds(double(midnight));
  };
}

int fetchWindowMinutes(Date reference, const DayStart& dayStart) {
  // If the day start cannot be computed the window is zero minutes, and the lower bound below
  // raises it to 1. At 23:30 the end is normally 24.5 hours away, which gives 1470.
  const Date end = dayStart(reference, 2).value_or(reference);
  const int minutes = int(std::ceil(end.secondsSince(reference) / 60.0));
  return std::max(minutes, 1);
}

namespace {

// Two Google identifiers settle the question alone. Otherwise the events must overlap in time and
// share a link or a title; an event ending at 11:00 does not overlap one starting at 11:00.
bool looseMatch(const CalendarEvent& a, const CalendarEvent& b) {
  if (a.googleEventID && b.googleEventID) return *a.googleEventID == *b.googleEventID;
  const bool overlap = b.start < a.end && a.start < b.end;
  if (!overlap) return false;
  if (a.hangoutLink && b.hangoutLink && *a.hangoutLink == *b.hangoutLink) return true;
  return a.title == b.title;
}

bool attendingTimed(const CalendarEvent& event) { return event.attending && !event.isAllDay; }

}  // namespace

std::vector<CalendarEvent> mergeLinkageEvents(const std::vector<CalendarEvent>& old,
                                              const std::vector<CalendarEvent>& delivered, Date now) {
  std::vector<CalendarEvent> merged = delivered;
  // Identity strings are formatted once per event, not once per pair.
  std::vector<std::string> deliveredIDs;
  deliveredIDs.reserve(delivered.size());
  for (const auto& d : delivered) deliveredIDs.push_back(d.id());
  for (const auto& event : old) {
    // An old event that has not started yet is dropped, so one that is absent from the new
    // delivery disappears.
    if (event.start > now || now.secondsSince(event.end) > 43'200) continue;
    std::optional<std::string> eventID;
    bool redelivered = false;
    for (std::size_t i = 0; i < delivered.size() && !redelivered; ++i) {
      const CalendarEvent& d = delivered[i];
      // The Google identifiers decide when both sides have one; the formatted identity is the
      // fallback and is built only when first needed.
      if (event.googleEventID && d.googleEventID) {
        redelivered = *event.googleEventID == *d.googleEventID;
      } else {
        if (!eventID) eventID = event.id();
        redelivered = *eventID == deliveredIDs[i];
      }
    }
    if (redelivered) continue;
    // Catches an event that comes back under a different identity, for example when only one of
    // the two copies has a Google identifier.
    if (std::any_of(delivered.begin(), delivered.end(), [&](const auto& d) { return looseMatch(d, event); })) continue;
    merged.push_back(event);
  }
  // Stability keeps a delivered event ahead of an old one with the same start.
  std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return merged;
}

std::optional<CalendarEvent> selectNextEvent(const std::vector<CalendarEvent>& events, Date now) {
  std::optional<CalendarEvent> inProgress;
  std::optional<CalendarEvent> upcoming;
  for (const auto& event : events) {
    if (!attendingTimed(event)) continue;
    // The end is exclusive. Among several events in progress the latest start wins, then the
    // earliest end: at 10:15, 10:00-10:30 is preferred to 9:00-12:00.
    if (event.start <= now && event.end > now) {
      if (!inProgress || event.start > inProgress->start ||
          (event.start == inProgress->start && event.end < inProgress->end)) {
        inProgress = event;
      }
    } else if (event.start > now && (!upcoming || event.start < upcoming->start)) {
      upcoming = event;
    }
  }
  if (!upcoming) return inProgress;
  if (!inProgress) return upcoming;
  // With an event at 10:05, the current one is shown until 9:59:59 and the upcoming one from
  // 10:00:00.
  return upcoming->start.secondsSince(now) <= 300 ? upcoming : inProgress;
}

std::vector<CalendarEvent> attendingTimedEvents(const std::vector<CalendarEvent>& events) {
  std::vector<CalendarEvent> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out), attendingTimed);
  return out;
}

std::pair<std::vector<CalendarEvent>, std::vector<CalendarEvent>> todayAndTomorrowEvents(
    const std::vector<CalendarEvent>& events, Date reference, const DayStart& dayStart) {
  // There is no lower bound, so events from before today also go into the first list. If neither
  // boundary can be computed, that list holds what started before the reference and the second
  // stays empty.
  const Date d1 = dayStart(reference, 1).value_or(reference);
  const Date d2 = dayStart(reference, 2).value_or(reference);
  std::pair<std::vector<CalendarEvent>, std::vector<CalendarEvent>> split;
  for (const auto& event : events) {
    if (event.start < d1) split.first.push_back(event);
    else if (event.start < d2) split.second.push_back(event);
  }
  return split;
}

std::vector<CalendarEvent> dueMeetEvents(const std::vector<CalendarEvent>& events, Date now,
                                         const std::set<std::string>& handled, double lead) {
  std::vector<CalendarEvent> due;
  for (const auto& event : events) {
    if (!event.hangoutLink || !attendingTimed(event)) continue;
    const double ahead = event.start.secondsSince(now);
    // Both bounds are inclusive: with a lead of 60, a start 15 s ago and one 60 s ahead are both
    // due.
    if (ahead < -15 || ahead > lead || handled.contains(event.id())) continue;
    due.push_back(event);
  }
  return due;
}

std::optional<std::string> openableMeetLink(const std::optional<std::string>& hangoutLink) {
  if (!hangoutLink) return std::nullopt;
  static const std::string prefix = "https://meet.google.com/";
  const std::string& link = *hangoutLink;
  // The slash that ends the prefix matters: a longer host name that merely begins with
  // meet.google.com does not match.
  if (link.rfind(prefix, 0) != 0) return std::nullopt;
  std::string path = link.substr(prefix.size());
  // A query (the account chooser "?authuser=1") may follow the code; nothing else may.
  if (const auto query = path.find('?'); query != std::string::npos) {
    const std::string rest = path.substr(query + 1);
    if (rest.find_first_of("#/\\ \t\r\n") != std::string::npos) return std::nullopt;
    path.resize(query);
  }
  // Only the path is tested, but the whole link is returned, so a query such as "?authuser=1" is
  // kept.
  if (!isMeetCodeForm(path)) return std::nullopt;
  return link;
}

}  // namespace ostrel
