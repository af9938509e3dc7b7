#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "diagnostics/core/document_outcome_telemetry.h"
#include "library/model/transcript.h"
#include "platform/log/logger.h"
#include "session/finalize_hand_off.h"

namespace platform {
class Clock;
}

namespace ostrel {

class ContinuationHandling;
class ContinuationState;
class DocumentRuns;
class FinishingSteps;
class LibraryStore;
class RecorderPublishing;
class RecordingBusySets;
class TranscriptionService;

// What becomes of a recording once its stop has handed it over: both live transcription
// services are finished (microphone first), their segments merged onto the microphone's
// timeline and written as transcript.json, the recording marked transcribed, the speakers
// labelled, the automatic summary started and the recording put through the serial
// continuation-merge chain. One unstructured main-thread task per recording; the recorder
// is free for the next recording meanwhile.
//
// Attaches itself as the stop's finalize handler while it lives; that handler and everything
// it is built over outlive it.
class FinishingPipeline : public QObject {
  Q_OBJECT

 public:
  // The speaker-labelling step; it ends once its outcome is in meta.json.
  using LabelStep = std::function<QCoro::Task<void>(std::string recordingID, double speakerOffsetSeconds)>;

  struct Dependencies {
    // Where the stop hands its recordings over.
    FinalizeHandler& attachment;
    LibraryStore& store;
    // The transcribing set holds a recording from the hand-over to its merge step.
    RecordingBusySets& busy;
    ContinuationState& continuation;
    // Gives a plan up when its recording ends early.
    ContinuationHandling& continuationHandling;
    DocumentRuns& documentRuns;
    platform::Clock& clock;
    RecorderPublishing& publishing;
    FinishingSteps& steps;
  };

  explicit FinishingPipeline(Dependencies dependencies, QObject* parent = nullptr);
  ~FinishingPipeline() override;

  // None labels nothing.
  LabelStep runSpeakerLabels;

  // The stop's hand-over: runs finalizeRecording in a task of its own and returns at once.
  void startFinalizing(FinalizeHandOff handOff);
  QCoro::Task<void> finalizeRecording(std::string recordingID, std::shared_ptr<TranscriptionService> mic,
                                      std::shared_ptr<TranscriptionService> speaker, double speakerOffsetSeconds);

  // The microphone segments, then the system-audio segments moved by the offset, sorted by
  // start with equal starts in that order.
  static Transcript mergeChannelSegments(const std::optional<Transcript>& mic, const std::optional<Transcript>& speaker,
                                         double speakerOffsetSeconds);
  // Writes transcript.json (partial as well when meta.json says the recording was
  // recovered), marks the recording transcribed and rebuilds its peaks. A write that fails
  // marks nothing: the outcome becomes "failed" and false is returned.
  bool saveFinalTranscript(Transcript transcript, const std::string& recordingID);
  // Releases a recording without a continuation plan, starts its automatic summary and
  // awaits its merge step.
  QCoro::Task<void> finishAfterSpeakerLabels(std::string recordingID);

  // Closes the recording's open document run, if any, with outcome none and the reason.
  void closeRunOnEarlyExit(const std::string& recordingID, DocumentOutcomeTelemetry::Reason reason);

  RecorderPublishing& publishing;
  FinishingSteps& steps;

 private:
  void release(const std::string& recordingID);

  FinalizeHandler& attachment_;
  LibraryStore& store_;
  RecordingBusySets& busy_;
  ContinuationState& continuation_;
  ContinuationHandling& continuationHandling_;
  DocumentRuns& documentRuns_;
  platform::Clock& clock_;

  platform::log::Logger log_{"RecordingStop"};
};

}  // namespace ostrel
