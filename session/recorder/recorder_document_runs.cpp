// Document runs: the bookkeeping of one attempt to get a recording's meeting document, and
// the one "document-outcome" event that ends it.
#include "session/recorder/recorder_document_runs.h"

#include <QString>
#include <QTextBoundaryFinder>

#include "backend/backend_session.h"
#include "backend/live_recording_reporter.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_summary.h"
#include "platform/clock/clock.h"
#include "platform/settings/defaults_store.h"
#include "session/recorder/recorder_telemetry.h"
#include "transcription/transcript_file.h"

namespace ostrel {
namespace {

namespace dot = DocumentOutcomeTelemetry;

constexpr const char* kAutoSummarizeKey = "com.ostrel.autoSummarize";

// Characters as a reader sees them (grapheme clusters) that are not white space.
int visibleCharacters(const std::string& text) {
  const QString string = QString::fromStdString(text);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
  int count = 0;
  qsizetype start = 0;
  // The finder starts at position 0, so the first call already gives the end of the first cluster;
  // -1 means that no boundary is left.
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    // Only the first UTF-16 unit of a cluster is tested. An "a", a space and an "e" with a
    // combining accent make three clusters and count as 2.
    if (end > start && !string.at(start).isSpace()) ++count;
    start = end;
  }
  return count;
}

}  // namespace

RecorderDocumentRuns::RecorderDocumentRuns(platform::Clock& clock, platform::DefaultsStore* defaults,
                                           BackendSession& backendSession, RecorderTelemetry& telemetry,
                                           std::function<LiveRecordingReporter*()> reporter)
    : clock_(clock),
      defaults_(defaults),
      backendSession_(backendSession),
      telemetry_(telemetry),
      reporter_(std::move(reporter)) {}

// An open run wins: its token comes back and the new trigger is dropped. Otherwise the counter is
// raised first, so tokens start at 1 and none is handed out twice by this object.
std::pair<std::uint64_t, bool> RecorderDocumentRuns::openDocumentRun(const std::string& recordingID,
                                                                     dot::Trigger trigger) {
  if (auto found = open_.find(recordingID); found != open_.end()) return {found->second.token, false};
  const std::uint64_t token = ++counter_;
  open_[recordingID] = DocumentRun{trigger, token, clock_.date()};
  return {token, true};
}

// The trigger is written to the stored record only when the run was opened by this call, so a
// second begin leaves the first trigger in memory and on disk.
std::uint64_t RecorderDocumentRuns::beginDocumentRun(const std::string& recordingID, dot::Trigger trigger) {
  const auto [token, opened] = openDocumentRun(recordingID, trigger);
  // A meta.json that does not read stays as it is; the run lives on in memory.
  if (opened) {
    (void)updateRecordingMeta(recordingID, [trigger](RecordingMeta& meta) {
      meta.pendingDocumentOutcome = std::string(dot::rawValue(trigger));
    });
  }
  return token;
}

// Unlike beginDocumentRun, this replaces an open run, with a new token and start time, and does
// not touch the stored mark. If begin gave token 1 and resume gives 2, closing with 1 returns
// nothing, while closing with 2 or without a token ends the run.
std::uint64_t RecorderDocumentRuns::resumeDocumentRun(const std::string& recordingID, dot::Trigger trigger) {
  const std::uint64_t token = ++counter_;
  open_[recordingID] = DocumentRun{trigger, token, clock_.date()};
  return token;
}

std::optional<DocumentRun> RecorderDocumentRuns::documentRun(const std::string& recordingID) const {
  const auto found = open_.find(recordingID);
  return found == open_.end() ? std::nullopt : std::optional<DocumentRun>(found->second);
}

// The mark goes into the passed record alone; it reaches the disk when the caller writes that
// record.
std::uint64_t RecorderDocumentRuns::beginDocumentRun(RecordingMeta& record, dot::Trigger trigger) {
  const auto [token, opened] = openDocumentRun(record.id, trigger);
  if (opened) record.pendingDocumentOutcome = std::string(dot::rawValue(trigger));
  return token;
}

