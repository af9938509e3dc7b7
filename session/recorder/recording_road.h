#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/model/calendar_event.h"
#include "library/model/linked_event_snapshot.h"
#include "library/model/stop_reason.h"
#include "library/model/system_audio_start_mode.h"
#include "library/stop_notification.h"
#include "meetings/meet_codes.h"
#include "platform/core/date.h"
#include "platform/qt/task_handle.h"
#include "session/recorder/start_origin.h"
#include "session/shared/finalize_hand_off.h"

class QObject;

namespace platform {
class Clock;
}

namespace ostrel {

class LaunchRepair;
class LiveTranscript;
class MicCaptureSession;
class MicSupervision;
class MuteControl;
class RecordEdits;
class RecorderContinuation;
class RecorderDocumentRuns;
class RecorderMeters;
class RecorderNotices;
class RecorderObservedState;
class RecorderTelemetry;
class RecordingEdits;
class RecordingIndex;
class RecordingLinkage;
class RecordingRun;
class SpeakerChannel;
struct MicCaptureFailureContext;
struct RecorderHooks;

// The road of one recording: its start, the tick loop while it runs, the reports of its
// capture session and its stop, driven over the recorder's parts through their verbs. The
// recorder owns it for its whole life and forwards its start and stop here; the road sets
// the recorder's observed phase and current recording. Main thread.
class RecordingRoad {
 public:
  // The recorder's parts and collaborators the road drives and reads; all outlive it.
  struct Dependencies {
    // The recorder as a QObject: the context of the road's tasks; once it has gone, no late
    // report of a capture session reaches the road.
    QObject& owner;
    RecorderObservedState& state;
    RecordingRun& run;
    SpeakerChannel& speaker;
    MicSupervision& micSupervision;
    RecordingLinkage& linkage;
    RecordingEdits& edits;
    MuteControl& mute;
    RecorderContinuation& continuation;
    RecorderNotices& notices;
    RecorderDocumentRuns& documentRuns;
    RecorderTelemetry& telemetry;
    RecorderMeters& meters;
    LiveTranscript& live;
    // The library's rows a start offers a continuation from, where a stop writes its final
    // record, and the launch repair a start waits for.
    const RecordingIndex& index;
    RecordEdits& records;
    const LaunchRepair& repair;
    platform::Clock& clock;
    // Read when used: a test may set them after the recorder is made.
    const RecorderHooks& hooks;
    const FinalizeHandler& finalizeHandler;
    const std::function<bool()>& screenRecordingGranted;
    // The Meet events of the calendar now.
    std::function<std::vector<CalendarEvent>()> meetEvents;
  };

  explicit RecordingRoad(Dependencies dependencies);
  ~RecordingRoad();
  RecordingRoad(const RecordingRoad&) = delete;
  RecordingRoad& operator=(const RecordingRoad&) = delete;

  // ---- Start and stop (recording_road_start.cpp, recording_road_stop.cpp).
  QCoro::Task<void> start(std::optional<CalendarEvent> event, SystemAudioStartMode systemAudioStart,
                          StartOrigin origin, bool resumingPendingRequest, bool linkCurrentEvent);
  // Snapshot, take capture down, decide the outcome, build and write the final record, hand
  // the recording over to the finishing; nothing unless a recording runs.
  QCoro::Task<void> stop(StopReason reason, std::optional<MeetLeaveSource> leaveSource);

  // ---- Hand-overs at the end of a recording (recording_road_handover.cpp).
  // The stop notification's decision: its panel text becomes the stop notice; the recorder's
  // onStopReported hears it.
  void reportStop(const std::string& recordingID, const std::string& title, StopReason reason,
                  StopSaveOutcome outcome, const std::optional<std::string>& openRecordingID,
                  const std::optional<std::string>& mergeTargetID);
  // How the last stop of the recording ended; nothing for one that was not the last stopped.
  std::optional<StopSaveOutcome> stopOutcome(const std::string& recordingID) const;
  // Cancels both prepare tasks and hands both transcription services to the finishing task;
  // `recovered`: the audio was kept up to a write error.
  void startFinalizeTask(const std::string& recordingID, const std::string& title, double speakerOffsetSeconds,
                         bool recovered);
  // Clears the state of the recording that ended; the notices and the stop facts survive.
  void resetSessionState();

