#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "diagnostics/core/document_outcome_telemetry.h"
#include "library/model/recording_meta.h"
#include "library/model/transcript.h"
#include "platform/concurrency/cancellation.h"
#include "platform/core/result.h"
#include "platform/log/logger.h"
#include "session/shared/finalize_hand_off.h"
#include "transcription/live/file_transcriber.h"

namespace platform {
class Clock;
}

namespace ostrel {

class ContinuationHandling;
class ContinuationState;
class DocumentRuns;
class FinishingSteps;
class RecordEdits;
class RecorderPublishing;
class RecordingHolds;
class RecordingIndex;
class TranscriptionService;
struct LiveTrackTranscript;

// What becomes of a recording once its stop has handed it over: both live transcription
// services are finished (microphone first), what either never decoded is transcribed from its
// stored track, their segments merged onto the microphone's timeline and written as
// transcript.json, the recording marked transcribed, the speakers
// labelled, the automatic summary started and the recording put through the serial
// continuation-merge chain. One unstructured main-thread task per recording; the recorder
// is free for the next recording meanwhile. The stop hands its recordings to startFinalizing;
// everything the pipeline is built over outlives it.
class FinishingPipeline : public QObject {
  Q_OBJECT

 public:
  // The speaker-labelling step; it ends once its outcome is in meta.json.
  using LabelStep = std::function<QCoro::Task<void>(std::string recordingID, double speakerOffsetSeconds)>;
  using RangeResult = platform::Result<Transcript, FileTranscriber::FileTranscriptionError>;
  // Transcribes a stretch of one of a recording's stored tracks, `mic` or `speaker`, in the
  // track's language (`locale`), with the track's own times, until `token` ends it: its segments
  // carry the channel and come in order of their start.
  using TrackRangeStep = std::function<QCoro::Task<RangeResult>(std::string recordingID, TranscriptChannel channel,
                                                                FileRange range, std::string locale,
                                                                platform::CancellationToken token)>;

  struct Dependencies {
    // The rows a run checks its recording against, and where the transcript's outcome goes.
    RecordingIndex& index;
    RecordEdits& edits;
    // The transcribing set holds a recording from the hand-over to its merge step.
    RecordingHolds& busy;
    ContinuationState& continuation;
    // Gives a plan up when its recording ends early.
    ContinuationHandling& continuationHandling;
    DocumentRuns& documentRuns;
    platform::Clock& clock;
    RecorderPublishing& publishing;
    FinishingSteps& steps;
    // None labels nothing.
    LabelStep runSpeakerLabels;
    // None leaves what the live paths never decoded missing.
    TrackRangeStep transcribeTrackRange;
    // Whether stored recordings of the locale are transcribed with another model set than the
    // live path used: then, once the live text is saved, both tracks are transcribed again with
    // it and the result replaces the live text, whole or not at all. None keeps the live text.
    std::function<bool(const std::string& locale)> storedSetDiffers;
    // That pass: the recording's tracks transcribed in their language (`locale`) as a retranscription
    // transcribes them, so that both give the same rows on the same audio; none when a pass fails
    // or `token` is cancelled.
    // None: each track through transcribeTrackRange, merged as the live tracks are.
    std::function<QCoro::Task<std::optional<Transcript>>(std::string recordingID, double speakerOffsetSeconds,
                                                         std::string locale, platform::CancellationToken token)>
        transcribeStoredRecording;
  };

  // The transcription outcome from the hand-over until the transcript is settled, and after a
  // quit that cut the run short: the next launch makes the transcript again from the stored
  // tracks.
  static constexpr const char* kTranscriptPending = RecordingMeta::kFinishingPending;

  explicit FinishingPipeline(Dependencies dependencies, QObject* parent = nullptr);

  // The quit, as it begins: no pass over a stored track begins, those under way end, and a run
  // that so misses its transcript keeps its live text and leaves the rest, pending, to the next
  // launch. The live paths still finish their finals.
  void leaveStoredPassesToNextLaunch();
  bool leavesStoredPasses() const { return quitting_.isCancelled(); }
  // The quit's ceiling: every run that has not yet saved its transcript stops waiting for the
  // live paths and saves what has been decoded, partial where some is missing.
  void cutShort();
  // Whether a run has yet to save (or give up on) its transcript.
  bool savingTranscripts() const { return runsBeforeSave_ > 0; }

