/*
 * Drives the recorder's periodic work: startTimerTask spawns tickLoop, which awaits one tickPass,
 * pauses and repeats until its token is cancelled or the owner is gone. A pass first does the
 * duties of the recording phase, then sets the meters, asks the transcription services for their
 * state and hands the run one combined reading. The meters must be set before that reading is
 * built, because it takes its levels back from them.
 */
#include "session/recorder/recording_road.h"

#include <QPointer>

#include <cmath>

#include "backend/live_recording_report.h"
#include "backend/live_recording_reporter.h"
#include "capture/audio_pipeline.h"
#include "capture/disk_space_policy.h"
#include "capture/mic_capture_session.h"
#include "capture/reference_aec.h"
#include "capture/session/system_audio_capture_session.h"
#include "capture/waveform_consumer.h"
#include "library/model/recording_meta.h"
#include "platform/log/logger.h"
#include "platform/qt/task_handle.h"
#include "session/recorder/mic_supervision.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_meters.h"
#include "session/recorder/recorder_hooks.h"
#include "session/recorder/recorder_observed_state.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_run.h"
#include "session/recorder/speaker_channel.h"
#include "transcription/live/transcription_service.h"

namespace ostrel {
namespace {

// The pause between two passes, not their period: 75 pauses make 4.95 s, and the time the passes
// take comes on top.
constexpr double kTickIntervalSeconds = 0.066;
// About every 5 s at the tick's pace: the scan of microphone users is not free.
constexpr std::int64_t kBrowserProbeEveryPasses = 75;

const platform::log::Logger& recorderTickLog() {
  static const platform::log::Logger log("Recorder");
  return log;
}

}  // namespace

// The system-audio writer is asked only when the microphone's session reports no error, so two
// failed tracks still give one stop with one reason.
void RecordingRoad::stopAtTrackWriteError() {
  std::optional<WriterError> error = run_.session() ? run_.session()->writerError() : std::nullopt;
  const auto& speaker = speaker_.session();
  if (!error && speaker && speaker->writer()) error = speaker->writer()->firstError();
  if (!error) return;
  // A full disk is the disk guard's stop; any other failure a capture failure.
  const StopReason reason = DiskSpacePolicy::isDiskFull(*error) ? StopReason::diskLow : StopReason::captureFailure;
  recorderTickLog().error("a track could not be written while recording, stopping (reason=" +
                          std::string(ostrel::rawValue(reason)) + "): " + error->description());
  // The stop cancels this tick's loop: it runs as a task of its own, and takes the phase
  // from `recording` before it first waits.
  platform::spawn(&owner_, [this, reason](platform::CancellationToken) -> QCoro::Task<void> {
    auto stopping = stop(reason, std::nullopt);
    co_await stopping;
  });
}

QCoro::Task<void> RecordingRoad::tickLoop(platform::CancellationToken token) {
  // The recorder is held weakly: the loop ends by itself once the recorder is gone.
  QPointer<QObject> self(&owner_);
  platform::Clock& clock = clock_;
  std::int64_t tick = 0;
  while (!token.isCancelled() && self) {
    auto pass = tickPass(tick);
    co_await pass;
    // A pass also returns normally when it was cut short, so the loop looks again before it
    // sleeps.
    if (token.isCancelled() || !self) co_return;
    // Counted from the end of the pass; a cancelled sleep ends the loop at the next check.
    auto pause = platform::sleep(clock, platform::ClockKind::continuous, platform::seconds(kTickIntervalSeconds),
                                 token);
    co_await pause;
  }
}

QCoro::Task<void> RecordingRoad::tickPass(std::int64_t& tick) {
  QPointer<QObject> self(&owner_);

  // Computed from the start date rather than summed over ticks, so slow passes add no drift; 12.97
  // s shows as 12.
  if (run_.startDate()) state_.setElapsed(std::floor(clock_.date().secondsSince(*run_.startDate())));

  if (state_.phase() == RecorderPhase::recording) {
    stopAtTrackWriteError();
    // The phase is the only sign that a stop has begun; this pass then writes no breadcrumb and
    // observes no activity.
    if (state_.phase() != RecorderPhase::recording) co_return;
    run_.refreshBreadcrumbIfDue(clock_.date());
    // The date moves on without a reporter too, so a late reporter does not send a burst.
    if (state_.currentID() && run_.takeHeartbeatDue(clock_.date())) {
      if (hooks_.liveRecordingReporter != nullptr) {
        QPointer<LiveRecordingReporter> reporter(hooks_.liveRecordingReporter);
        auto report = LiveRecordingReport::heartbeat(*state_.currentID(), linkage_.activeLinkedEvent());
        // The report is built beforehand and captured by value, so the pass does not wait for the
        // sending.
        platform::spawn(reporter, [reporter, report](platform::CancellationToken) -> QCoro::Task<void> {
          if (!reporter) co_return;
          auto sending = reporter->sendHeartbeat(report);
          co_await sending;
        });
      }
    }
  }

  mute_.syncMicMuteWithMeet(clock_.date());

  // One waveform feeds both the overall and the microphone level. Without a session these meters
  // keep their last values, while the speaker's level below falls to 0.
  if (run_.session()) {
    const auto& waveform = run_.session()->waveform();
    meters_.setLevel(waveform ? waveform->level() : 0.0f);
    meters_.setMicLevel(waveform ? waveform->level() : 0.0f);
    meters_.setWaveformBins(waveform ? waveform->orderedBins() : std::vector<float>{});
  }
  const auto speakerWaveform = speaker_.session() ? speaker_.session()->waveform() : nullptr;
  meters_.setSpeakerLevel(speakerWaveform ? speakerWaveform->level() : 0.0f);

  const double micSeconds = run_.session() ? run_.session()->currentAudioSeconds() : 0.0;

  std::optional<TranscriptionService::ActivityState> micActivity;
  std::optional<TranscriptionService::ActivityState> speakerActivity;
  // The local copy keeps the service alive during the wait, even if the run hands its own pointer
  // over meanwhile.
  if (auto service = run_.transcription()) {
    auto reading = service->activityState();
    micActivity = co_await reading;
    // The owner may be destroyed during the wait, so this check comes before any member is used
    // again.
    if (!self) co_return;
  }
  if (auto service = speaker_.transcription()) {
    auto reading = service->activityState();
    speakerActivity = co_await reading;
    if (!self) co_return;
  }

  // Passes 0, 75 and 150 probe. The count moves only after the waits, so a pass that ended early
  // does not lose its turn.
  if (tick % kBrowserProbeEveryPasses == 0) micSupervision_.probeBrowserMic(micSeconds);
  tick += 1;

  const auto& speaker = speaker_.session();
  // Stays 0 without a pipeline or a positive sample rate, which also guards the division. 96,000
  // frames at 48,000 Hz give 2.0 s.
  double speakerFrameSeconds = 0;
  if (speaker && speaker->pipeline() && speaker->lockedFormat() && speaker->lockedFormat()->sampleRate > 0) {
    speakerFrameSeconds =
        static_cast<double>(speaker->pipeline()->publishedFramePosition()) / speaker->lockedFormat()->sampleRate;
  }
  RecordingRun::ActivityReading reading;
  reading.now = clock_.date();
  reading.hasSpeaker = speaker_.hasSpeaker();
  reading.speakerFrameSeconds = speakerFrameSeconds;
  reading.micMuted = mute_.micMute().isEffectivelyMuted();
  reading.speakerMuted = mute_.speakerMute().isEffectivelyMuted();
  reading.micLevel = meters_.micLevel();
  reading.speakerLevel = meters_.speakerLevel();
  reading.micSeconds = micSeconds;
  const double speakerOffset = speaker ? speaker->offsetFromMicSeconds() : speaker_.degradedOffset().value_or(0.0);
  if (micActivity) reading.micSpeechEndSeconds = micActivity->lastSpeechEndSeconds;
  if (speakerActivity && speakerActivity->lastSpeechEndSeconds) {
    // Moves the speaker's time onto the microphone's axis: a speech end at 10.0 s with an offset
    // of 0.4 s becomes 10.4 s.
    reading.speakerSpeechEndSeconds = *speakerActivity->lastSpeechEndSeconds + speakerOffset;
  }
  // Keeps the later of the two input times; a service that gave none is skipped.
  for (const auto* activity : {&micActivity, &speakerActivity}) {
    if (!*activity || !(*activity)->lastInputAcceptedAt) continue;
    const platform::Date at = *(*activity)->lastInputAcceptedAt;
    if (!reading.inputAcceptedAt || at.secondsSince(*reading.inputAcceptedAt) > 0) reading.inputAcceptedAt = at;
  }
  // A running microphone service is enough; otherwise the speaker's state decides, and with
  // neither the flag stays false.
  if (micActivity && micActivity->running) reading.asrRunning = true;
  else if (speakerActivity) reading.asrRunning = speakerActivity->running;
  run_.observeActivity(reading);

  if (run_.referenceAEC()) run_.aecOffsetHint().setValue(speaker ? speaker->offsetFromMicSeconds() : 0.0);

  if (state_.currentID()) {
    if (const auto offset = speaker_.takeEarlyOffset()) {
      run_.setStoredEchoOffset(*offset);
      run_.editRecord(*state_.currentID(), [offset = *offset](RecordingMeta& meta) { meta.speakerOffsetSeconds = offset; });
    }
  }
}

void RecordingRoad::startTimerTask() {
  // The old loop is cancelled first: in the call below the new task is spawned before replaceTimer
  // gets to cancel anything.
  run_.replaceTimer(std::nullopt);
  // The loop holds the recorder weakly and ends with its task's token.
  run_.replaceTimer(platform::spawn(&owner_, [this](platform::CancellationToken token) { return tickLoop(token); }));
}

}  // namespace ostrel
