#include "session/finishing/finishing_pipeline.h"

#include <QPointer>

#include <algorithm>
#include <iterator>

#include "library/model/sidecar_writers.h"
#include "library/record_edits.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "platform/clock/clock.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "session/publishing/finishing_steps.h"
#include "session/publishing/recorder_publishing.h"
#include "session/shared/continuation_handling.h"
#include "session/shared/continuation_state.h"
#include "session/shared/document_run.h"
#include "transcription/echo_duplicate_removal.h"
#include "transcription/live/transcription_service.h"

namespace ostrel {
namespace {

namespace dot = DocumentOutcomeTelemetry;

bool startsEarlier(const TranscriptSegment& a, const TranscriptSegment& b) { return a.startSeconds < b.startSeconds; }

// A live row that begins this soon after the end of a stretch its live path never decoded
// began in that stretch's speech: the endpointer opens an utterance at the first audio it gets.
constexpr double kCutOffRowSeconds = 0.5;

bool hasSegments(const std::optional<Transcript>& transcript) {
  return transcript && !transcript->segments.empty();
}

// The segments without those of `filled` that echo the system audio's, in order.
std::vector<TranscriptSegment> withoutEchoesOf(std::vector<TranscriptSegment> segments,
                                               const std::set<std::string>& filled) {
  if (filled.empty()) return segments;
  std::vector<TranscriptSegment> speakers;
  for (const auto& segment : segments) {
    if (segment.channel == TranscriptChannel::speaker) speakers.push_back(segment);
  }
  std::erase_if(segments, [&](const TranscriptSegment& segment) {
    return segment.channel == TranscriptChannel::mic && segment.id && filled.count(*segment.id) &&
           isEchoOfSpeakerSegments(segment, speakers);
  });
  return segments;
}

}  // namespace

// Counts a run among those a quit waits for, until it ends or its transcript is settled.
class FinishingPipeline::BeforeSave {
 public:
  explicit BeforeSave(FinishingPipeline* pipeline) : pipeline_(pipeline) { ++pipeline->runsBeforeSave_; }
  ~BeforeSave() { end(); }
  BeforeSave(const BeforeSave&) = delete;
  BeforeSave& operator=(const BeforeSave&) = delete;
  void end() {
    if (pipeline_) --pipeline_->runsBeforeSave_;
    pipeline_.clear();
  }