  // The stop's hand-over: runs finalizeRecording in a task of its own and returns at once.
  void startFinalizing(FinalizeHandOff handOff);
  // `recovered`: the audio was kept up to a write error, so the transcript is partial.
  QCoro::Task<void> finalizeRecording(std::string recordingID, std::shared_ptr<TranscriptionService> mic,
                                      std::shared_ptr<TranscriptionService> speaker, double speakerOffsetSeconds,
                                      bool recovered);

  // The microphone segments and the system-audio segments moved by the offset, each track's in
  // order of their start, merged by start with equal starts in that order.
  static Transcript mergeChannelSegments(const std::optional<Transcript>& mic, const std::optional<Transcript>& speaker,
                                         double speakerOffsetSeconds);
  // Writes transcript.json (partial as well for a recording that was recovered), marks the
  // recording transcribed, with the system audio's offset when the run found one, and rebuilds
  // its peaks. A write that fails marks nothing: the outcome becomes "failed" and false is
  // returned.
  bool saveFinalTranscript(Transcript transcript, const std::string& recordingID, bool recovered,
                           std::optional<double> foundSpeakerOffsetSeconds = std::nullopt);
  // The speaker-labelling step, when there is one.
  QCoro::Task<void> labelSpeakers(std::string recordingID, double speakerOffsetSeconds);
  // Releases a recording without a continuation plan, starts its automatic summary and
  // awaits its merge step.
  QCoro::Task<void> finishAfterSpeakerLabels(std::string recordingID);

  // Closes the recording's open document run, if any, with outcome none and the reason.
  void closeRunOnEarlyExit(const std::string& recordingID, DocumentOutcomeTelemetry::Reason reason);

  RecorderPublishing& publishing;
  FinishingSteps& steps;

 Q_SIGNALS:
  // The quit has begun: other passes over stored recordings end too.
  void storedPassesLeft();

 private:
  class BeforeSave;
  void release(const std::string& recordingID);
  // Transcribes from the stored track what a track's live path never decoded into its
  // transcript, unless the quit cuts the finishing short; what stays missing keeps it partial.
  // The segments it adds have their ids put in `filled`. A live row that begins where its live
  // path began is the rest of an utterance the late start cut off: the stored stretch runs on to
  // its end, and what the stored set decodes of it takes its place.
  QCoro::Task<void> transcribeUndecoded(std::string recordingID, TranscriptChannel channel, LiveTrackTranscript& live,
                                        std::set<std::string>& filled);
  // Both tracks' stretches, the microphone's first; a track that is none is skipped.
  QCoro::Task<void> transcribeUndecodedOfBoth(std::string recordingID, std::optional<LiveTrackTranscript>& mic,
                                              std::optional<LiveTrackTranscript>& speaker,
                                              std::set<std::string>& filled);
  // Both tracks transcribed from their stored files with the stored set, merged as the live
  // tracks are; none when a pass fails or the quit cuts the finishing short.
  QCoro::Task<std::optional<Transcript>> transcribeStoredTracks(std::string recordingID, bool hasSpeaker,
                                                                double speakerOffsetSeconds, std::string locale);
  // The range's transcript, or none when the quit came first.
  QCoro::Task<std::optional<RangeResult>> transcribeRangeUnlessQuitting(std::string recordingID,
                                                                         TranscriptChannel channel, FileRange range,
                                                                         std::string locale);

  RecordingIndex& index_;
  RecordEdits& edits_;
  RecordingHolds& busy_;
  ContinuationState& continuation_;
  ContinuationHandling& continuationHandling_;
  DocumentRuns& documentRuns_;
  platform::Clock& clock_;
  const LabelStep runSpeakerLabels_;
  const TrackRangeStep transcribeTrackRange_;
  const std::function<bool(const std::string& locale)> storedSetDiffers_;
  const std::function<QCoro::Task<std::optional<Transcript>>(std::string, double, std::string,
                                                               platform::CancellationToken)>
      transcribeStoredRecording_;
  platform::CancellationSource cutShort_;
  // Cancelled when the quit begins, and by its ceiling.
  platform::CancellationSource quitting_;
  int runsBeforeSave_ = 0;

  platform::log::Logger log_{"RecordingStop"};
};

}  // namespace ostrel
