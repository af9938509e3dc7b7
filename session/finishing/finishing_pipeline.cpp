#include "session/finishing/finishing_pipeline.h"

#include <QPointer>

#include "library/library_store.h"
#include "library/model/recording_meta.h"
#include "library/model/sidecar_writers.h"
#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"
#include "session/continuation_handling.h"
#include "session/continuation_state.h"
#include "session/document_run.h"
#include "session/publishing/finishing_steps.h"
#include "session/publishing/recorder_publishing.h"
#include "session/recording_busy_sets.h"
#include "transcription/live/transcription_service.h"

namespace ostrel {
namespace {

namespace dot = DocumentOutcomeTelemetry;

bool hasSegments(const std::optional<Transcript>& transcript) {
  return transcript && !transcript->segments.empty();
}

}  // namespace

FinishingPipeline::FinishingPipeline(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      publishing(dependencies.publishing),
      steps(dependencies.steps),
      attachment_(dependencies.attachment),
      store_(dependencies.store),
      busy_(dependencies.busy),
      continuation_(dependencies.continuation),
      continuationHandling_(dependencies.continuationHandling),
      documentRuns_(dependencies.documentRuns),
      clock_(dependencies.clock) {
  attachment_ = [this](FinalizeHandOff handOff) { startFinalizing(std::move(handOff)); };
}

FinishingPipeline::~FinishingPipeline() { attachment_ = nullptr; }

void FinishingPipeline::startFinalizing(FinalizeHandOff handOff) {
  QPointer<FinishingPipeline> self(this);
  platform::spawn(this, [self, handOff = std::move(handOff)](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto finishing = self->finalizeRecording(handOff.recordingID, handOff.micTranscription,
                                             handOff.speakerTranscription, handOff.speakerOffsetSeconds);
    co_await finishing;
  });
}

QCoro::Task<void> FinishingPipeline::finalizeRecording(std::string recordingID, std::shared_ptr<TranscriptionService> mic,
                                                       std::shared_ptr<TranscriptionService> speaker,
                                                       double speakerOffsetSeconds) {
  QPointer<FinishingPipeline> self(this);
  busy_.editTranscribingIDs([&](std::set<std::string>& ids) { ids.insert(recordingID); });

  std::optional<Transcript> micTranscript;
  bool micFailed = false;
  if (mic) {
    auto finishing = mic->finish();
    auto finished = co_await finishing;
    if (!self) co_return;
    if (finished) micTranscript = std::move(*finished);
    else micFailed = true;
  }
  std::optional<Transcript> speakerTranscript;
  if (speaker) {
    auto finishing = speaker->finish();
    auto finished = co_await finishing;
    if (!self) co_return;
    if (finished) speakerTranscript = std::move(*finished);
  }

  if (!store_.recording(recordingID)) {
    log_.notice("finalize stopped: recording deleted before finalize (id=" + recordingID + ")");
    closeRunOnEarlyExit(recordingID, dot::Reason::recordingDeleted);
    auto abandoning = continuationHandling_.abandonContinuation(recordingID, "recording deleted before finalize");
    co_await abandoning;
    if (self) release(recordingID);
    co_return;
  }
  if (!hasSegments(micTranscript) && !hasSegments(speakerTranscript)) {
    store_.setTranscriptionOutcome(recordingID, micFailed ? "failed" : "skipped");
    closeRunOnEarlyExit(recordingID, dot::Reason::transcriptEmpty);
    auto abandoning = continuationHandling_.abandonContinuation(recordingID, "empty transcript");
    co_await abandoning;
    if (self) release(recordingID);
    co_return;
  }

  Transcript merged = mergeChannelSegments(micTranscript, speakerTranscript, speakerOffsetSeconds);
  if (!saveFinalTranscript(std::move(merged), recordingID)) {
    // No transcript on disk: nothing to label or summarize, and no transcript to merge.
    closeRunOnEarlyExit(recordingID, dot::Reason::transcriptUnreadable);
    auto abandoning = continuationHandling_.abandonContinuation(recordingID, "transcript write failed");
    co_await abandoning;
    if (self) release(recordingID);
    co_return;
  }

  if (runSpeakerLabels) {
    auto labelling = runSpeakerLabels(recordingID, speakerOffsetSeconds);
    co_await labelling;
    if (!self) co_return;
  }
  auto finishing = finishAfterSpeakerLabels(recordingID);
  co_await finishing;
  if (self) release(recordingID);
}

Transcript FinishingPipeline::mergeChannelSegments(const std::optional<Transcript>& mic,
                                                   const std::optional<Transcript>& speaker,
                                                   double speakerOffsetSeconds) {
  Transcript merged;
  std::vector<TranscriptSegment> segments;
  if (mic) segments = mic->segments;
  if (speaker) {
    segments.reserve(segments.size() + speaker->segments.size());
    for (const TranscriptSegment& segment : speaker->segments) segments.push_back(segment.shifted(speakerOffsetSeconds));
  }
  merged.segments = TranscriptSegment::stableSortedByStart(std::move(segments));
  if (mic) {
    merged.locale = mic->locale;
    merged.startedAtSeconds = mic->startedAtSeconds;
    merged.partial = mic->partial || (speaker && speaker->partial);
  } else if (speaker) {
    merged.locale = speaker->locale;
    merged.partial = speaker->partial;
    merged.startedAtSeconds = 0;
  } else {
    merged.locale = "ja-JP";
    merged.partial = false;
    merged.startedAtSeconds = 0;
  }
  merged.version = Transcript::kCurrentVersion;
  merged.labelSource.reset();
  return merged;
}

bool FinishingPipeline::saveFinalTranscript(Transcript transcript, const std::string& recordingID) {
  if (const auto meta = readRecordingMeta(recordingID); meta && meta->recoveryState == "recovered") {
    transcript.partial = true;
  }
  const bool partial = transcript.partial;
  if (auto written = writeTranscriptFile(transcript, recordingID); !written) {
    log_.error("transcript.json could not be written (id=" + recordingID + "): " + written.error().description());
    store_.setTranscriptionOutcome(recordingID, "failed");
    return false;
  }
  store_.markTranscribed(recordingID, partial);
  steps.regenerateWaveformPeaks(recordingID);
  return true;
}

QCoro::Task<void> FinishingPipeline::finishAfterSpeakerLabels(std::string recordingID) {
  if (continuation_.continuationPlans().count(recordingID) == 0) release(recordingID);
  steps.autoSummarizeIfEnabled(recordingID);
  auto merging = publishing.enqueueContinuationMerge(recordingID);
  co_await merging;
}

void FinishingPipeline::closeRunOnEarlyExit(const std::string& recordingID, dot::Reason reason) {
  // Takes the run out and clears pendingDocumentOutcome; a meta.json that does not read is left.
  const std::optional<DocumentRun> run = documentRuns_.closeDocumentRun(recordingID, std::nullopt);
  if (!run) return;
  DocumentOutcomeRecord record;
  record.recordingID = recordingID;
  record.trigger = run->trigger;
  record.outcome = dot::Outcome::none;
  record.reason = reason;
  record.elapsedSeconds = clock_.date().secondsSince(run->openedAt);
  steps.recordDocumentOutcome(record);
}

void FinishingPipeline::release(const std::string& recordingID) {
  if (busy_.transcribingIDs().count(recordingID) == 0) return;
  busy_.editTranscribingIDs([&](std::set<std::string>& ids) { ids.erase(recordingID); });
}

}  // namespace ostrel
