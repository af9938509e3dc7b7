#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/change_watch.h"
#include "library/model/calendar_event.h"
#include "library/model/recorder_phase.h"
#include "session/shared/session_notice.h"

namespace ostrel {

class RecordingHolds;

// What the tray's panel and label and the settings windows read and ask of the recorder. The
// composition root makes it over the recorder; once the recorder has gone, a read gives the
// idle value, an operation does nothing and a watch connects nothing.
struct RecorderShellView {
  std::function<RecorderPhase()> phase;
  std::function<bool()> isStarting;
  std::function<std::optional<std::string>()> currentID;
  std::function<std::optional<std::string>()> currentTitle;
  std::function<std::optional<std::string>()> systemAudioBackendLabel;
  std::function<std::vector<Notice>()> notices;
  std::function<void(const Notice::Action&, Notice::Kind)> performNoticeAction;
  // The stored recordings the recorder's work holds; none once it has gone.
  std::function<const RecordingHolds*()> busy;
  // The context terms the next recording starts with.
  std::function<std::vector<std::string>()> pendingContextTerms;
  std::function<void(std::vector<std::string>)> setPendingContextTerms;
  // A start by the user for `event`: system audio at once, linking the event.
  std::function<void(CalendarEvent)> startForEvent;
  // The user start held for the screen-recording permission: dropped, or resumed as one that
  // no longer waits for it.
  std::function<bool()> hasActionablePendingStartRequest;
  std::function<void()> clearPendingStartRequest;
  std::function<void()> resumePendingStartRequest;
  ChangeWatch watchPhase;
  ChangeWatch watchIsStarting;
  ChangeWatch watchPendingStartRequest;
  // Whether system audio is recorded.
  ChangeWatch watchSystemAudio;
  // The panel's recording row and notices: the title, the last error, any notice, the busy sets.
  ChangeWatch watchPanel;
};

}  // namespace ostrel
