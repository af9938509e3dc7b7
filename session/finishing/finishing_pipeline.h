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
#include "session/recorder_view_model.h"

namespace ostrel {

class FinishingSteps;
class RecorderPublishing;
class TranscriptionService;

// What becomes of a recording once its stop has handed it over: both live transcription
// services are finished (microphone first), their segments merged onto the microphone's
// timeline and written as transcript.json, the recording marked transcribed, the speakers
// labelled, the automatic summary started and the recording put through the serial
// continuation-merge chain. One unstructured main-thread task per recording; the recorder
// is free for the next recording meanwhile.
//
// Attaches itself as the recorder's finalize handler while it lives; the recorder, the
// publishing chain and the steps outlive it.
class FinishingPipeline : public QObject {
  Q_OBJECT

 public:
  // The speaker-labelling step; it ends once its outcome is in meta.json.
  using LabelStep = std::function<QCoro::Task<void>(std::string recordingID, double speakerOffsetSeconds)>;

  FinishingPipeline(RecorderViewModel& recorder, RecorderPublishing& publishing, FinishingSteps& steps,
                    QObject* parent = nullptr);
  ~FinishingPipeline() override;

  // None labels nothing.
  LabelStep runSpeakerLabels;

  // The stop's hand-over: runs finalizeRecording in a task of its own and returns at once.
  void startFinalizing(RecorderViewModel::FinalizeHandOff handOff);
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

  RecorderViewModel& recorder;
  RecorderPublishing& publishing;
  FinishingSteps& steps;

 private:
  void release(const std::string& recordingID);

  platform::log::Logger log_{"RecordingStop"};
};

}  // namespace ostrel
