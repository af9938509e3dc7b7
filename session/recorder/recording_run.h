#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/summary_model.h"
#include "capture/mic_capture_failure_context.h"
#include "diagnostics/core/capture_failure_meeting_signals.h"
#include "library/model/audio_activity_snapshot.h"
#include "library/model/json_value.h"
#include "library/model/library_file_error.h"
#include "library/model/linked_event_snapshot.h"
#include "library/model/recorder_phase.h"
#include "library/model/recording_breadcrumb.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/recording_title_source.h"
#include "library/model/stop_reason.h"
#include "library/model/transcript_segment.h"
#include "platform/clock/clock.h"
#include "platform/core/date.h"
#include "platform/qt/task_handle.h"
#include "session/activity/audio_activity_tracker.h"
#include "session/recorder/recording_run_facilities.h"

namespace platform {
class DefaultsStore;
}

namespace platform::media {
struct AudioFormat;
}

namespace platform::permissions {
class CaptureAuthorization;
}

namespace ostrel {

class AudioObserver;
class HostTimeOffsetHint;
class LiveTranscript;
class MicCaptureSession;
class MicSleepWakeSource;
class ModelProvisioner;
class ReferenceAEC;
class SpeakerSignalObserver;
class StreamingEchoCanceller;
class SystemAudioCaptureSession;
class TranscribingSession;
class TranscriptionService;
struct TranscribingUpdate;

// Far off in the past: "never" for the tick loop's last breadcrumb and heartbeat.
inline constexpr platform::Date kDistantPast = platform::Date::fromReferenceSeconds(-63114076800.0);

// The run of one recording at a time: its start, title source and record, the microphone
// capture session and its live transcription with the echo canceller, the prepare and tick tasks,
// the crash breadcrumb and heartbeat dates, the facts of the last stop, and the waits and
// builders of the start. Main thread. The recorder keeps the observed phase and current
// recording; the road drives the start and stop over this run and the other parts.
class RecordingRun : public QObject {
  Q_OBJECT

 public:
  // What the run reads of the recorder.
  struct Recording {
    std::function<RecorderPhase()> phase;
    std::function<const std::optional<std::string>&()> currentID;
  };

  RecordingRun(platform::Clock& clock, platform::DefaultsStore* defaults, LiveTranscript& live,
               RecordingRunFacilities facilities, Recording recording, QObject* parent = nullptr);
  ~RecordingRun() override;

  // ---- The start's waits and settings (recording_run.cpp).
  // Whether the microphone may be recorded; asks the user when undecided.
  QCoro::Task<bool> ensureMicrophoneAccess();
  // True once no earlier microphone engine is being torn down, checking every 0.25 s for at
  // most 3 s of uptime; false after that.
  QCoro::Task<bool> waitForMicTeardown();
  // "com.ostrel.summaryStyle", general when unset or unknown.
  SummaryStyle defaultSummaryStyle() const;
  // From "com.ostrel.echoCancellationMode": "on", "off", else whether the output has an echo path.
  bool echoCancellationApplies() const;
  // Writes recording-breadcrumb.json for the current state; nothing without a store.
  void writeBreadcrumb();
  // The stop of `recordingID` ended without its record on disk: until the next start, idle
  // breadcrumbs name it with the stop's reason, for the next launch's repair should the
  // process end before the record is written.
  void noteRecordNotWritten(const std::string& recordingID);

  // ---- The record of the running recording. It is held here from the start's first write of
  // meta.json until the stop takes it to write the final one: the parts edit it here, and none
  // reads the running recording's meta.json. Each change is also written to meta.json at once,
  // as the copy the next launch recovers when the process ends before the stop.
  // Writes `record` as the new recording's meta.json and holds it; nothing is held when the
  // write failed.
  platform::Result<void, LibraryFileError> beginRecord(RecordingMeta record);
  // The held record; none before the start's write and after the stop took it.
  const RecordingMeta* record() const { return record_.get(); }
  // Edits the record of `recordingID`: the held one here and its copy on disk, any other in its
  // meta.json. False when that record could not be read or written.
  bool editRecord(const std::string& recordingID, const RecordingMetaTransform& edit);
  // Hands the held record to the stop, which writes it as the final one.
  std::optional<RecordingMeta> takeRecord();
  // Lets the held record go; what is on disk stays for the next launch.
  void dropRecord();