 private:
  QPointer<FinishingPipeline> pipeline_;
};

FinishingPipeline::FinishingPipeline(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      publishing(dependencies.publishing),
      steps(dependencies.steps),
      index_(dependencies.index),
      edits_(dependencies.edits),
      busy_(dependencies.busy),
      continuation_(dependencies.continuation),
      continuationHandling_(dependencies.continuationHandling),
      documentRuns_(dependencies.documentRuns),
      clock_(dependencies.clock),
      runSpeakerLabels_(std::move(dependencies.runSpeakerLabels)),
      transcribeTrackRange_(std::move(dependencies.transcribeTrackRange)),
      storedSetDiffers_(std::move(dependencies.storedSetDiffers)),
      transcribeStoredRecording_(std::move(dependencies.transcribeStoredRecording)) {}

void FinishingPipeline::startFinalizing(FinalizeHandOff handOff) {
  QPointer<FinishingPipeline> self(this);
  platform::spawn(this, [self, handOff = std::move(handOff)](platform::CancellationToken) -> QCoro::Task<void> {
    if (!self) co_return;
    auto finishing = self->finalizeRecording(handOff.recordingID, handOff.micTranscription,
                                             handOff.speakerTranscription, handOff.speakerOffsetSeconds,
                                             handOff.recovered);
    co_await finishing;
  });
}

QCoro::Task<void> FinishingPipeline::finalizeRecording(std::string recordingID, std::shared_ptr<TranscriptionService> mic,
                                                       std::shared_ptr<TranscriptionService> speaker,
                                                       double speakerOffsetSeconds, bool recovered) {
  QPointer<FinishingPipeline> self(this);
  busy_.edit(HoldKind::transcribing, [&](std::set<std::string>& ids) { ids.insert(recordingID); });
  // Until the transcript is saved or given up on, a quit waits for this run.
  BeforeSave beforeSave(this);
  const platform::CancellationToken cut = cutShort_.token();
  const platform::CancellationToken quit = quitting_.token();
  // Should the process end before the transcript is settled, the record tells the next launch.
  edits_.setTranscriptionOutcome(recordingID, kTranscriptPending);

  std::optional<LiveTrackTranscript> micLive;
  bool micFailed = false;
  if (mic) {
    auto finishing = mic->finish(cut);
    auto finished = co_await finishing;
    if (!self) co_return;
    if (finished) micLive = std::move(*finished);
    else micFailed = true;
  }
  std::optional<LiveTrackTranscript> speakerLive;
  if (speaker) {
    auto finishing = speaker->finish(cut);
    auto finished = co_await finishing;
    if (!self) co_return;
    if (finished) speakerLive = std::move(*finished);
  }

  if (!index_.recording(recordingID)) {
    log_.notice("finalize stopped: recording deleted before finalize (id=" + recordingID + ")");
    beforeSave.end();
    closeRunOnEarlyExit(recordingID, dot::Reason::recordingDeleted);
    auto abandoning = continuationHandling_.abandonContinuation(recordingID, "recording deleted before finalize");
    co_await abandoning;
    if (self) release(recordingID);
    co_return;
  }
  // A pass with the stored set reads both tracks whole again: the stretches the live paths never
  // decoded are read only should that pass not replace the live text.
  const std::string liveLocale = micLive       ? micLive->transcript.locale
                                 : speakerLive ? speakerLive->transcript.locale
                                               : std::string("ja-JP");
  const bool liveSpoke = (micLive && !micLive->transcript.segments.empty()) ||
                         (speakerLive && !speakerLive->transcript.segments.empty());
  std::optional<bool> setsDiffer;
  const auto storedSetDiffers = [&] {
    if (!setsDiffer) setsDiffer = storedSetDiffers_ && storedSetDiffers_(liveLocale);
    return *setsDiffer;
  };
  const bool undecodedLater = liveSpoke && !quit.isCancelled() && storedSetDiffers();
  std::set<std::string> filled;
  if (!undecodedLater) {
    auto transcribing = transcribeUndecodedOfBoth(recordingID, micLive, speakerLive, filled);
    co_await transcribing;
    if (!self) co_return;
  }
  std::optional<Transcript> micTranscript;
  if (micLive) micTranscript = undecodedLater ? micLive->transcript : std::move(micLive->transcript);
  std::optional<Transcript> speakerTranscript;
  if (speakerLive) speakerTranscript = undecodedLater ? speakerLive->transcript : std::move(speakerLive->transcript);

  if (!hasSegments(micTranscript) && !hasSegments(speakerTranscript)) {
    beforeSave.end();
    // A quit may have cut off what was still to come: the outcome stays pending.
    if (!quit.isCancelled()) edits_.setTranscriptionOutcome(recordingID, micFailed ? "failed" : "skipped");
    closeRunOnEarlyExit(recordingID, dot::Reason::transcriptEmpty);
    auto abandoning = continuationHandling_.abandonContinuation(recordingID, "empty transcript");
    co_await abandoning;
    if (self) release(recordingID);
    co_return;
  }

  Transcript merged = mergeChannelSegments(micTranscript, speakerTranscript, speakerOffsetSeconds);
  // The stored microphone track holds the far end's echo, which the live path cancelled.
  merged.segments = withoutEchoesOf(std::move(merged.segments), filled);
  const std::string locale = merged.locale;
  const bool storedPassWanted = storedSetDiffers();
  // Whether the transcript on disk is the one this run means to keep.
  bool settled = !merged.partial && !storedPassWanted;
  bool livePartial = merged.partial || recovered;
  bool saved = saveFinalTranscript(std::move(merged), recordingID, recovered);
  if (saved && storedPassWanted && !quit.isCancelled()) {
    // The live text is on disk first: a stored pass that fails or is cut short loses nothing.
    // Until the stored set's transcript replaces it, the record stays pending, so that a kill or
    // a crash meanwhile leaves the pass to the next launch.
    edits_.setTranscriptionOutcome(recordingID, kTranscriptPending);
    auto transcribing = transcribeStoredTracks(recordingID, speaker != nullptr, speakerOffsetSeconds, locale);
    auto stored = co_await transcribing;
    if (!self) co_return;
    if (stored && index_.recording(recordingID)) {
      log_.info("the stored set's transcript replaces the live one (id=" + recordingID + ")");
      saved = saveFinalTranscript(std::move(*stored), recordingID, recovered);
      settled = true;
    } else if (!quit.isCancelled()) {
      // A pass that failed: the live text stands, with what its live paths never decoded.
      if (undecodedLater && index_.recording(recordingID)) {
        auto transcribing = transcribeUndecodedOfBoth(recordingID, micLive, speakerLive, filled);
        co_await transcribing;
        if (!self) co_return;
        std::optional<Transcript> mic;
        if (micLive) mic = std::move(micLive->transcript);
        std::optional<Transcript> speaker;
        if (speakerLive) speaker = std::move(speakerLive->transcript);
        Transcript whole = mergeChannelSegments(mic, speaker, speakerOffsetSeconds);
        whole.segments = withoutEchoesOf(std::move(whole.segments), filled);
        // Should it not be written, the live text saved first stays as it was.
        const bool wholePartial = whole.partial || recovered;
        if (saveFinalTranscript(std::move(whole), recordingID, recovered)) livePartial = wholePartial;
      }
      edits_.setTranscriptionOutcome(recordingID, livePartial ? std::optional<std::string>("partial") : std::nullopt);
    }
  }
  beforeSave.end();
  if (saved && !settled && quit.isCancelled()) {
    // What the quit cut off is still on the stored tracks. The next launch transcribes them and
    // goes on from there with the speakers, the summary and the merge, which would otherwise
    // take the cores the quit's live finals need now.
    edits_.setTranscriptionOutcome(recordingID, kTranscriptPending);
    log_.notice("transcript left to the next launch (id=" + recordingID + ")");
    release(recordingID);
    co_return;
  }
  if (!saved) {
    // No transcript on disk: nothing to label or summarize, and no transcript to merge.
    closeRunOnEarlyExit(recordingID, dot::Reason::transcriptUnreadable);
    auto abandoning = continuationHandling_.abandonContinuation(recordingID, "transcript write failed");
    co_await abandoning;
    if (self) release(recordingID);
    co_return;
  }

  auto labelling = labelSpeakers(recordingID, speakerOffsetSeconds);
  co_await labelling;
  if (!self) co_return;
  auto finishing = finishAfterSpeakerLabels(recordingID);
  co_await finishing;
  if (self) release(recordingID);
}

void FinishingPipeline::leaveStoredPassesToNextLaunch() {
  if (quitting_.isCancelled()) return;
  log_.notice("quitting: passes over stored tracks are left to the next launch");
  quitting_.cancel();
  Q_EMIT storedPassesLeft();
}

void FinishingPipeline::cutShort() {
  leaveStoredPassesToNextLaunch();
  if (runsBeforeSave_ > 0) log_.notice("finishing cut short: saving what has been decoded");
  cutShort_.cancel();
}

QCoro::Task<void> FinishingPipeline::transcribeUndecoded(std::string recordingID, TranscriptChannel channel,
                                                         LiveTrackTranscript& live, std::set<std::string>& filled) {
  if (live.undecoded.empty() || !transcribeTrackRange_) co_return;
  QPointer<FinishingPipeline> self(this);
  Transcript& transcript = live.transcript;
  bool whole = !live.droppedInput;
  for (const FileRange& range : live.undecoded) {
    if (quitting_.isCancelled()) {
      whole = false;
      break;
    }
    std::vector<TranscriptSegment>& segments = transcript.segments;
    // The stretch runs on through the live rows its speech runs into.
    FileRange asked = range;
    if (asked.endSeconds) {
      const double end = *asked.endSeconds;
      for (const TranscriptSegment& segment : segments) {
        if (segment.startSeconds >= asked.startSeconds && segment.startSeconds < end + kCutOffRowSeconds) {
          asked.endSeconds = std::max(*asked.endSeconds, segment.endSeconds);
        }
      }
    }
    auto transcribing = transcribeRangeUnlessQuitting(recordingID, channel, asked, transcript.locale);
    auto transcribed = co_await transcribing;
    if (!self) co_return;
    if (!transcribed || !*transcribed) {
      log_.notice("a stretch of the " + std::string(transcriptChannelName(channel)) + " track from " +
                  std::to_string(range.startSeconds) + " s stays untranscribed (id=" + recordingID + ")");
      whole = false;
      continue;
    }
    // The live rows the stretch decoded again give way to what it gave of them.
    if (asked.endSeconds && !(*transcribed)->segments.empty()) {
      std::erase_if(segments, [&](const TranscriptSegment& segment) {
        return !(segment.id && filled.count(*segment.id)) && segment.startSeconds >= asked.startSeconds &&
               segment.startSeconds < *asked.endSeconds;
      });
    }
    // Both are in order of their start: the stretch's segments go in among the live ones, after
    // any of the same start.
    const auto decodedLive = std::ptrdiff_t(segments.size());
    for (TranscriptSegment& segment : (*transcribed)->segments) {
      if (segment.id) filled.insert(*segment.id);
      segments.push_back(std::move(segment));
    }
    std::inplace_merge(segments.begin(), segments.begin() + decodedLive, segments.end(), startsEarlier);
    if (range.startSeconds <= 0) transcript.startedAtSeconds = 0;
  }
  transcript.partial = !whole && !transcript.segments.empty();
}

QCoro::Task<void> FinishingPipeline::transcribeUndecodedOfBoth(std::string recordingID,
                                                               std::optional<LiveTrackTranscript>& mic,
                                                               std::optional<LiveTrackTranscript>& speaker,
                                                               std::set<std::string>& filled) {
  QPointer<FinishingPipeline> self(this);
  if (mic) {
    auto transcribing = transcribeUndecoded(recordingID, TranscriptChannel::mic, *mic, filled);
    co_await transcribing;
    if (!self) co_return;
  }
  if (speaker) {
    auto transcribing = transcribeUndecoded(recordingID, TranscriptChannel::speaker, *speaker, filled);
    co_await transcribing;
  }
}

QCoro::Task<std::optional<Transcript>> FinishingPipeline::transcribeStoredTracks(std::string recordingID,
                                                                                bool hasSpeaker,
                                                                                double speakerOffsetSeconds,
                                                                                std::string locale) {
  QPointer<FinishingPipeline> self(this);
  if (transcribeStoredRecording_) {
    struct Outcome {
      platform::Completion done;
      platform::CancellationSource cancel;
      std::optional<Transcript> transcript;
    };
    auto outcome = std::make_shared<Outcome>();
    // A run of its own, ended by the quit, so that a quit need not wait for it, and when the
    // pipeline goes, so that none outlives it.
    const auto quitting = quitting_.token().onCancel([outcome] {
      outcome->cancel.cancel();
      outcome->done.complete();
    });
    platform::spawn(this, [outcome, transcribe = transcribeStoredRecording_, recordingID, speakerOffsetSeconds,
                           locale](platform::CancellationToken token) -> QCoro::Task<void> {
      const auto atEnd = token.onCancel([outcome] { outcome->cancel.cancel(); });
      auto transcribing = transcribe(recordingID, speakerOffsetSeconds, locale, outcome->cancel.token());
      auto transcript = co_await transcribing;
      if (outcome->done.isComplete()) co_return;
      outcome->transcript = std::move(transcript);
      outcome->done.complete();
    });
    platform::CompletionAwaiter waiting(outcome->done);
    co_await waiting;
    if (!self) co_return std::nullopt;
    if (!outcome->transcript) {
      // A pass the quit ended has not failed: the caller leaves it to the next launch.
      if (!quitting_.isCancelled()) {
        log_.notice("the stored set could not transcribe the recording's tracks; the live text stays (id=" +
                    recordingID + ")");
      }
      co_return std::nullopt;
    }
    outcome->transcript->locale = locale;
    co_return std::move(outcome->transcript);
  }
  if (!transcribeTrackRange_) co_return std::nullopt;
  std::optional<Transcript> speakerTranscript;
  if (hasSpeaker) {
    auto transcribing = transcribeRangeUnlessQuitting(recordingID, TranscriptChannel::speaker, FileRange{}, locale);
    auto transcribed = co_await transcribing;
    if (!self) co_return std::nullopt;
    if (!transcribed || !*transcribed) {
      log_.notice("the stored set could not transcribe the system-audio track; the live text stays (id=" +
                  recordingID + ")");
      co_return std::nullopt;
    }
    speakerTranscript = std::move(**transcribed);
  }
  auto transcribing = transcribeRangeUnlessQuitting(recordingID, TranscriptChannel::mic, FileRange{}, locale);
  auto transcribed = co_await transcribing;
  if (!self) co_return std::nullopt;
  if (!transcribed || !*transcribed) {
    log_.notice("the stored set could not transcribe the microphone track; the live text stays (id=" + recordingID +
                ")");
    co_return std::nullopt;
  }
  Transcript mic = std::move(**transcribed);
  mic.locale = locale;
  // Every microphone segment comes from the stored track, which holds the far end's echo.
  std::set<std::string> fromStoredTrack;
  for (const auto& segment : mic.segments) {
    if (segment.id) fromStoredTrack.insert(*segment.id);
  }
  Transcript merged = mergeChannelSegments(mic, speakerTranscript, speakerOffsetSeconds);
  merged.segments = withoutEchoesOf(std::move(merged.segments), fromStoredTrack);
  co_return merged;
}

QCoro::Task<std::optional<FinishingPipeline::RangeResult>> FinishingPipeline::transcribeRangeUnlessQuitting(
    std::string recordingID, TranscriptChannel channel, FileRange range, std::string locale) {
  struct Outcome {
    platform::Completion done;
    std::optional<RangeResult> result;
  };
  auto outcome = std::make_shared<Outcome>();
  const platform::CancellationToken quit = quitting_.token();
  const auto quitting = quit.onCancel([outcome] { outcome->done.complete(); });
  // A run of its own, so that a quit need not wait for it to end. Its decodes end at the quit,
  // leaving the cores to the live finals, and when the pipeline goes, so that none outlives it.
  platform::spawn(this, [outcome, transcribe = transcribeTrackRange_, recordingID, channel, range, locale,
                         quit](platform::CancellationToken token) -> QCoro::Task<void> {
    platform::CancellationSource ended;
    const auto atQuit = quit.onCancel([&ended] { ended.cancel(); });
    const auto atEnd = token.onCancel([&ended] { ended.cancel(); });
    auto transcribing = transcribe(recordingID, channel, range, locale, ended.token());
    auto result = co_await transcribing;
    if (outcome->done.isComplete()) co_return;
    outcome->result = std::move(result);
    outcome->done.complete();
  });
  platform::CompletionAwaiter waiting(outcome->done);
  co_await waiting;
  co_return std::move(outcome->result);
}

Transcript FinishingPipeline::mergeChannelSegments(const std::optional<Transcript>& mic,
                                                   const std::optional<Transcript>& speaker,
                                                   double speakerOffsetSeconds) {
  Transcript merged;
  const std::vector<TranscriptSegment> none;
  const std::vector<TranscriptSegment>& micSegments = mic ? mic->segments : none;
  std::vector<TranscriptSegment> shifted;
  if (speaker) {
    shifted.reserve(speaker->segments.size());
    for (const TranscriptSegment& segment : speaker->segments) shifted.push_back(segment.shifted(speakerOffsetSeconds));
  }
  // A merge keeps the microphone's segment first of two with the same start.
  merged.segments.reserve(micSegments.size() + shifted.size());
  std::merge(micSegments.begin(), micSegments.end(), std::make_move_iterator(shifted.begin()),
             std::make_move_iterator(shifted.end()), std::back_inserter(merged.segments), startsEarlier);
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

bool FinishingPipeline::saveFinalTranscript(Transcript transcript, const std::string& recordingID, bool recovered,
                                            std::optional<double> foundSpeakerOffsetSeconds) {
  if (recovered) transcript.partial = true;
  const bool partial = transcript.partial;
  if (auto written = writeTranscriptFile(transcript, recordingID); !written) {
    log_.error("transcript.json could not be written (id=" + recordingID + "): " + written.error().description());
    edits_.setTranscriptionOutcome(recordingID, "failed");
    return false;
  }
  edits_.markTranscribed(recordingID, partial, foundSpeakerOffsetSeconds);
  steps.regenerateWaveformPeaks(recordingID);
  return true;
}

QCoro::Task<void> FinishingPipeline::labelSpeakers(std::string recordingID, double speakerOffsetSeconds) {
  if (!runSpeakerLabels_) co_return;
  auto labelling = runSpeakerLabels_(std::move(recordingID), speakerOffsetSeconds);
  co_await labelling;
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
  if (!busy_.holds(recordingID, {HoldKind::transcribing})) return;
  busy_.edit(HoldKind::transcribing, [&](std::set<std::string>& ids) { ids.erase(recordingID); });
}

}  // namespace ostrel
