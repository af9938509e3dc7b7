/*
 * Runs one summary at a time per recording, from building the request through the streamed text to
 * summary.json, meta.json and publishing. summarize checks the holds, opens a document run and
 * spawns runSummary, which ends the run through completeRun, failRun or closeRun and then lets
 * finishSummaryTask give back the hold and the task handle. The document run's token travels along
 * this whole path, so that the outcome is recorded for the run it belongs to. The automatic
 * summary enters through the same summarize after its own checks of setting, sign-in and
 * transcript length.
 */
#include "session/finishing/recorder_summaries.h"

#include <QPointer>
#include <QString>
#include <QTextBoundaryFinder>

#include "backend/backend_session.h"
#include "library/model/commit_journals.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_summary.h"
#include "library/model/sidecar_writers.h"
#include "library/record_edits.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "people/glossary_store.h"
#include "platform/clock/clock.h"
#include "platform/settings/defaults_store.h"
#include "platform/text/utf16_fitting.h"
#include "platform/text/whitespace.h"
#include "session/publishing/recorder_publishing.h"
#include "session/shared/continuation_state.h"
#include "session/shared/publishing_marks.h"
#include "session/shared/recording_in_progress.h"
#include "session/shared/summary_texts.h"
#include "transcription/transcript_file.h"