  // ---- Live transcription (recording_run_transcription.cpp; the capture sessions call the
  // builders with their format).
  // The microphone pipeline's observers; hands out the echo canceller and the service.
  std::vector<std::shared_ptr<AudioObserver>> makeMicTranscriptionService(
      const platform::media::AudioFormat& format, bool useEchoCancellation, std::shared_ptr<ReferenceAEC>& aecOut,
      std::shared_ptr<TranscriptionService>& serviceOut);
  // The system-audio pipeline's observers; hands out the service and the signal observer.
  std::vector<std::shared_ptr<AudioObserver>> makeSpeakerTranscriptionService(
      const platform::media::AudioFormat& format, std::weak_ptr<SystemAudioCaptureSession> speakerSession,
      std::shared_ptr<ReferenceAEC> referenceAEC, std::shared_ptr<TranscriptionService>& serviceOut,
      std::shared_ptr<SpeakerSignalObserver>& signalObserverOut);
  // The stored pass's echo-cancelled copy of the new microphone track of `format`, made while
  // recording: the microphone pipeline's observer for it, none when no copy is made. The
  // system-audio pipeline's observer comes with its transcription service.
  std::shared_ptr<AudioObserver> startStoredEchoCopy(const platform::media::AudioFormat& format);
  // The tracks' offset, once known.
  void setStoredEchoOffset(double seconds);
  // The stop of `recordingID` hands the copy on with the frames each writer wrote (none for a
  // track not written whole).
  void finishStoredEchoCopy(const std::string& recordingID, std::optional<std::int64_t> micFrames,
                            std::optional<std::int64_t> speakerFrames, double speakerOffset);
  // Starts the microphone's transcription service in the prepare task.
  void startMicTranscription();
  // Cancels the prepare task and aborts the microphone's transcription service.
  void releaseMicTranscription();
  // The commit latency of the microphone's service and of `speaker`, for the stop's report.
  QCoro::Task<std::optional<JSONValue>> asrCommitLatencySummary(std::shared_ptr<TranscriptionService> speaker);

  // ---- What the run reads of the system (replaceable in tests).
  std::shared_ptr<platform::permissions::CaptureAuthorization> captureAuthorization;
  std::function<bool()> micEngineTeardownPending;
  std::function<std::optional<std::int64_t>()> recordingsAvailableBytes;
  std::function<std::shared_ptr<MicCaptureSession>()> makeMicCaptureSession;
  decltype(RecordingRunFacilities::makeTranscribingSession) makeTranscribingSession;
  std::function<bool()> hasEchoPath;
  std::optional<RecordingBreadcrumbStore> breadcrumbStore;
  // Observers the microphone pipeline gets after the transcription feed (diagnostics).
  std::function<std::vector<std::shared_ptr<AudioObserver>>(const platform::media::AudioFormat&)> extraMicObservers;

  // ---- The running recording.
  // A recording began at `startedAt` with the title source its start chose: no stop reason
  // yet, the breadcrumb due at the first pass, the heartbeat counted from the start.
  void begin(platform::Date startedAt, RecordingTitleSource titleSource);
  // The capture session of the recording and what its pipeline built once the format was known.
  void adoptCapture(std::shared_ptr<MicCaptureSession> session, std::shared_ptr<TranscriptionService> transcription,
                    std::shared_ptr<ReferenceAEC> referenceAEC);
  const std::optional<platform::Date>& startDate() const { return startDate_; }
  RecordingTitleSource titleSource() const { return titleSource_; }
  // The title was chosen anew (by the user, a live code, a relink).
  void retitle(RecordingTitleSource source) { titleSource_ = source; }
  const std::shared_ptr<MicCaptureSession>& session() const { return session_; }
  const std::shared_ptr<TranscriptionService>& transcription() const { return transcription_; }
  const std::shared_ptr<ReferenceAEC>& referenceAEC() const { return referenceAEC_; }
  // The echo canceller's reading of the system-audio track's offset from the microphone.
  HostTimeOffsetHint& aecOffsetHint() const { return *aecOffsetHint_; }
  // Sessions whose drain did not end: they may still be touched, so they are kept.
  const std::vector<std::shared_ptr<MicCaptureSession>>& leakedSessions() const { return leakedSessions_; }
  // The stop began at `at` for `reason`: the breadcrumb tells the reason, the suggestions the
  // time and the event the recording was linked to.
  void noteStop(StopReason reason, platform::Date at, std::optional<LinkedEventSnapshot> linkedEvent);
  // The capture session is done; one whose drain did not end is kept for good.
  void endCapture(bool drained);
  // Cancels the prepare task and hands the microphone's transcription service over.
  std::shared_ptr<TranscriptionService> handOverTranscription();
  // Back to rest after a recording: no record, start, title source, echo canceller or capture
  // failure waiting for the stop.
  void reset();