// An unknown recording or an outdated token returns nothing and leaves both the open run and the
// stored mark as they are. A caller can therefore take an empty result as the sign that the run is
// not its own to end.
std::optional<DocumentRun> RecorderDocumentRuns::closeDocumentRun(const std::string& recordingID,
                                                               std::optional<std::uint64_t> expectedToken) {
  const auto found = open_.find(recordingID);
  if (found == open_.end()) return std::nullopt;
  if (expectedToken && *expectedToken != found->second.token) return std::nullopt;
  // Copied before the erase, which destroys the map's entry.
  const DocumentRun run = found->second;
  open_.erase(found);
  (void)updateRecordingMeta(recordingID, [](RecordingMeta& meta) { meta.pendingDocumentOutcome.reset(); });
  return run;
}

dot::Payload RecorderDocumentRuns::documentOutcomePayload(const DocumentOutcomeRecord& record) const {
  const auto meta = readRecordingMeta(record.recordingID);
  const auto transcript = readTranscriptFile(record.recordingID);
  // A transcript that is absent and one without segments count the same here, though the character
  // and segment figures below tell them apart.
  const bool hasSegments = transcript && !transcript->segments.empty();

  dot::InterruptedRunFacts reached;
  std::optional<dot::Stage> namedStage = record.stage;
  // These facts are gathered only for an interrupted run whose caller named no stage; dot::stage
  // then gets them to work with. In other cases they keep their defaults and the summary is not
  // loaded.
  if (record.reason == dot::Reason::interrupted && !record.stage) {
    reached.transcriptHasSegments = hasSegments;
    reached.summaryReadable = RecordingSummary::load(record.recordingID).has_value();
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
  // Without a transcript both figures are left unset here; a transcript with no segments reports 0
  // for both.
  if (transcript) {
    int characters = 0;
    for (const auto& segment : transcript->segments) characters += visibleCharacters(segment.text);
    payload.transcriptChars = characters;
    payload.transcriptSegments = static_cast<int>(transcript->segments.size());
  }
  payload.fillFromMeta(meta);
  // Without a settings store this reads as false.
  payload.autoSummaryEnabled = defaults_ != nullptr && defaults_->boolForKey(kAutoSummarizeKey);
  payload.signedIn = backendSession_.state().isSignedIn();
  payload.failureKind = record.failureKind;
  payload.httpStatus = record.httpStatus;
  payload.attempts = record.attempts;
  payload.driveState = record.driveState;
  payload.mergedIntoRecordingId = record.mergedIntoRecordingId;
  payload.heldByRecordingId = record.heldByRecordingId;
  payload.elapsedSeconds = record.elapsedSeconds;
  return payload;
}

// The event is spooled first, then the reporter is told if the run produced nothing. This method
// does not close the run; closeDocumentRun does that.
void RecorderDocumentRuns::recordDocumentOutcome(const DocumentOutcomeRecord& record) {
  const dot::Payload payload = documentOutcomePayload(record);
  std::optional<std::string> meetingCode = record.meetingCode;
  // The caller's meeting code takes precedence; the stored record is read only when none was
  // given.
  if (!meetingCode) {
    if (auto meta = readRecordingMeta(record.recordingID)) meetingCode = meta->meetMeetingCode;
  }
  telemetry_.spoolEvent(telemetry_event_type::kDocumentOutcome, record.recordingID, meetingCode,
                        payload.jsonObject());

  // An interrupted run whose document was stored did produce something.
  const bool producedNothing =
      dot::marksNoOutput(record.outcome, record.reason, record.trigger) &&
      !(record.reason == dot::Reason::interrupted && record.documentStored);
  // The reporter is looked up anew on each call. The function itself is tested first because
  // calling an empty std::function throws, and its result may still be null.
  LiveRecordingReporter* reporter = reporter_ ? reporter_() : nullptr;
  if (producedNothing && reporter != nullptr) reporter->reportNoOutput(record.recordingID);
}

}  // namespace ostrel