namespace ostrel {
namespace {

namespace dot = DocumentOutcomeTelemetry;
using Kind = SummarizationError::Kind;

constexpr const char* kAutoSummarizeKey = "com.ostrel.autoSummarize";

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The last four kinds share the generic text.
std::string messageFor(const SummarizationError& error) {
  switch (error.kind) {
    case Kind::unauthorized: return "サインインの有効期限が切れました。もう一度サインインしてください。";
    case Kind::forbidden: return "このアカウントは要約を利用できません（許可ドメイン外）。";
    case Kind::rateLimited: return "混雑しています。少し時間を置いて再試行してください。";
    case Kind::conflict: return "要約が競合しました。少し待って再試行してください。";
    case Kind::notSignedIn: return "サインインが必要です。";
    case Kind::badRequest: return "要約リクエストが不正です。会議メモが上限文字数を超えていないかご確認ください。";
    case Kind::server:
    case Kind::network:
    case Kind::streamError:
    case Kind::badResponse: break;
  }
  return RecorderSummaries::kGenericFailure;
}

}  // namespace

RecorderSummaries::RecorderSummaries(Dependencies dependencies, QObject* parent)
    : QObject(parent), with_(std::move(dependencies)), publishing_(with_.publishing) {}

// Ends the streams of runs still under way, so that they do not read on for an object that is
// gone.
RecorderSummaries::~RecorderSummaries() {
  for (auto& [id, task] : summaryTasks_) task.cancel();
}

// Counts characters as a reader sees them, not bytes or UTF-16 units: "a b" gives 2, and an emoji
// made of two surrogates gives 1. The first unit of each cluster decides whether it is whitespace.
int RecorderSummaries::nonWhitespaceCharacterCount(const Transcript& transcript) {
  int count = 0;
  for (const TranscriptSegment& segment : transcript.segments) {
    const QString text = QString::fromStdString(segment.text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
      if (end > start && !text.at(start).isSpace()) ++count;
      start = end;
    }
  }
  return count;
}

// Returns a word for the refusal, or no value once a run has been started. All refusals come
// before the first change, so a refused call leaves the status, the texts and the document run as
// they were.
std::optional<std::string> RecorderSummaries::summarize(const std::string& recordingID,
                                                        std::optional<SummaryStyle> style) {
  // The hold and the handle are not set at the same moment: runSummary inserts the hold when it
  // starts, and the handle is stored only after spawn has returned. Either one means that a run is
  // on.
  if (summaryTasks_.count(recordingID) != 0 || with_.busy.holds(recordingID, {HoldKind::summarizing})) {
    return "alreadySummarizing";
  }
  if (with_.busy.holds(recordingID, {HoldKind::trimming})) return "trimming";
  if (with_.busy.holds(recordingID, {HoldKind::transcribing})) return "transcribing";
  if (with_.busy.holds(recordingID, {HoldKind::diarizing})) return "diarizing";
  const auto transcript = readTranscriptFile(recordingID);
  if (!transcript) return "transcriptMissing";

  RunParameters parameters;
  parameters.recordingID = recordingID;
  // Worked out from the files before markSummarizing changes the status. A failed or cancelled
  // second summary thus goes back to summarized, a first one to transcribed.
  parameters.statusToRestore =
      RecordingSummary::load(recordingID) ? RecordingStatus::summarized : RecordingStatus::transcribed;
  const auto meta = readRecordingMeta(recordingID);

  SummarizeRequest& request = parameters.request;
  request.recordingId = recordingID;
  // The caller's style wins, then the one stored with the recording, then the default. A stored
  // word that summaryStyleFromRaw does not know is treated like none.
  if (style) {
    request.style = *style;
  } else if (auto stored = meta && meta->summaryStyle ? summaryStyleFromRaw(*meta->summaryStyle) : std::nullopt) {
    request.style = *stored;
  } else {
    request.style = with_.recording.defaultSummaryStyle();
  }
  request.locale = transcript->locale.empty() ? "ja-JP" : transcript->locale;
  request.segments = transcript->segments;

  const std::vector<std::string> glossary = with_.glossaryProvider ? with_.glossaryProvider()
                                                                       : std::vector<std::string>{};
  const std::vector<std::string> contextTerms = meta && meta->contextTerms ? *meta->contextTerms
                                                                           : std::vector<std::string>{};
  GlossaryStore::PromptSection section = GlossaryStore::promptSection(glossary, contextTerms);
  // These are the terms the prompt section reports, not the two input lists; completeRun later
  // writes them to meta.json.
  parameters.terms = std::move(section.terms);
  request.context = std::move(section.section);

  if (meta && meta->meetingNotes) {
    // Trimmed before the cut, so that surrounding blanks do not use up the limit, which is
    // measured in UTF-16 units. Notes made only of blanks are left out of the request.
    const std::string notes = platform::text::trimWhitespace(*meta->meetingNotes);
    if (!notes.empty()) request.notes = platform::text::prefixFittingUTF16(kNotesLimit, notes);
  }
  if (meta) request.meeting = summaryMeetingInfo(*meta);
  request.knownCounterparties = normalizedCounterpartyNames(
      with_.knownCounterpartiesProvider ? with_.knownCounterpartiesProvider() : std::vector<std::string>{});

  with_.edits.markSummarizing(recordingID);
  // Live text and error of an earlier run are cleared now, so that neither shows beside the new
  // one.
  with_.summaryTexts.editLiveSummaryText([&](auto& texts) { texts[recordingID] = std::string(); });
  with_.summaryTexts.editSummaryError([&](auto& errors) { errors.erase(recordingID); });
  // An open run is kept with its token.
  parameters.runToken = with_.documentRuns.beginDocumentRun(recordingID, dot::Trigger::manual);

  QPointer<RecorderSummaries> self(this);
  platform::TaskHandle task = platform::spawn(
      this, [self, parameters = std::move(parameters)](platform::CancellationToken token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->runSummary(parameters, token);
        co_await running;
      });
  // A stream that was already over has finished the run inside spawn.
  if (!task.isDone()) summaryTasks_[recordingID] = task;
  return std::nullopt;
}

// Only asks the run to stop. Its entry in the map is removed by finishSummaryTask, which also
// restores the status; an ID without a task is ignored.
void RecorderSummaries::cancelSummary(const std::string& recordingID) {
  if (auto it = summaryTasks_.find(recordingID); it != summaryTasks_.end()) it->second.cancel();
}

QCoro::Task<void> RecorderSummaries::runSummary(RunParameters parameters, platform::CancellationToken token) {
  const std::string id = parameters.recordingID;
  QPointer<RecorderSummaries> self(this);
  with_.busy.edit(HoldKind::summarizing, [&](auto& ids) { ids.insert(id); });
  // Has to be declared before the registration below, which refers to it: locals are destroyed in
  // reverse order, so the callback is gone before the stream is.
  SummarizeStream stream = with_.summarizer.summarize(parameters.request);
  // Cancelling the task ends the stream, which the loop below then sees.
  platform::CancellationRegistration onCancel = token.onCancel([&stream] { stream.cancel(); });

  bool doneReceived = false;
  // Tells finishSummaryTask that the row already has its final status, so that a late cancel does
  // not put the old one back over it.
  bool statusSettled = false;
  for (;;) {
    auto pending = stream.next();
    auto item = co_await pending;
    // The object may have been destroyed during the wait; even the hold is left alone then, since
    // with_ went with it.
    if (!self) co_return;
    if (!item) {
      const SummarizeFailure& failure = item.error();
      if (failure.isCancellation()) {
        closeRun(id, parameters.runToken, Reason::summaryCancelled);
      } else {
        failRun(parameters, failure.error);
        statusSettled = true;
      }
      break;
    }
    if (!*item) {
      // The stream ended without an error. After a summary that is the normal way out; before one
      // it is either a cancel or an answer that broke off, which fails the run.
      if (!doneReceived) {
        if (token.isCancelled()) {
          closeRun(id, parameters.runToken, Reason::summaryCancelled);
        } else {
          failRun(parameters, SummarizationError::badResponse(SummarizationError::kNoDoneEvent));
          statusSettled = true;
        }
      }
      break;
    }
    SummarizeEvent& event = **item;
    if (event.kind == SummarizeEvent::Kind::chunk) {
      with_.summaryTexts.editLiveSummaryText([&](auto& texts) { texts[id] += event.text; });
    } else if (event.kind == SummarizeEvent::Kind::restart) {
      // What was streamed so far no longer counts; without the clear, the new text would be
      // appended to the old.
      with_.summaryTexts.editLiveSummaryText([&](auto& texts) { texts[id].clear(); });
    } else {
      // On false, completeRun has already closed or failed the run, so the loop only has to leave.
      // statusSettled stays unset, and the old status is put back if the token was cancelled.
      if (!completeRun(parameters, std::move(event.summary), token.isCancelled())) break;
      doneReceived = true;
      statusSettled = true;
    }
  }
  finishSummaryTask(id, statusSettled, parameters.statusToRestore, token.isCancelled());
}

// Works in the order summary.json, meta.json, status, publishing, so that the row is not marked
// summarized before its file exists. Returns false if the run was closed or failed without a
// summary.
bool RecorderSummaries::completeRun(const RunParameters& parameters, RecordingSummary summary, bool cancelled) {
  const std::string& id = parameters.recordingID;
  const bool rowExists = with_.index.recording(id) != nullptr;
  if (cancelled || !rowExists) {
    // A missing row is reported as deleted even if the run was cancelled too.
    closeRun(id, parameters.runToken, rowExists ? Reason::summaryCancelled : Reason::recordingDeleted);
    return false;
  }

  std::optional<CounterpartyMeta> proposal;
  const auto meta = readRecordingMeta(id);
  // A counterparty the user chose is not replaced in meta.json. Otherwise the summary's own
  // suggestion goes through publishing first, and the summary is changed to agree with the result,
  // either a name or a stated absence.
  const bool chosenByUser = meta && meta->counterparty && meta->counterparty->source == "user";
  if (!chosenByUser && summary.counterparty) {
    proposal = publishing_.counterpartyFromSummary(*summary.counterparty);
    summary.counterparty =
        proposal->name ? CounterpartyDecision::named(*proposal->name) : CounterpartyDecision::absent();
  }
  summary.style = std::string(rawValue(parameters.request.style));

  // A recording is summarized only with its summary.json: a failed write fails the run and
  // leaves the earlier summary, if any, in place.
  if (!writeSummaryFile(summary, id)) {
    failRun(parameters, std::nullopt);
    return false;
  }

  bool metaWritten = false;
  // Read afresh, so that edits made during the stream are kept. The terms, notes and meeting come
  // from the request, and so describe what this summary was made from.
  if (auto current = readRecordingMeta(id)) {
    current->summaryContextTerms = parameters.terms;
    current->summaryMeetingNotes = parameters.request.notes;
    current->summaryMeetingInfo = parameters.request.meeting;
    if (proposal) current->counterparty = proposal;
    metaWritten = writeRecordingMeta(*current).hasValue();
  }
  // A name is handed on only once it is stored in meta.json.
  if (metaWritten && proposal && proposal->name && with_.counterpartyResolver) {
    with_.counterpartyResolver(*proposal->name);
  }
  // Reached even if meta.json could not be written: summary.json alone decides whether the
  // recording counts as summarized.
  with_.edits.markSummarized(id);
  publishing_.storeAndPublishAfterSummary(id, summary);
  return true;
}

// Without an error object, as after a failed file write, the user gets the generic text and the
// outcome the unknown kind. An unauthorized answer also marks the whole backend session as
// expired.
void RecorderSummaries::failRun(const RunParameters& parameters, const std::optional<SummarizationError>& error) {
  const std::string& id = parameters.recordingID;
  if (error && error->kind == Kind::unauthorized) with_.backendSession.markExpired();
  with_.edits.setStatus(id, parameters.statusToRestore);
  const std::string message = error ? messageFor(*error) : std::string(kGenericFailure);
  with_.summaryTexts.editSummaryError([&](auto& errors) { errors[id] = message; });
  const dot::FailureKind kind = error ? dot::summaryFailureKind(*error) : dot::summaryFailureKind(dot::OtherFailure::unknown);
  closeRun(id, parameters.runToken, Reason::summaryFailed, kind.word, kind.httpStatus);
}

// Erasing is harmless when no handle was stored because the run ended inside spawn. The status is
// put back only after a cancel that nobody settled.
void RecorderSummaries::finishSummaryTask(const std::string& recordingID, bool statusSettled,
                                          RecordingStatus statusToRestore, bool cancelled) {
  with_.busy.edit(HoldKind::summarizing, [&](auto& ids) { ids.erase(recordingID); });
  summaryTasks_.erase(recordingID);
  if (cancelled && !statusSettled) with_.edits.restoreStatus(recordingID, statusToRestore);
}

void RecorderSummaries::closeRun(const std::string& recordingID, std::optional<std::uint64_t> token, Reason reason,
                                 std::optional<std::string> failureKind, std::optional<int> httpStatus,
                                 std::optional<std::string> heldBy) {
  // If no run is handed back there is nothing to report, so no outcome is recorded.
  const std::optional<DocumentRun> run = with_.documentRuns.closeDocumentRun(recordingID, token);
  if (!run) return;
  DocumentOutcomeRecord record;
  record.recordingID = recordingID;
  record.trigger = run->trigger;
  record.reason = reason;
  // Measured from the opening of the document run, not from the start of the summary: opened at 10
  // s and closed at 25 s gives 15.
  record.elapsedSeconds = with_.clock.date().secondsSince(run->openedAt);
  record.failureKind = std::move(failureKind);
  record.httpStatus = httpStatus;
  record.heldByRecordingId = std::move(heldBy);
  publishing_.steps.recordDocumentOutcome(record);
}

// A suppressed recording gets no summary now. If it has no continuation plan of its own, its
// document run is closed as held, naming the recording that holds it.
void RecorderSummaries::autoSummarizeIfEnabled(const std::string& recordingID) {
  if (with_.marks.backendSuppressedIDs().count(recordingID) != 0) {
    suppressLog_.info("auto-summarize suppressed: id=" + recordingID);
    // A recording that is itself to be merged gets its outcome from the merge.
    if (with_.continuation.continuationPlans().count(recordingID) != 0) return;
    closeRun(recordingID, std::nullopt, Reason::heldForContinuation, std::nullopt, std::nullopt,
             with_.continuation.continuationPlanTarget(recordingID));
    return;
  }
  // Taken at the call, so that the task speaks for the run open at this moment. With none open,
  // runAutoSummary reports no outcome.
  std::optional<std::uint64_t> token;
  if (const auto open = with_.documentRuns.documentRun(recordingID)) token = open->token;
  QPointer<RecorderSummaries> self(this);
  platform::spawn(this, [self, recordingID, token](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto running = self->runAutoSummary(recordingID, token);
    co_await running;
  });
}

// The first reason that applies wins, and the transcript is read only if the setting and the
// sign-in allow a summary. Missing defaults count as switched off.
QCoro::Task<void> RecorderSummaries::runAutoSummary(std::string recordingID, std::optional<std::uint64_t> runToken) {
  std::optional<Reason> skip;
  platform::DefaultsStore* defaults = with_.defaults;
  if (defaults == nullptr || !defaults->boolForKey(kAutoSummarizeKey)) {
    skip = Reason::autoSummaryOff;
  } else if (!with_.backendSession.state().isSignedIn()) {
    skip = Reason::notSignedIn;
  } else if (const auto transcript = readTranscriptFile(recordingID); !transcript) {
    skip = Reason::transcriptUnreadable;
  } else if (nonWhitespaceCharacterCount(*transcript) < kAutoSummaryMinimumCharacters) {
    skip = Reason::transcriptTooShort;
  }
  if (skip) {
    // No re-summary is coming for a merged recording that is not summarized at all.
    if (readPostMergeJournal(recordingID)) publishing_.removePostMergeCommit(recordingID);
    if (runToken) closeRun(recordingID, runToken, *skip);
    co_return;
  }
  // A refusal is reported as summaryBlocked with its word as the failure kind, for example
  // "trimming". If the summary has started, runSummary closes the document run later.
  if (const auto refusal = summarize(recordingID); refusal && runToken) {
    closeRun(recordingID, runToken, Reason::summaryBlocked, *refusal);
  }
  co_return;
}

// Does nothing unless a recording is in progress. The style also goes into the record, where
// summarize finds it when its caller names none.
void RecorderSummaries::setSummaryStyle(SummaryStyle style) {
  const auto current = with_.recording.currentID();
  if (!current) return;
  with_.recording.setCurrentSummaryStyle(style);
  with_.recording.editRecord(*current, [style](RecordingMeta& meta) { meta.summaryStyle = std::string(rawValue(style)); });
}

}  // namespace ostrel
