#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "library/model/json_value.h"
#include "library/model/speaker_artifacts.h"
#include "platform/log/logger.h"
#include "transcription/speaker_edit.h"
#include "transcription/speaker_label_application.h"

namespace platform {
class Clock;
class ThreadPool;
}

namespace ostrel {

class DiarizerBackend;
class RecordEdits;
class RecordingHolds;
class RecordingIndex;
class SummaryTexts;

// The speaker labels of a stored recording: the automatic step after its transcript is
// saved, the redo from the detail screen and the user's edits. The Meet captions are tried
// first, the offline diarizer of one track after them. Each step writes its outcome to
// meta.json; a step that had a Meet code reports a "label-outcome" event.
//
// Main thread; the caption route and the event's payload run on the pool, the diarizer on the
// heavy jobs' pool.
class RecorderSpeakerLabels : public QObject {
  Q_OBJECT

 public:
  // Cancels the recording's running summary before its labels change.
  using SummaryCanceller = std::function<void(const std::string& recordingID)>;

  using TelemetrySpooler = std::function<void(const std::string& type, const std::optional<std::string>& recordingID,
                                               const std::optional<std::string>& meetingCode,
                                               JSONValue::Object payload)>;

  struct Dependencies {
    // The rows a step checks its recording against, and where its outcome goes.
    RecordingIndex& index;
    RecordEdits& edits;
    // The diarizing set holds a recording while its labels change; every set refuses a redo.
    RecordingHolds& busy;
    // New labels drop the summary's texts with the summary.
    SummaryTexts& summaryTexts;
    platform::Clock& clock;
    // Whether the offline diarizer can run, and a new one; none labels without it.
    std::function<bool()> diarizationReady;
    std::function<std::shared_ptr<DiarizerBackend>()> diarizationBackend;
    // The caption lines the caption server refused for a Meet code; none counts none.
    std::function<std::int64_t(const std::string& meetCode)> rejectedCaptionLines;
    // Spools one telemetry event and returns at once; none sends none.
    TelemetrySpooler spoolTelemetryEvent;
    SummaryCanceller cancelSummary;
    // The caption route and the event's payload; none uses the shared pool. The diarizer
    // runs on the heavy jobs' pool.
    platform::ThreadPool* pool = nullptr;
  };

  explicit RecorderSpeakerLabels(Dependencies dependencies, QObject* parent = nullptr);

  // The step after a saved transcript; `speakerOffset` is the one the stop handed over.
  QCoro::Task<void> runSpeakerLabels(std::string recordingID, double speakerOffset);
  // Diarizes one track and labels the transcript from it; "failed" when the diarizer threw.
  QCoro::Task<SpeakerLabelApplyResult> runDiarization(std::string recordingID, DiarizationAudioSource source,
                                                      double speakerOffset);
  // Blocking body of runDiarization.
  static SpeakerLabelApplyResult diarize(const std::string& recordingID, DiarizationAudioSource source,
                                         double speakerOffset, DiarizerBackend* diarizer);

  // User actions; each refuses silently while other work holds the recording.
  void redoSpeakerLabels(const std::string& recordingID);
  void applySpeakerEdit(const std::string& recordingID, SpeakerEdit edit);

  // Reports how the recording's labels came out ("label-outcome"); returns at once.
  void sendSpeakerLabelTelemetry(const std::string& recordingID, const std::optional<std::string>& meetCode,
                                 bool redo);
  // The event's payload from the recording's files; blocking.
  static JSONValue::Object labelOutcomePayload(const std::string& recordingID,
                                               const std::optional<std::string>& meetCode, std::int64_t rejectedLines,
                                               bool redo);

 private:
  QCoro::Task<SpeakerLabelApplyResult> labelFromCaptions(std::string recordingID);
  QCoro::Task<void> runRedo(std::string recordingID, bool hasCaptionRoute, std::optional<std::string> meetCode,
                            std::optional<DiarizationAudioSource> track, double speakerOffset);
  QCoro::Task<void> runEdit(std::string recordingID, SpeakerEdit edit);
  // Refused by the busy sets, a transcode or a recording that needs repair.
  bool isBusy(const std::string& recordingID) const;
  // The stored summary no longer matches new labels.
  void dropSummary(const std::string& recordingID);
  void setOutcome(const std::string& recordingID, const std::optional<std::string>& outcome);

  Dependencies with_;
  platform::ThreadPool& pool_;
  platform::log::Logger log_{"SpeakerLabeling"};
};

}  // namespace ostrel
