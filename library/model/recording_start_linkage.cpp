/*
 * Decides which calendar event a recording belongs to and derives its title, Meet code, attendees
 * and context terms from it. chooseEvent picks the event for a start time, and the constructor
 * turns that event, or none, into a complete linkage. relinked builds a fresh linkage for another
 * event and merges it with the title and terms the recording already has. Nothing here is stored
 * or shared; every result is returned to the caller.
 */
#include "library/model/recording_start_linkage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "library/model/context_terms.h"
#include "platform/text/utf16_fitting.h"
#include "platform/text/whitespace.h"

namespace ostrel {
namespace {

// Returns null only for an empty list. On equal distances the earlier entry stays, unless the
// later one has a Meet link and the chosen one has not. The result points into the caller's
// events, which must outlive it.
template <typename Distance>
const CalendarEvent* nearest(const std::vector<const CalendarEvent*>& events, Distance distance) {
  const CalendarEvent* chosen = nullptr;
  double chosenDistance = 0;
  for (const CalendarEvent* event : events) {
    const double d = distance(*event);
    const bool replaces = chosen == nullptr || d < chosenDistance ||
                          (d == chosenDistance && event->hangoutLink && !chosen->hangoutLink);
    if (!replaces) continue;
    chosen = event;
    chosenDistance = d;
  }
  return chosen;
}

}  // namespace

RecordingStartLinkage::RecordingStartLinkage(const std::optional<CalendarEvent>& event, platform::Date start) {
  // With no event the other members keep their defaults, so linkedEventWithoutMeet stays false: it
  // speaks only of recordings that have an event.
  if (!event) {
    title = defaultTitle(start);
    return;
  }
  if (isUsableEventTitle(event->title)) {
    title = sanitizedTitle(event->title).value_or(event->title);
    titleSource = RecordingTitleSource::calendar;
  } else {
    title = defaultTitle(start);
  }
  meetCode = firstMeetCode(event->hangoutLink);
  if (!event->attendeeNames.empty()) attendeeNames = event->attendeeNames;
  seedTerms = event->attendeeNames;
  // Follows meetCode, not hangoutLink, so a link in which firstMeetCode finds no code counts as no
  // Meet. It has to come after meetCode is set.
  linkedEventWithoutMeet = !meetCode;
  linkedEvent = LinkedEventSnapshot::fromEvent(*event);
}

std::optional<CalendarEvent> RecordingStartLinkage::chooseEvent(const std::vector<CalendarEvent>& events,
                                                                platform::Date start, double windowSeconds) {
  std::vector<const CalendarEvent*> underWay;
  std::vector<const CalendarEvent*> justEnded;
  for (const auto& event : events) {
    if (!event.attending || event.isAllDay) continue;
    // With a window of 600 seconds, an event from 10:00 to 11:00 counts as under way for starts
    // from 9:50 until just before 11:00, and as just ended from 11:00 to 11:10. A start exactly at
    // the end falls in the second group only.
    if (event.start.addingSeconds(-windowSeconds) <= start && start < event.end) underWay.push_back(&event);
    if (event.end <= start && start <= event.end.addingSeconds(windowSeconds)) justEnded.push_back(&event);
  }
  if (!underWay.empty()) {
    // Distance is measured to the event's start, in either direction: at 10:55 a meeting due at
    // 11:00 beats one that began at 10:00. The list is not empty, so nearest returns an event to
    // dereference.
    return *nearest(underWay, [&](const CalendarEvent& e) { return std::abs(e.start.secondsSince(start)); });
  }
  if (!justEnded.empty()) {
    return *nearest(justEnded, [&](const CalendarEvent& e) { return start.secondsSince(e.end); });
  }
  return std::nullopt;
}

std::optional<std::string> RecordingStartLinkage::sanitizedTitle(std::string_view text) {
  const std::string trimmed = platform::text::trimWhitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return platform::text::prefixFittingUTF16(kTitleLimitUTF16, trimmed);
}

bool RecordingStartLinkage::isUsableEventTitle(std::string_view title) {
  const std::string trimmed = platform::text::trimWhitespace(title);
  return !trimmed.empty() && trimmed != kUntitledEventPlaceholder;
}

std::string RecordingStartLinkage::defaultTitle(platform::Date start) {
  // floor keeps times before 1970 in the right second: -0.5 becomes -1, where a bare cast would
  // give 0.
  const auto seconds = std::time_t(std::floor(start.unixSeconds()));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 2025/01.
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return std::string("録音 ") + text;
}

std::pair<std::string, RecordingTitleSource> RecordingStartLinkage::applyMeetTitle(const std::string& currentTitle,
                                                                                   RecordingTitleSource currentSource,
                                                                                   std::string_view eventTitle) {
  if (currentSource == RecordingTitleSource::user) return {currentTitle, RecordingTitleSource::user};
  return {sanitizedTitle(eventTitle).value_or(std::string(eventTitle)), RecordingTitleSource::meet};
}

RecordingStartLinkage::Relinked RecordingStartLinkage::relinked(const std::optional<CalendarEvent>& event,
                                                                platform::Date start,
                                                                const std::optional<std::string>& currentTitle,
                                                                RecordingTitleSource currentSource,
                                                                const std::vector<std::string>& previousAttendeeNames,
                                                                const std::vector<std::string>& currentTerms) {
  RecordingStartLinkage linkage(event, start);
  std::string title = currentTitle.value_or(linkage.title);
  RecordingTitleSource source = currentSource;
  // Losing the event takes back only a title that came from one; a user's or default title stays
  // as it is.
  if (!event) {
    if (currentSource == RecordingTitleSource::calendar || currentSource == RecordingTitleSource::meet) {
      title = linkage.title;
      source = RecordingTitleSource::default_;
    }
  } else if (linkage.titleSource == RecordingTitleSource::calendar || currentSource != RecordingTitleSource::user) {
    // A usable title of the new event replaces even a user's own. An event without one yields the
    // default title, which replaces any title except a user's.
    title = linkage.title;
    source = linkage.titleSource;
  }

  // With previous attendees "Aya", terms "Aya" and "budget" and a new attendee "Ken", the list
  // becomes "budget", "Ken" before it is normalized. Matching is by exact text, so a term typed by
  // hand that equals a previous attendee's name goes too.
  std::vector<std::string> terms;
  for (const auto& term : currentTerms) {
    if (std::find(previousAttendeeNames.begin(), previousAttendeeNames.end(), term) == previousAttendeeNames.end()) {
      terms.push_back(term);
    }
  }
  terms.insert(terms.end(), linkage.seedTerms.begin(), linkage.seedTerms.end());

  // Has to be computed before the return moves title away. A recording that had no title counts as
  // changed.
  const bool titleChanged = !currentTitle || *currentTitle != title;
  return Relinked{std::move(linkage), std::move(title), source, normalizeContextTerms(terms), titleChanged};
}

}  // namespace ostrel
