#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/model/calendar_event.h"

namespace ostrel {

// The recorder's offer to end the running recording and start one for the next meeting.
struct SplitSuggestion {
  enum class Trigger { eventStart, meetCodeSwitch };

  std::optional<CalendarEvent> event;
  std::string title;
  Trigger trigger = Trigger::eventStart;
  // Tells one offer from the next within a process run.
  std::int64_t token = 0;

  bool operator==(const SplitSuggestion&) const = default;

  std::string message() const;
};

std::string_view rawValue(SplitSuggestion::Trigger trigger);
std::optional<SplitSuggestion::Trigger> splitSuggestionTriggerFromRaw(std::string_view raw);

}  // namespace ostrel
