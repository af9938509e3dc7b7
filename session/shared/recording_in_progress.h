#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend/summary_model.h"
#include "library/model/recorder_phase.h"

namespace ostrel {

struct RecordingMeta;

// What the work on stored recordings reads and tells of the recorder's own recording: the
// phase and the recording in progress, the summary style it was started with, its record, and
// the recording that finished last. The recorder keeps them.
class RecordingInProgress {
 public:
  virtual ~RecordingInProgress() = default;
  virtual RecorderPhase phase() const = 0;
  virtual const std::optional<std::string>& currentID() const = 0;
  // "com.ostrel.summaryStyle", general when unset or unknown.
  virtual SummaryStyle defaultSummaryStyle() const = 0;
  // The style chips while recording.
  virtual void setCurrentSummaryStyle(SummaryStyle value) = 0;
  // Edits a recording's record: the one of the recording in progress where the recorder holds
  // it until its stop, any other in its meta.json. False when it could not be read or written.
  virtual bool editRecord(const std::string& recordingID, const std::function<void(RecordingMeta&)>& edit) = 0;
  // Sets the last finished recording and always advances its generation.
  virtual void markLastFinishedRecording(const std::string& recordingID) = 0;

 protected:
  RecordingInProgress() = default;
  RecordingInProgress(const RecordingInProgress&) = default;
  RecordingInProgress& operator=(const RecordingInProgress&) = default;
};

}  // namespace ostrel
