/*
 * Picks and ranks the calendar events a recording can be linked to and turns events into menu
 * rows. Both rankings drop all-day and unattended events, sort the rest and only then cut the list
 * to the maximum, so the best ones survive. entryRows writes each event's identifier into its row,
 * and offeredEvent leads from an identifier back to the event.
 */
#include "ui/relink_event_menu.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "library/model/time_texts.h"

namespace ostrel {

namespace RelinkEventMenu {

namespace {

std::vector<CalendarEvent> qualifying(const std::vector<CalendarEvent>& events) {
  std::vector<CalendarEvent> kept;
  for (const auto& e : events)
    if (e.attending && !e.isAllDay) kept.push_back(e);
  return kept;
}

platform::Date dateOf(const QDateTime& t) { return platform::Date::fromUnixSeconds(t.toMSecsSinceEpoch() / 1000.0); }

QDateTime qtDate(platform::Date date, const QTimeZone& zone) {
  // floor rounds down on both sides of 1970: 1.2345 s gives 1234 ms, and -0.0005 s gives -1 ms
  // where a plain cast would give 0.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(date.unixSeconds() * 1000.0)), zone);
}

void keepFirst(std::vector<CalendarEvent>& events) {
  if (events.size() > kMaxCandidates) events.resize(kMaxCandidates);
}

}  // namespace

std::vector<CalendarEvent> eventsOfDay(const std::vector<CalendarEvent>& events, platform::Date day,
                                       platform::Date reference, const QTimeZone& zone) {
  QDate calendarDay = qtDate(day, zone).date();
  QDateTime startTime = calendarDay.startOfDay(zone);
  // Adds a calendar day, not 24 hours, so the range is also right when a clock change makes the
  // day 23 or 25 hours long.
  QDateTime endTime = calendarDay.addDays(1).startOfDay(zone);
  const platform::Date dayStart = dateOf(startTime);
  const platform::Date dayEnd = endTime.isValid() ? dateOf(endTime) : day;
  std::vector<CalendarEvent> kept;
  for (auto& e : qualifying(events))
    if (e.start >= dayStart && e.start < dayEnd) kept.push_back(std::move(e));
  std::stable_sort(kept.begin(), kept.end(), [&](const CalendarEvent& a, const CalendarEvent& b) {
    // With a reference of 10:00, starts at 09:00 and 11:00 are both 3600 s away, so the tie goes
    // to 09:00.
    const double da = std::abs(a.start.secondsSince(reference));
    const double db = std::abs(b.start.secondsSince(reference));
    if (da != db) return da < db;
    return a.start < b.start;
  });
  keepFirst(kept);
  return kept;
}

std::vector<CalendarEvent> candidateEvents(const std::vector<CalendarEvent>& events, platform::Date recordingStart,
                                           platform::Date recordingEnd) {
  // For a recording from 10:00 to 11:00, an event from 10:30 to 12:00 overlaps by 1800 s. One from
  // 12:00 to 13:00 would give -3600 s, which is raised to 0: it stays a candidate, ranked among
  // the others without overlap by its start.
  auto overlap = [&](const CalendarEvent& e) {
    const platform::Date end = std::min(e.end, recordingEnd);
    const platform::Date start = std::max(e.start, recordingStart);
    return std::max(0.0, end.secondsSince(start));
  };
  std::vector<CalendarEvent> kept = qualifying(events);
  std::stable_sort(kept.begin(), kept.end(), [&](const CalendarEvent& a, const CalendarEvent& b) {
    const double oa = overlap(a);
    const double ob = overlap(b);
    if (oa != ob) return oa > ob;
    const double da = std::abs(a.start.secondsSince(recordingStart));
    const double db = std::abs(b.start.secondsSince(recordingStart));
    if (da != db) return da < db;
    return a.start < b.start;
  });
  keepFirst(kept);
  return kept;
}

bool isCurrent(const CalendarEvent& candidate, const std::optional<LinkedEventSnapshot>& current) {
  if (!current) return false;
  // When both sides have an identifier it decides alone: if they differ, equal times and titles
  // make no match.
  if (candidate.googleEventID && current->googleEventID) return *candidate.googleEventID == *current->googleEventID;
  return candidate.start == current->start && candidate.end == current->end && candidate.title == current->title;
}

std::string entryTitle(const CalendarEvent& event, const QTimeZone& zone) {
  return formatHourMinute(event.start, zone.id().toStdString()) + " " + event.title;
}

QVariantList entryRows(const std::vector<CalendarEvent>& events, const std::optional<LinkedEventSnapshot>& current,
                       const QTimeZone& zone) {
  QVariantList rows;
  for (const auto& e : events) {
    rows << QVariantMap{{"id", QString::fromStdString(e.id())},
                        {"title", QString::fromStdString(entryTitle(e, zone))},
                        {"checked", isCurrent(e, current)}};
  }
  return rows;
}

// Returns a copy of the first match, which stays valid when the list is replaced.
std::optional<CalendarEvent> offeredEvent(const std::vector<CalendarEvent>& events, const std::string& id) {
  for (const auto& e : events)
    if (e.id() == id) return e;
  return std::nullopt;
}

}  // namespace RelinkEventMenu

}  // namespace ostrel
