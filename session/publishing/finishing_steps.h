#pragma once

#include <string>

#include "session/shared/document_run.h"

namespace ostrel {

// What publishing and continuation need of the recorder's finishing steps: the outcome
// record with its telemetry and stop report, the automatic summary, the drive rename and
// the waveform peaks. All are called on the main thread and return at once.
class FinishingSteps {
 public:
  virtual ~FinishingSteps() = default;
  virtual void recordDocumentOutcome(const DocumentOutcomeRecord& record) = 0;
  // Starts the recording's automatic summary unless its backend work is suppressed.
  virtual void autoSummarizeIfEnabled(const std::string& recordingID) = 0;
  virtual void cancelSummary(const std::string& recordingID) = 0;
  virtual void renameOnDrive(const std::string& recordingID) = 0;
  virtual void regenerateWaveformPeaks(const std::string& recordingID) = 0;
};

}  // namespace ostrel
