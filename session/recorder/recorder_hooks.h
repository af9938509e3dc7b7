#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "library/model/calendar_event.h"
#include "library/stop_notification.h"

namespace platform::notify {
class NotificationCenter;
}

namespace ostrel {

class CaptionReceiver;
class LiveRecordingReporter;
class MeetLeaveStopController;
class MeetingDetector;

// What the recorder reaches of its surroundings, made after it: the composition root fills it
// once they stand, a test with what it stands in for. Each may be absent; the recorder then
// does without it.
struct RecorderHooks {
  // The application's notification centre; none posts and withdraws nothing.
  platform::notify::NotificationCenter* notifications = nullptr;
  std::weak_ptr<MeetLeaveStopController> meetLeaveStop;
  std::weak_ptr<MeetingDetector> meetingDetector;
  QPointer<CaptionReceiver> captionReceiver;
  LiveRecordingReporter* liveRecordingReporter = nullptr;
  // A user start parked for the screen-recording permission.
  std::function<void()> onScreenRecordingPermissionMissing;
  // An automatic start that records the microphone alone, without the permission.
  std::function<void()> onAutomaticStartWithoutScreenRecording;
  // The stop notification's decision of a recording that stopped, with its id.
  std::function<void(const StopNotification::Decision&, const std::string&)> onStopReported;
  // The user started a recording for a calendar event.
  std::function<void(const CalendarEvent&)> onEventStartedByUser;
};

}  // namespace ostrel