  // ---- A capture failure waiting to be reported with the stop.
  struct PendingCaptureFailure {
    MicCaptureFailureContext context;
    CaptureFailureMeetingSignals signals;
    bool operator==(const PendingCaptureFailure&) const = default;
  };
  void noteCaptureFailure(MicCaptureFailureContext context, CaptureFailureMeetingSignals signals);
  const std::optional<PendingCaptureFailure>& pendingCaptureFailure() const { return pendingCaptureFailure_; }
  // Hands the failure to the stop's report; none is left waiting.
  std::optional<PendingCaptureFailure> takeCaptureFailure();

  // ---- The audio activity of both tracks, observed at each pass of the tick loop.
  // What one pass read: the levels and positions of the tracks, and of their transcription
  // where its speech last ended (on the recording's axis), when it last took input and
  // whether it runs.
  struct ActivityReading {
    platform::Date now;
    bool hasSpeaker = false;
    double speakerFrameSeconds = 0;
    bool micMuted = false;
    bool speakerMuted = false;
    float micLevel = 0;
    float speakerLevel = 0;
    double micSeconds = 0;
    std::optional<double> micSpeechEndSeconds;
    std::optional<double> speakerSpeechEndSeconds;
    std::optional<platform::Date> inputAcceptedAt;
    bool asrRunning = false;
  };
  // Feeds the tracker with `reading` and takes the snapshot the screens and the stop read.
  void observeActivity(const ActivityReading& reading);
  const AudioActivitySnapshot& audioActivity() const { return audioActivity_; }
  const AudioActivityTracker& activityTracker() const { return activityTracker_; }
  // What the last recording left for the start to clear: its activity and a failure not reported.
  void clearForStart();

  // ---- The tick loop's task and its periodic duties.
  // Replaces the tick loop's task; none ends it.
  void replaceTimer(std::optional<platform::TaskHandle> task);
  // Writes the breadcrumb when the last refresh is 30 s old.
  void refreshBreadcrumbIfDue(platform::Date now);
  // True, and counted from now, when the last heartbeat is 60 s old.
  bool takeHeartbeatDue(platform::Date now);
  // The next pass sends a heartbeat: the recording's link changed.
  void heartbeatSoon() { lastLiveHeartbeatAt_ = kDistantPast; }
  platform::Date lastBreadcrumbRefresh() const { return lastBreadcrumbRefresh_; }
  platform::Date lastLiveHeartbeatAt() const { return lastLiveHeartbeatAt_; }
  // When the last recording stopped, and with which event.
  const std::optional<platform::Date>& lastStopAt() const { return lastStopAt_; }
  const std::optional<LinkedEventSnapshot>& lastStopLinkedEvent() const { return lastStopLinkedEvent_; }

 private:
  platform::Clock& clock_;
  platform::DefaultsStore* defaults_;
  LiveTranscript& live_;
  Recording recording_;
  std::function<std::int32_t()> processID_;
  std::function<std::optional<std::string>()> appVersion_;
  std::unique_ptr<RecordingMeta> record_;
  // The bytes of the held record's last write of meta.json.
  std::string recordBytes_;
  std::optional<platform::Date> startDate_;
  RecordingTitleSource titleSource_ = RecordingTitleSource::default_;
  std::shared_ptr<MicCaptureSession> session_;
  std::shared_ptr<TranscriptionService> transcription_;
  std::shared_ptr<ReferenceAEC> referenceAEC_;
  const std::shared_ptr<HostTimeOffsetHint> aecOffsetHint_;
  std::shared_ptr<EchoCancelledCopies> echoCancelledCopies_;
  std::shared_ptr<StreamingEchoCanceller> storedEcho_;
  std::vector<std::shared_ptr<MicCaptureSession>> leakedSessions_;
  std::optional<platform::TaskHandle> prepareTask_;
  std::optional<platform::TaskHandle> timerTask_;
  platform::Date lastBreadcrumbRefresh_ = kDistantPast;
  platform::Date lastLiveHeartbeatAt_ = kDistantPast;
  std::optional<std::string> breadcrumbStopReason_;
  std::optional<std::string> unrecordedID_;
  std::optional<platform::Date> lastStopAt_;
  std::optional<LinkedEventSnapshot> lastStopLinkedEvent_;
  std::optional<PendingCaptureFailure> pendingCaptureFailure_;
  AudioActivityTracker activityTracker_;
  AudioActivitySnapshot audioActivity_;
};

}  // namespace ostrel
