#pragma once

#include <functional>
#include <optional>
#include <string>

#include "library/model/continuation_candidate.h"
#include "library/model/pending_start_request.h"
#include "library/model/recorder_phase.h"
#include "platform/core/date.h"

namespace ostrel {

// The recorder's observed state as the recording road drives it: the phase, the start in
// progress, the recording in progress with its title, its elapsed time and meet-leave
// countdown, the parked start and the recording that finished last; and the continuation
// checks the start makes. The recorder implements it; each setter notifies only on a change.
class RecorderObservedState {
 public:
  virtual ~RecorderObservedState() = default;

  virtual RecorderPhase phase() const = 0;
  virtual void setPhase(RecorderPhase value) = 0;
  virtual bool isStarting() const = 0;
  virtual void setIsStarting(bool value) = 0;
  virtual void setLastError(std::optional<std::string> value) = 0;
  virtual const std::optional<std::string>& currentID() const = 0;
  virtual void setCurrentID(std::optional<std::string> value) = 0;
  virtual const std::optional<std::string>& currentTitle() const = 0;
  virtual void setCurrentTitle(std::optional<std::string> value) = 0;
  virtual void setElapsed(double value) = 0;
  virtual void setMeetLeaveCountdown(std::optional<int> value) = 0;
  virtual void editPendingStartRequestStore(const std::function<void(PendingStartRequestStore&)>& edit) = 0;
  virtual void setLastFinishedRecordingID(std::optional<std::string> value) = 0;
  // Sets the last finished recording and always advances its generation.
  virtual void markLastFinishedRecording(const std::string& recordingID) = 0;

  // The continuation of an automatically stopped recording of the same meeting: its leave
  // stops are suppressed, its evidence weighed, and the recording joined to it.
  virtual void suppressMeetLeaveAfterAutoStop(const ContinuationCandidate& candidate, platform::Date startedAt) = 0;
  virtual bool evaluateContinuationCandidate(const ContinuationCandidate& candidate) = 0;
  virtual void autoJoinContinuation(const std::string& recordingID, const ContinuationCandidate& candidate) = 0;

 protected:
  RecorderObservedState() = default;
  RecorderObservedState(const RecorderObservedState&) = default;
  RecorderObservedState& operator=(const RecorderObservedState&) = default;
};

}  // namespace ostrel
