#pragma once

#include <optional>
#include <string>

#include "platform/core/date.h"

namespace ostrel {

// What the recorder asks of the controller that stops a recording after the user left the
// Meet meeting.
class MeetLeaveStopController {
 public:
  virtual ~MeetLeaveStopController() = default;
  // Leave stops for the code are ignored until the given time.
  virtual void armLeaveSuppression(const std::string& code, platform::Date until) = 0;
  virtual void handleActiveMeetCodeChange(const std::optional<std::string>& code) = 0;
  virtual void reset() = 0;
  virtual void cancelCountdown(bool removeDeliveredNotification) = 0;
  virtual std::optional<std::string> keptRecordingID() const = 0;
  virtual void setKeptRecordingID(std::optional<std::string> id) = 0;
  virtual void markEagerPublish() = 0;
};

}  // namespace ostrel
