// Document runs: the bookkeeping of one attempt to get a recording's meeting document, and
// the one "document-outcome" event that ends it.
#include <QString>
#include <QTextBoundaryFinder>

#include "backend/backend_session.h"
#include "backend/live_recording_reporter.h"
#include "library/model/recording_meta.h"
#include "library/model/storage_locations.h"
#include "platform/fs/atomic_file.h"
#include "platform/json/json_reading.h"
#include "platform/settings/defaults_store.h"
#include "session/recorder_view_model.h"
#include "transcription/transcript_file.h"

namespace ostrel {
namespace {

namespace dot = DocumentOutcomeTelemetry;

constexpr const char* kAutoSummarizeKey = "com.ostrel.autoSummarize";

// Characters as a reader sees them (grapheme clusters) that are not white space.
int visibleCharacters(const std::string& text) {
  const QString string = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
  // The first boundary found is the end of the first cluster, so "a b" gives the ends 1, 2 and 3
  // and a count of 2. A letter with a combining accent counts once.
  int count = 0;
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    if (end > start && !string.at(start).isSpace()) ++count;
    start = end;
  }
  return count;
}

}  // namespace

// An unreadable file, bytes that are not JSON and JSON that is not a summary all give the same
// empty answer.
std::optional<RecordingSummary> readRecordingSummaryFile(const std::string& id) {
  auto bytes = platform::fs::AtomicFile::read(recordingFileURL(id, recording_files::kSummary));
  if (!bytes) return std::nullopt;
  auto document = platform::json::parseDocument(*bytes);
  if (!document) return std::nullopt;
  auto summary = RecordingSummary::fromJson(*document);
  if (!summary) return std::nullopt;
  return std::move(summary).value();
}

// A recording has at most one open run. A second trigger joins it: the caller gets the existing
// token and false, and its own trigger is dropped. With the counter at 6, the first call returns
// {7, true} and the next one {7, false}.
std::pair<std::uint64_t, bool> RecorderViewModel::openDocumentRun(const std::string& recordingID,
                                                                   dot::Trigger trigger) {
  if (auto open = documentRuns.find(recordingID); open != documentRuns.end()) return {open->second.token, false};
  const std::uint64_t token = ++documentRunCounter;
  documentRuns[recordingID] = DocumentRun{trigger, token, clock().date()};
  return {token, true};
}

// Stores the trigger in the metadata only for a new run, so joining an open run does not overwrite
// the trigger that started it.
std::uint64_t RecorderViewModel::beginDocumentRun(const std::string& recordingID, dot::Trigger trigger) {
  const auto [token, opened] = openDocumentRun(recordingID, trigger);
  // A meta.json that does not read stays as it is; the run lives on in memory.
  if (opened) {
    (void)updateRecordingMeta(recordingID, [trigger](RecordingMeta& meta) {
      meta.pendingDocumentOutcome = std::string(dot::rawValue(trigger));
    });
  }
  return token;
}

// Unlike beginDocumentRun, this replaces a run that is already open and leaves the metadata alone.
// The replaced run's token no longer closes anything.
std::uint64_t RecorderViewModel::resumeDocumentRun(const std::string& recordingID, dot::Trigger trigger) {
  const std::uint64_t token = ++documentRunCounter;
  documentRuns[recordingID] = DocumentRun{trigger, token, clock().date()};
  return token;
}

// For a caller that already holds the record: the field is set in that object and nothing is
// written to disk, so saving it is up to the caller.
std::uint64_t RecorderViewModel::beginDocumentRun(RecordingMeta& record, dot::Trigger trigger) {
  const auto [token, opened] = openDocumentRun(record.id, trigger);
  if (opened) record.pendingDocumentOutcome = std::string(dot::rawValue(trigger));
  return token;
}

// Takes the run out of the map and clears the stored marker. Of two callers closing the same run,
// only the first gets it; the other gets nullopt.
std::optional<DocumentRun> RecorderViewModel::closeDocumentRun(const std::string& recordingID,
                                                               std::optional<std::uint64_t> expectedToken) {
  const auto open = documentRuns.find(recordingID);
  if (open == documentRuns.end()) return std::nullopt;
  // Keeps a late finisher from closing a newer run: if token 3 was replaced by 4, a close that
  // expects 3 returns nullopt and run 4 stays open. Without an expected token, whatever run is
  // open is closed.
  if (expectedToken && *expectedToken != open->second.token) return std::nullopt;
  // Copied first, because the erase invalidates the iterator and the run it points to.
  const DocumentRun run = open->second;
  documentRuns.erase(open);
  (void)updateRecordingMeta(recordingID, [](RecordingMeta& meta) { meta.pendingDocumentOutcome.reset(); });
  return run;
}

