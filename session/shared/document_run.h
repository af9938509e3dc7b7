#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "backend/summary_model.h"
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

// One document outcome to be recorded: what the step that ends the chain knows. The
// recording's own facts (transcript, meta.json, setting, sign-in) are read when it is
// recorded.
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
  // The event's meeting code; none takes the one in meta.json.
  std::optional<std::string> meetingCode;

  // A stop whose recording could not be saved: no run, stage "recording".
  static DocumentOutcomeRecord recordingFailed(std::string recordingID, std::optional<std::string> meetingCode,
                                               std::string failureKind) {
    DocumentOutcomeRecord record;
    record.recordingID = std::move(recordingID);
    record.reason = DocumentOutcomeTelemetry::Reason::recordingFailed;
    record.failureKind = std::move(failureKind);
    record.meetingCode = std::move(meetingCode);
    return record;
  }

  bool operator==(const DocumentOutcomeRecord&) const = default;
};

// The document runs as the finishing steps and publishing use them: one open run per
// recording, and the one "document-outcome" event that ends it. The recorder keeps them.
class DocumentRuns {
 public:
  virtual ~DocumentRuns() = default;
  // Opens a run and marks meta.json with its trigger; a recording with an open run keeps it
  // and gets its token back.
  virtual std::uint64_t beginDocumentRun(const std::string& recordingID, DocumentOutcomeTelemetry::Trigger trigger) = 0;
  // Takes the open run out and clears the mark; nothing when there is none or when a token
  // is expected and a newer run owns the recording.
  virtual std::optional<DocumentRun> closeDocumentRun(const std::string& recordingID,
                                                      std::optional<std::uint64_t> expectedToken) = 0;
  // Opens a run, in memory only, for a recording whose meta.json still names the trigger of a
  // run that an earlier launch left open; replaces a run open now.
  virtual std::uint64_t resumeDocumentRun(const std::string& recordingID, DocumentOutcomeTelemetry::Trigger trigger) = 0;
  // The recording's open run; nothing when there is none.
  virtual std::optional<DocumentRun> documentRun(const std::string& recordingID) const = 0;
  // Spools one "document-outcome" event from the record and the recording's files, and
  // reports "no_output" to the backend when nothing came of the recording.
  virtual void recordDocumentOutcome(const DocumentOutcomeRecord& record) = 0;

 protected:
  DocumentRuns() = default;
  DocumentRuns(const DocumentRuns&) = default;
  DocumentRuns& operator=(const DocumentRuns&) = default;
};


}  // namespace ostrel