  // ---- Tick loop (recording_road_tick.cpp).
  // (Re)starts the tick loop task.
  void startTimerTask();
  // The live-state loop of a recording: a pass, then 66 ms on the continuous clock, until the
  // token is cancelled or the recorder is gone.
  QCoro::Task<void> tickLoop(platform::CancellationToken token);
  // One pass of the loop; `tick` counts passes from 0 and is advanced by the pass.
  QCoro::Task<void> tickPass(std::int64_t& tick);
  // A track whose writer failed keeps none of what follows: the recording stops, and the
  // stop keeps what is on disk and tells so, instead of recording on in silence.
  void stopAtTrackWriteError();

  // ---- The capture session's reports (recording_road_capture.cpp).
  // The capture session's four reports, bound to the recording they were installed for.
  void installMicSessionCallbacks(MicCaptureSession& session, const std::string& recordingID);
  void handleCaptureUnavailable(const std::string& recordingID, const MicCaptureFailureContext& context);
  void handleMicDegraded(const std::string& recordingID);
  // Records the failure for the stop's telemetry and stops with "captureFailure" in a task of its own.
  void stopForCaptureFailure(const MicCaptureFailureContext& context, const std::string& recordingID);

 private:
  struct MicTranscriptionSlots;
  struct Start;
  struct Stop;

  // The steps of the start, in their order.
  // A user start without the screen-recording permission is parked for it; true when parked.
  bool parkForScreenRecording(const std::optional<CalendarEvent>& event, SystemAudioStartMode systemAudioStart,
                              StartOrigin origin, bool resumingPendingRequest, bool screenGranted);
  QCoro::Task<void> waitForLaunchRepair();
  // What the previous recording left behind goes.
  void clearPreviousRecording();
  // The microphone may be recorded and no earlier engine is being torn down; false says why.
  QCoro::Task<bool> admitMicrophone();
  // The recording's folder and first record; none, with the error shown, when refused.
  std::optional<Start> makeRecording(const std::optional<CalendarEvent>& event, bool linkCurrentEvent);
  bool startCapture(Start& made);
  void commitStart(const Start& made, StartOrigin origin);
  // The continuation of a recent recording of the same meeting: offered, and joined with evidence.
  void offerContinuation(const std::string& id, platform::Date startedAt, const std::optional<std::string>& meetCode);
  QCoro::Task<void> startSpeakerChannel(std::string id, bool screenGranted, SystemAudioStartMode systemAudioStart,
                                        StartOrigin origin);

  // The steps of the stop, in their order.
  bool isRunning(StopReason reason) const;
  Stop takeSnapshot(StopReason reason, std::optional<MeetLeaveSource> leaveSource);
  void leaveRecordingPhase(Stop& stop);
  QCoro::Task<void> readCommitLatency(Stop& stop);
  QCoro::Task<void> takeCaptureDown(Stop& stop);
  void decideOutcome(Stop& stop);
  QCoro::Task<void> endUnsaved(Stop& stop);
  void buildFinalRecord(Stop& stop);
  bool writeFinalRecord(Stop& stop);
  QCoro::Task<void> endUnrecorded(Stop& stop);
  QCoro::Task<void> judgeContinuation(Stop& stop);
  void reportSaved(Stop& stop);
  void handOver(Stop& stop);
  // The stop's telemetry and its report to the live recording's listeners.
  void sendStopReports(const Stop& stop, const std::string& outcome, bool failed,
                       const std::optional<LinkedEventSnapshot>& linkedEvent, double seconds);

  bool hasLeftMeet(const std::string& code) const;

  QObject& owner_;
  RecorderObservedState& state_;
  RecordingRun& run_;
  SpeakerChannel& speaker_;
  MicSupervision& micSupervision_;
  RecordingLinkage& linkage_;
  RecordingEdits& edits_;
  MuteControl& mute_;
  RecorderContinuation& continuation_;
  RecorderNotices& notices_;
  RecorderDocumentRuns& documentRuns_;
  RecorderTelemetry& telemetry_;
  RecorderMeters& meters_;
  LiveTranscript& live_;
  const RecordingIndex& index_;
  RecordEdits& records_;
  const LaunchRepair& repair_;
  platform::Clock& clock_;
  const RecorderHooks& hooks_;
  const FinalizeHandler& finalizeHandler_;
  const std::function<bool()>& screenRecordingGranted_;
  std::function<std::vector<CalendarEvent>()> meetEvents_;
  std::optional<std::pair<std::string, StopSaveOutcome>> lastStopOutcome_;
};

}  // namespace ostrel
