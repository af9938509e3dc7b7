#pragma once

#include <optional>

#include "library/model/calendar_event.h"
#include "library/model/system_audio_start_mode.h"

namespace ostrel {

// A user's start held back until screen recording is permitted.
struct PendingStartRequest {
  std::optional<CalendarEvent> event;
  SystemAudioStartMode systemAudioStart = SystemAudioStartMode::immediate;

  bool operator==(const PendingStartRequest&) const = default;
};

// In memory only: a held request does not outlive the process.
struct PendingStartRequestStore {
  std::optional<PendingStartRequest> request;

  // Empties the store.
  std::optional<PendingStartRequest> take();

  bool operator==(const PendingStartRequestStore&) const = default;
};

}  // namespace ostrel