// Combines what the caller reports with what is on disk now, so it should be called while the
// recording's metadata and transcript are still in place.
dot::Payload RecorderViewModel::documentOutcomePayload(const DocumentOutcomeRecord& record) const {
  const auto meta = readRecordingMeta(record.recordingID);
  const auto transcript = readTranscriptFile(record.recordingID);
  const bool hasSegments = transcript && !transcript->segments.empty();

  dot::InterruptedRunFacts reached;
  std::optional<dot::Stage> namedStage = record.stage;
  // What the run had reached is worked out from the files only when it was interrupted and the
  // caller named no stage; otherwise the summary file is not read.
  if (record.reason == dot::Reason::interrupted && !record.stage) {
    reached.transcriptHasSegments = hasSegments;
    reached.summaryReadable = readRecordingSummaryFile(record.recordingID).has_value();
  }
  // A publish that found the user signed out stopped at the publish step, whatever step
  // the caller names.
  if (record.reason == dot::Reason::notSignedIn && record.trigger == dot::Trigger::publish) {
    namedStage = dot::Stage::publish;
  }

  dot::Payload payload;
  payload.trigger = record.trigger;
  payload.outcome = record.outcome;
  payload.reason = record.reason;
  payload.stage = dot::stage(record.outcome, record.reason, record.trigger, namedStage, reached);
  // Without a readable transcript both fields keep their defaults, whereas an empty transcript
  // sets them to 0. Segments "Hi all" and "ok" give 5 + 2 = 7 characters and 2 segments.
  if (transcript) {
    int characters = 0;
    for (const auto& segment : transcript->segments) characters += visibleCharacters(segment.text);
    payload.transcriptChars = characters;
    payload.transcriptSegments = static_cast<int>(transcript->segments.size());
  }
  payload.fillFromMeta(meta);
  // Without a settings store this reports false.
  payload.autoSummaryEnabled = defaults() != nullptr && defaults()->boolForKey(kAutoSummarizeKey);
  payload.signedIn = backendSession.state().isSignedIn();
  payload.failureKind = record.failureKind;
  payload.httpStatus = record.httpStatus;
  payload.attempts = record.attempts;
  payload.driveState = record.driveState;
  payload.mergedIntoRecordingId = record.mergedIntoRecordingId;
  payload.heldByRecordingId = record.heldByRecordingId;
  payload.elapsedSeconds = record.elapsedSeconds;
  return payload;
}

void RecorderViewModel::recordDocumentOutcome(const DocumentOutcomeRecord& record) {
  const dot::Payload payload = documentOutcomePayload(record);
  std::optional<std::string> meetingCode = record.meetingCode;
  // A code given by the caller wins; the metadata is read only when there is none, and the code
  // may still end up empty.
  if (!meetingCode) {
    if (auto meta = readRecordingMeta(record.recordingID)) meetingCode = meta->meetMeetingCode;
  }
  // The event is spooled for every outcome, with or without a reporter; only the no-output report
  // below is conditional.
  spoolTelemetryEvent(telemetry_event_type::kDocumentOutcome, record.recordingID, meetingCode,
                      payload.jsonObject());

  // An interrupted run whose document was stored did produce something.
  const bool producedNothing =
      dot::marksNoOutput(record.outcome, record.reason, record.trigger) &&
      !(record.reason == dot::Reason::interrupted && record.documentStored);
  if (producedNothing && liveRecordingReporter != nullptr) liveRecordingReporter->reportNoOutput(record.recordingID);
}

// Searches the plans backwards, by value: with an entry from B to A, asking for A returns B. This
// walks the whole map if nothing matches.
std::optional<std::string> RecorderViewModel::continuationPlanTarget(const std::string& recordingID) const {
  for (const auto& [continuing, target] : continuationPlans_) {
    if (target == recordingID) return continuing;
  }
  return std::nullopt;
}

}  // namespace ostrel
