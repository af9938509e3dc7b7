#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "diagnostics/core/document_outcome_telemetry.h"
#include "platform/core/date.h"

namespace ostrel {

// The open document run of a recording: what started the attempt to get its document,
// the run's token and when it was opened.
struct DocumentRun {
  DocumentOutcomeTelemetry::Trigger trigger = DocumentOutcomeTelemetry::Trigger::stop;
  std::uint64_t token = 0;
  platform::Date openedAt;

  bool operator==(const DocumentRun&) const = default;
};

// One document outcome as publishing hands it on to be recorded.
struct DocumentOutcomeRecord {
  std::string recordingID;
  DocumentOutcomeTelemetry::Trigger trigger = DocumentOutcomeTelemetry::Trigger::stop;
  DocumentOutcomeTelemetry::Outcome outcome = DocumentOutcomeTelemetry::Outcome::none;
  std::optional<DocumentOutcomeTelemetry::Reason> reason;
  std::optional<DocumentOutcomeTelemetry::Stage> stage;
  std::optional<std::string> failureKind;
  std::optional<double> elapsedSeconds;
  std::optional<int> httpStatus;
  std::optional<int> attempts;
  std::optional<std::string> driveState;
  std::optional<std::string> mergedIntoRecordingId;
  std::optional<std::string> heldByRecordingId;
  // The recording's document already exists (keeps the "no_output" stop report back).
  bool documentStored = false;

  bool operator==(const DocumentOutcomeRecord&) const = default;
};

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
