#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "library/model/audio_activity_snapshot.h"
#include "library/model/calendar_event.h"
#include "library/model/continuation_candidate.h"
#include "library/model/recorder_phase.h"
#include "library/model/stop_reason.h"
#include "library/model/system_audio_start_mode.h"
#include "meetings/meet_codes.h"
#include "meetings/meet_mic_report.h"
#include "platform/core/date.h"

namespace ostrel {

using MeetMuteChoice = std::pair<std::string, MeetMuteSyncPolicy::Choice>;

// What the meeting side reads and changes of the recorder. The recorder implements it;
// every call comes on the main thread. Setters of observed values notify only on a change.
class MeetingRecorder {
 public:
  enum class StartOrigin { user, calendarMeetAutoStart, split };

  struct StartRequest {
    std::optional<CalendarEvent> event;
    SystemAudioStartMode systemAudioStart = SystemAudioStartMode::immediate;
    StartOrigin origin = StartOrigin::user;
    bool resumingPending = false;
    bool linkCurrentEvent = true;
  };

  virtual ~MeetingRecorder() = default;

  virtual RecorderPhase phase() const = 0;
  virtual std::optional<std::string> currentID() const = 0;
  virtual std::optional<std::string> currentMeetCode() const = 0;

  // Meet codes seen in live captions, and the switch of the recording to another code.
  virtual void noteCaptionMeetCode(const std::string& code) = 0;
  virtual void applyLiveMeetCode(const std::string& code) = 0;

  // The Meet tabs' microphone reports and the mute synchronisation built on them.
  virtual const std::map<std::string, MeetMicReport>& meetMicReports() const = 0;
  virtual void keepMeetMicReport(const std::string& code, MeetMicReport report) = 0;
  virtual void dropMeetMicReport(const std::string& code) = 0;
  virtual std::optional<std::string> activeMeetCode(platform::Date now) const = 0;
  virtual const std::optional<MeetMuteChoice>& meetMuteChoice() const = 0;
  virtual void clearMeetMuteChoice() = 0;
  virtual void forgetMeetMutePrompt(const std::string& code) = 0;
  virtual void syncMicMuteWithMeet(platform::Date now, std::optional<double> unmutedAtMs) = 0;

  // The earlier recording this one may continue.
  virtual std::optional<ContinuationCandidate> continuationCandidate() const = 0;
  virtual bool continuationLeftBeforeStart() const = 0;
  virtual void setContinuationLeftBeforeStart(bool left) = 0;
  virtual void markContinuationEvidence() = 0;

  // The audio of the recording under way: the microphone capture's position (else the
  // activity snapshot's), the activity snapshot, the far-end level of the last tick, and
  // whether the far-end channel is muted (by hand, or following a muted Meet tab).
  virtual double audioPosition() const = 0;
  virtual AudioActivitySnapshot audioActivity() const = 0;
  virtual float speakerLevel() const = 0;
  virtual bool isSpeakerMuted() const = 0;

  // What the recording screens show: the automatic-stop countdown and two notices.
  virtual std::optional<int> meetLeaveCountdown() const = 0;
  virtual void setMeetLeaveCountdown(std::optional<int> seconds) = 0;
  virtual std::optional<std::string> autoStopNotice() const = 0;
  virtual void setAutoStopNotice(std::optional<std::string> notice) = 0;
  virtual std::optional<std::string> meetingDetectionNotice() const = 0;
  virtual void setMeetingDetectionNotice(std::optional<std::string> notice) = 0;

  // A recording in this set has its document published as soon as it is stored.
  virtual void insertEagerPublishID(const std::string& id) = 0;

  // The recorder applies its own guards; callers rely on no result.
  virtual QCoro::Task<void> start(StartRequest request) = 0;
  virtual QCoro::Task<void> stop(StopReason reason, std::optional<MeetLeaveSource> leaveSource) = 0;
};

}  // namespace ostrel
