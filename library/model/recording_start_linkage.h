#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/model/calendar_event.h"
#include "library/model/linked_event_snapshot.h"
#include "library/model/recording_title_source.h"
#include "platform/core/date.h"

namespace ostrel {

// Which event a recording belongs to and what it takes from it: computed once per start or relink.
struct RecordingStartLinkage {
  static constexpr std::ptrdiff_t kTitleLimitUTF16 = 200;
  static constexpr std::string_view kUntitledEventPlaceholder = "(無題)";

  struct Relinked;

  std::string title;
  RecordingTitleSource titleSource = RecordingTitleSource::default_;
  std::optional<std::string> meetCode;
  std::optional<std::vector<std::string>> attendeeNames;
  std::vector<std::string> seedTerms;
  bool linkedEventWithoutMeet = false;
  std::optional<LinkedEventSnapshot> linkedEvent;

  RecordingStartLinkage(const std::optional<CalendarEvent>& event, platform::Date start);

  bool operator==(const RecordingStartLinkage&) const = default;

  // An event under way or starting within the window beats one that ended within it; nearest wins,
  // ties go to the earlier event unless only the later one has a Meet link.
  static std::optional<CalendarEvent> chooseEvent(const std::vector<CalendarEvent>& events, platform::Date start,
                                                  double windowSeconds);

  // Trimmed and cut to the limit at a character boundary; none when nothing is left.
  static std::optional<std::string> sanitizedTitle(std::string_view text);
  static bool isUsableEventTitle(std::string_view title);
  // "録音 yyyy/MM/dd HH:mm" in local time.
  static std::string defaultTitle(platform::Date start);

  // A user's title is never replaced by the Meet event's.
  static std::pair<std::string, RecordingTitleSource> applyMeetTitle(const std::string& currentTitle,
                                                                     RecordingTitleSource currentSource,
                                                                     std::string_view eventTitle);

  // previousAttendeeNames are dropped from the terms before the new event's names are added.
  static Relinked relinked(const std::optional<CalendarEvent>& event, platform::Date start,
                           const std::optional<std::string>& currentTitle, RecordingTitleSource currentSource,
                           const std::vector<std::string>& previousAttendeeNames,
                           const std::vector<std::string>& currentTerms);
};

struct RecordingStartLinkage::Relinked {
  RecordingStartLinkage linkage;
  std::string title;
  RecordingTitleSource titleSource;
  std::vector<std::string> terms;
  bool titleChanged;

  bool operator==(const Relinked&) const = default;
};

}  // namespace ostrel
