#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "session/shared/document_run.h"

namespace platform {
class Clock;
class DefaultsStore;
}  // namespace platform

namespace ostrel {

class BackendSession;
class LiveRecordingReporter;
class RecorderTelemetry;
struct RecordingMeta;

// The recorder's document runs: at most one open run per recording, the mark in its meta.json,
// and the one "document-outcome" event that ends it. Main thread; its state is read only.
class RecorderDocumentRuns final : public DocumentRuns {
 public:
  // `defaults` may be none: every setting reads as absent. The reporter hears the recordings
  // that produced nothing; none hears nothing.
  RecorderDocumentRuns(platform::Clock& clock, platform::DefaultsStore* defaults, BackendSession& backendSession,
                       RecorderTelemetry& telemetry, std::function<LiveRecordingReporter*()> reporter);

  std::uint64_t beginDocumentRun(const std::string& recordingID, DocumentOutcomeTelemetry::Trigger trigger) override;
  // Marks a record that its caller writes.
  std::uint64_t beginDocumentRun(RecordingMeta& record, DocumentOutcomeTelemetry::Trigger trigger);
  std::optional<DocumentRun> closeDocumentRun(const std::string& recordingID,
                                              std::optional<std::uint64_t> expectedToken = std::nullopt) override;
  std::uint64_t resumeDocumentRun(const std::string& recordingID, DocumentOutcomeTelemetry::Trigger trigger) override;
  std::optional<DocumentRun> documentRun(const std::string& recordingID) const override;
  void recordDocumentOutcome(const DocumentOutcomeRecord& record) override;
  // The payload of that event.
  DocumentOutcomeTelemetry::Payload documentOutcomePayload(const DocumentOutcomeRecord& record) const;

  // The last token handed out.
  std::uint64_t lastToken() const { return counter_; }
  // The open run of each recording.
  const std::map<std::string, DocumentRun>& openRuns() const { return open_; }

 private:
  // The run's token, and whether it was opened now rather than found open.
  std::pair<std::uint64_t, bool> openDocumentRun(const std::string& recordingID,
                                                 DocumentOutcomeTelemetry::Trigger trigger);

  platform::Clock& clock_;
  platform::DefaultsStore* defaults_ = nullptr;
  BackendSession& backendSession_;
  RecorderTelemetry& telemetry_;
  std::function<LiveRecordingReporter*()> reporter_;
  std::uint64_t counter_ = 0;
  std::map<std::string, DocumentRun> open_;
};

}  // namespace ostrel
