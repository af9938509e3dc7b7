/*
 * Puts speaker names on a stored transcript, either from the meeting's caption lines or by
 * diarizing one audio track, and keeps the stored outcome, the summary and the busy marks in step
 * with the result. The automatic step and the redo both try captions first where the recording has
 * a Meet code and fall back to the diarizer when these apply nothing. The slow label work runs on
 * pool threads with copied arguments, and each coroutine checks after such a wait that its object
 * still exists before it touches a member. Redo and edit put the recording into the diarizing set
 * before they spawn and take it out as their last step, so they cannot overlap on one recording.
 */
#include "session/finishing/recorder_speaker_labels.h"

#include <QPointer>

#include <filesystem>
#include <set>
#include <system_error>

#include "diagnostics/core/caption_labeling_payload.h"
#include "library/model/recording_meta.h"
#include "library/model/telemetry_event.h"
#include "library/record_edits.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "meetings/meet_caption_speaker_labels.h"
#include "platform/clock/clock.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/core/memory.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "session/shared/summary_texts.h"
#include "transcription/offline_vantrel_diarizer.h"
#include "transcription/speaker_identity_matcher.h"
#include "transcription/speaker_spans.h"
#include "transcription/transcript_file.h"

namespace ostrel {
namespace {

std::string sourceName(const std::optional<DiarizationAudioSource>& source) {
  return source ? std::string(diarizationAudioSourceName(*source)) : std::string("none");
}

std::string boolText(bool value) { return value ? "true" : "false"; }

// The static diarize has no log_ to use and runs on a pool thread. A function-local static is
// built once, even when two threads get here together.
const platform::log::Logger& logger() {
  static const platform::log::Logger instance("SpeakerLabeling");
  return instance;
}

// The mic track's spans may label mixed segments as well as mic ones; the speaker track's spans
// label speaker segments alone.
TranscriptChannelSet channelsOf(DiarizationAudioSource source) {
  if (source == DiarizationAudioSource::mic) return {TranscriptChannel::mic, TranscriptChannel::mixed};
  return {TranscriptChannel::speaker};
}

}  // namespace

// pool_ is bound through with_, not through the parameter that has been moved from, so with_ has
// to stay declared before pool_.
RecorderSpeakerLabels::RecorderSpeakerLabels(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      with_(std::move(dependencies)),
      pool_(with_.pool != nullptr ? *with_.pool : platform::ThreadPool::shared()) {}

// An empty result means there was nothing to label; "failed" means the diarizer was missing or
// gave an error. Callers tell the two apart, because an empty result lets the caption route's
// reason stand.
SpeakerLabelApplyResult RecorderSpeakerLabels::diarize(const std::string& recordingID, DiarizationAudioSource source,
                                                       double speakerOffset, DiarizerBackend* diarizer) {
  const std::string ids = "(id=" + recordingID + " source=" + sourceName(source) + ")";
  const std::filesystem::path audio = diarizationAudioFileURL(source, recordingID);
  std::error_code error;
  // The error_code overload reports a missing file without throwing, so missing and zero-length
  // audio leave by the same quiet exit.
  const auto size = std::filesystem::file_size(audio, error);
  if (error || size == 0) {
    logger().info("diarization noop: input audio missing or empty " + ids);
    return {};
  }
  // Checked before the diarizer starts, since minutes of work would otherwise have no transcript
  // to land on.
  if (!readTranscriptFile(recordingID)) {
    logger().info("diarization noop: transcript missing " + ids);
    return {};
  }
  if (diarizer == nullptr) {
    logger().error("diarization failed: no diarizer " + ids);
    return {"failed", false};
  }
  auto segments = diarizer->diarize(audio);
  // The models and their predictions' buffers, kept by the allocator for the next prediction
  // while the run lasted (several hundred megabytes), go back to the system now that it is over.
  platform::releaseFreeMemory();
  if (!segments) {
    logger().error("diarization failed: " + segments.error().localizedDescription() + " " + ids);
    return {"failed", false};
  }
  if (segments->empty()) {
    logger().info("diarization noop: diarizer output empty " + ids);
    return {};
  }
  const SpeakersArtifact artifact = OfflineVantrelDiarizer::makeSpeakersArtifact(*segments, source, audio);
  // The user's stored edits are matched against the new artifact before the spans are resolved
  // from both. The matched edits, not the loaded ones, are what gets saved at the end.
  std::optional<SpeakerEditsArtifact> edits = SpeakerEditsArtifact::load(recordingID);
  if (edits) edits = SpeakerIdentityMatcher::match(*edits, artifact);
  std::vector<LabelledSpan> spans = SpeakerSpans::resolvedSpans(artifact, edits);
  // Brings the speaker track's times onto the transcript's time line: with an offset of 1.5, a
  // span from 2.0 to 4.0 becomes 3.5 to 5.5. Only the spans move; the artifact was made before
  // this and keeps the times of its audio file.
  if (source == DiarizationAudioSource::speaker) {
    for (LabelledSpan& span : spans) {
      span.start += speakerOffset;
      span.end += speakerOffset;
    }
  }
  logger().info("diarization raw result: id=" + recordingID + " source=" + sourceName(source) +
                " rawSegments=" + std::to_string(segments->size()) +
                " clusters=" + std::to_string(artifact.clusters.size()));
  SpeakerLabelApplyResult result =
      applySpeakerLabelsToTranscript(recordingID, spans, "diarization", channelsOf(source), false);
  // When no labels were applied, the artifacts on disk stay as they were and are not replaced by
  // ones the transcript does not reflect.
  if (!result.applied) return result;
  // The transcript already carries the new labels; the artifacts are only what they came from.
  (void)artifact.write(recordingID);
  if (edits) (void)edits->write(recordingID);
  return result;
}

QCoro::Task<SpeakerLabelApplyResult> RecorderSpeakerLabels::runDiarization(std::string recordingID,
                                                                           DiarizationAudioSource source,
                                                                           double speakerOffset) {
  // The job shares ownership of the backend and captures no this, so it can finish even if this
  // object is destroyed meanwhile. Without a factory the null pointer is passed on, and diarize
  // answers "failed" once it has found audio and transcript.
  std::shared_ptr<DiarizerBackend> diarizer = with_.diarizationBackend ? with_.diarizationBackend() : nullptr;
  // A diarization runs for minutes: beside the other long jobs, never before ordinary work.
  auto running = platform::runOn(platform::ThreadPool::heavy(), [recordingID, source, speakerOffset, diarizer] {
    return diarize(recordingID, source, speakerOffset, diarizer.get());
  });
  SpeakerLabelApplyResult result = co_await running;
  co_return result;
}

QCoro::Task<SpeakerLabelApplyResult> RecorderSpeakerLabels::labelFromCaptions(std::string recordingID) {
  // Read here and passed by value, so the pool job does not reach into with_.
  const platform::Date now = with_.clock.date();
  auto labelling = platform::runOn(pool_, [recordingID, now] { return labelSpeakersFromMeetCaptions(recordingID, now); });
  SpeakerLabelApplyResult result = co_await labelling;
  co_return result;
}

// Callers pass a result's failure reason as the outcome, so labels applied without a complaint
// arrive here as no value.
void RecorderSpeakerLabels::setOutcome(const std::string& recordingID, const std::optional<std::string>& outcome) {
  with_.edits.setDiarizationOutcome(recordingID, outcome);
}

// Without a Meet code only the diarizer is tried, and no event is sent. With one, each path that
// reaches its end sends the event; the paths that stop because the object or the row has gone do
// not. Unlike the redo, this step takes no diarizing hold and leaves the summary alone.
QCoro::Task<void> RecorderSpeakerLabels::runSpeakerLabels(std::string recordingID, double speakerOffset) {
  if (!with_.index.recording(recordingID)) co_return;
  // Turns null when the object is destroyed during a wait. After a co_await it has to be tested
  // before any member is used.
  QPointer<RecorderSpeakerLabels> self(this);
  const auto meta = readRecordingMeta(recordingID);
  // A lambda, so that readiness is asked when the diarizer is about to run, which may be long
  // after the caption route was started.
  auto ready = [this] { return with_.diarizationReady && with_.diarizationReady(); };

  if (!meta || !meta->meetMeetingCode) {
    const auto transcript = readTranscriptFile(recordingID);
    if (!transcript) co_return;
    const auto track = chooseDiarizationAudioSource(recordingID, *transcript);
    // No usable track and a diarizer that is not ready both count as "skipped"; an unreadable
    // transcript above leaves the stored outcome untouched.
    if (!track || !ready()) {
      setOutcome(recordingID, std::string("skipped"));
      co_return;
    }
    log_.info("runSpeakerLabels: A-route source=" + sourceName(track) + " id=" + recordingID);
    auto diarizing = runDiarization(recordingID, *track, speakerOffset);
    SpeakerLabelApplyResult result = co_await diarizing;
    // The recording may have been deleted while the diarizer ran, and then there is no row left to
    // take an outcome.
    if (!self || !with_.index.recording(recordingID)) co_return;
    setOutcome(recordingID, result.failureReason);
    co_return;
  }

  const std::string code = *meta->meetMeetingCode;
  auto captions = labelFromCaptions(recordingID);
  SpeakerLabelApplyResult caption = co_await captions;
  if (!self || !with_.index.recording(recordingID)) co_return;
  if (caption.applied) {
    setOutcome(recordingID, caption.failureReason);
    sendSpeakerLabelTelemetry(recordingID, code, false);
    co_return;
  }
  // Read only after the caption route is over, so that the track is chosen from the transcript as
  // it stands now.
  const auto transcript = readTranscriptFile(recordingID);
  if (!transcript) {
    // With no transcript, only a reason given by the captions is stored; without one the earlier
    // outcome stays and is not overwritten by "skipped".
    if (caption.failureReason) setOutcome(recordingID, caption.failureReason);
    sendSpeakerLabelTelemetry(recordingID, code, false);
    co_return;
  }
  const auto track = chooseDiarizationAudioSource(recordingID, *transcript);
  if (track && ready()) {
    log_.info("runSpeakerLabels: A-route source=" + sourceName(track) + " id=" + recordingID);
    auto diarizing = runDiarization(recordingID, *track, speakerOffset);
    SpeakerLabelApplyResult result = co_await diarizing;
    if (!self || !with_.index.recording(recordingID)) co_return;
    // The diarizer has the last word if it applied labels or named a failure: "failed" replaces
    // the captions' reason, and applied labels without a reason clear it. If it found nothing to
    // do, the captions' reason is kept.
    const bool diarizerSpoke = result.applied || result.failureReason.has_value();
    setOutcome(recordingID, diarizerSpoke ? result.failureReason : caption.failureReason);
    sendSpeakerLabelTelemetry(recordingID, code, false);
    co_return;
  }
  // The diarizer could not be tried here, so the captions' reason goes first and "skipped" is
  // stored only when they gave none.
  setOutcome(recordingID, caption.failureReason ? caption.failureReason : std::optional<std::string>("skipped"));
  sendSpeakerLabelTelemetry(recordingID, code, false);
}

// Transcoding is not among these holds: the redo asks for it separately, while an edit goes ahead
// during one.
bool RecorderSpeakerLabels::isBusy(const std::string& recordingID) const {
  return with_.index.statusOfRecording(recordingID) == RecordingStatus::needsRepair ||
         with_.busy.holds(recordingID, {HoldKind::transcribing, HoldKind::trimming, HoldKind::diarizing});
}

// The error and the live text are kept apart from the stored summary under the same ID, so they
// have to be erased here too or they would outlast it.
void RecorderSpeakerLabels::dropSummary(const std::string& recordingID) {
  with_.edits.removeSummary(recordingID);
  with_.summaryTexts.editSummaryError([&](auto& errors) { errors.erase(recordingID); });
  with_.summaryTexts.editLiveSummaryText([&](auto& texts) { texts.erase(recordingID); });
}

// Every check that can refuse comes before the summary is cancelled and the hold is taken, so a
// refused redo changes nothing. Once the ID is in the diarizing set, it is up to runRedo to take
// it out again.
void RecorderSpeakerLabels::redoSpeakerLabels(const std::string& recordingID) {
  if (auto meta = readRecordingMeta(recordingID); meta && meta->isAudioDeleted()) {
    log_.info("redoSpeakerLabels skipped: audio deleted id=" + recordingID);
    return;
  }
  if (isBusy(recordingID) || with_.busy.holds(recordingID, {HoldKind::transcoding})) return;
  const auto transcript = readTranscriptFile(recordingID);
  if (!transcript) return;
  const auto meta = readRecordingMeta(recordingID);
  const bool hasCaptionRoute = meta && meta->meetMeetingCode;
  const std::optional<std::string> meetCode = hasCaptionRoute ? meta->meetMeetingCode : std::nullopt;
  const auto track = chooseDiarizationAudioSource(recordingID, *transcript);
  // A Meet code is enough to go on without a track, since captions need no audio; with neither
  // there is nothing to try.
  if (!hasCaptionRoute && !track) return;

  if (with_.cancelSummary) with_.cancelSummary(recordingID);
  // Inserted before the spawn, so that a second redo or an edit is refused from this moment on,
  // even if the task has not got far yet.
  with_.busy.edit(HoldKind::diarizing, [&](auto& ids) { ids.insert(recordingID); });
  // A recording without a stored offset is treated as if both tracks started together.
  const double offset = meta && meta->speakerOffsetSeconds ? *meta->speakerOffsetSeconds : 0;
  const bool ready = with_.diarizationReady && with_.diarizationReady();
  log_.info("redoSpeakerLabels start: id=" + recordingID + " hasCaptionRoute=" + boolText(hasCaptionRoute) +
            " source=" + sourceName(track) + " diarizationReady=" + boolText(ready));
  platform::spawn(this, [this, recordingID, hasCaptionRoute, meetCode, track, offset](platform::CancellationToken)
                            -> QCoro::Task<void> {
    auto running = runRedo(recordingID, hasCaptionRoute, meetCode, track, offset);
    co_await running;
  });
}

// Tries the captions, then the diarizer if they applied nothing and a track was chosen. As long as
// the object lives, each way out has to erase the diarizing hold, or later redos and edits of this
// recording would be refused; once the object is gone, with_ must not be touched at all.
QCoro::Task<void> RecorderSpeakerLabels::runRedo(std::string recordingID, bool hasCaptionRoute,
                                                 std::optional<std::string> meetCode,
                                                 std::optional<DiarizationAudioSource> track, double speakerOffset) {
  QPointer<RecorderSpeakerLabels> self(this);
  SpeakerLabelApplyResult caption;
  if (hasCaptionRoute) {
    auto captions = labelFromCaptions(recordingID);
    caption = co_await captions;
    if (!self) co_return;
  }

  std::optional<std::string> outcome;
  bool applied = false;
  if (caption.applied) {
    applied = true;
  } else if (track) {
    // Looked up before the expensive part starts: a recording deleted during the caption route
    // only gives back its hold.
    if (!with_.index.recording(recordingID)) {
      with_.busy.edit(HoldKind::diarizing, [&](auto& ids) { ids.erase(recordingID); });
      co_return;
    }
    if (with_.diarizationReady && with_.diarizationReady()) {
      auto diarizing = runDiarization(recordingID, *track, speakerOffset);
      SpeakerLabelApplyResult result = co_await diarizing;
      if (!self) co_return;
      applied = result.applied;
      // The || binds tighter than the conditional, so this picks the diarizer's reason if it
      // applied labels or named a failure, and the captions' reason otherwise.
      outcome = applied || result.failureReason ? result.failureReason : caption.failureReason;
    } else {
      // If the captions had a route but gave no reason, the outcome stays empty here and becomes
      // "noop" below; "skipped" is for recordings without a Meet code.
      outcome = hasCaptionRoute ? caption.failureReason : std::optional<std::string>("skipped");
    }
  } else {
    outcome = caption.failureReason;
  }
  // Nothing applied and nothing else to say: the redo changed nothing.
  if (!applied && !outcome) outcome = "noop";

  if (with_.index.recording(recordingID)) {
    log_.info("redoSpeakerLabels finish: id=" + recordingID + " outcome=" + outcome.value_or("nil") +
              " didApplyLabels=" + boolText(applied));
    setOutcome(recordingID, outcome);
    if (hasCaptionRoute) sendSpeakerLabelTelemetry(recordingID, meetCode, true);
    // Only changed labels make the summary outdated; a redo that failed or found nothing keeps it.
    if (applied) dropSummary(recordingID);
  }
  // Stands outside the row check, because the hold has to go even when the recording was deleted
  // in the meantime.
  with_.busy.edit(HoldKind::diarizing, [&](auto& ids) { ids.erase(recordingID); });
}

void RecorderSpeakerLabels::applySpeakerEdit(const std::string& recordingID, SpeakerEdit edit) {
  if (isBusy(recordingID) || !readTranscriptFile(recordingID)) return;
  if (with_.cancelSummary) with_.cancelSummary(recordingID);
  with_.busy.edit(HoldKind::diarizing, [&](auto& ids) { ids.insert(recordingID); });
  platform::spawn(this, [this, recordingID, edit = std::move(edit)](platform::CancellationToken) -> QCoro::Task<void> {
    auto running = runEdit(recordingID, edit);
    co_await running;
  });
}

// There is no co_await in here, so the edit runs through in one go and this cannot vanish midway.
// Adding a wait would call for the same QPointer check as in runRedo.
QCoro::Task<void> RecorderSpeakerLabels::runEdit(std::string recordingID, SpeakerEdit edit) {
  platform::Clock& clock = with_.clock;
  SpeakerLabelApplyResult result = std::visit(
      [&](const auto& change) -> SpeakerLabelApplyResult {
        using Change = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<Change, SpeakerEdit::Rename>) {
          return SpeakerEdit::applyRename(recordingID, change.ref, change.newName, clock);
        } else if constexpr (std::is_same_v<Change, SpeakerEdit::Merge>) {
          return SpeakerEdit::applyMerge(recordingID, change.fromRef, change.intoRef, clock);
        } else {
          // Of the three edits only the reassign works with segment times, so it alone needs the
          // speaker offset; a missing one counts as 0.
          const auto meta = readRecordingMeta(recordingID);
          const double offset = meta && meta->speakerOffsetSeconds ? *meta->speakerOffsetSeconds : 0;
          return SpeakerEdit::applyReassign(recordingID, change.toRef, offset, change.segmentStart,
                                            change.segmentEnd, clock);
        }
      },
      edit.change);
  if (with_.index.recording(recordingID) && result.applied) dropSummary(recordingID);
  with_.busy.edit(HoldKind::diarizing, [&](auto& ids) { ids.erase(recordingID); });
  co_return;
}

// Names are counted once each: ten segments spoken by two people give 2, and segments without a
// name add nothing. An unreadable transcript gives 0 names and the source "none".
JSONValue::Object RecorderSpeakerLabels::labelOutcomePayload(const std::string& recordingID,
                                                             const std::optional<std::string>& meetCode,
                                                             std::int64_t rejectedLines, bool redo) {
  std::set<std::string> names;
  std::string labelSource = "none";
  if (const auto transcript = readTranscriptFile(recordingID)) {
    for (const TranscriptSegment& segment : transcript->segments) {
      if (segment.who) names.insert(*segment.who);
    }
    if (transcript->labelSource) labelSource = *transcript->labelSource;
  }
  std::int64_t spoolLines = 0;
  if (meetCode) {
    if (const auto meta = readRecordingMeta(recordingID)) {
      // The caption reader takes only codes in the Meet shape, so no other text becomes a path.
      for (const CaptionLine& line : readMeetCaptions(*meetCode)) {
        // Only lines that get a span from this recording's creation time and duration are counted,
        // not every line stored under the code.
        if (captionLineSpan(line, meta->createdAt, meta->duration)) ++spoolLines;
      }
    }
  }
  return captionLabelingPayload(spoolLines, rejectedLines, labelSource, static_cast<std::int64_t>(names.size()),
                                redo ? "manual" : "auto");
}

// The refused lines are counted on the calling thread; reading the files is left to the pool. The
// task has no owner and does not capture this, so the event can still go out after this object has
// been destroyed.
void RecorderSpeakerLabels::sendSpeakerLabelTelemetry(const std::string& recordingID,
                                                      const std::optional<std::string>& meetCode, bool redo) {
  std::int64_t rejected = 0;
  if (meetCode && with_.rejectedCaptionLines) rejected = with_.rejectedCaptionLines(*meetCode);
  // The spooler outlives this object, and looks after its own telemetry's lifetime.
  TelemetrySpooler spool = with_.spoolTelemetryEvent;
  // Without a spooler the payload is not built either, which spares the file reads.
  if (!spool) return;
  // Using pool_ inside the lambda would need this; the local reference names the pool itself,
  // which therefore has to outlive the task.
  platform::ThreadPool& pool = pool_;
  platform::spawn(nullptr, [spool, &pool, recordingID, meetCode, rejected, redo](platform::CancellationToken)
                               -> QCoro::Task<void> {
    auto building = platform::runOn(pool, [recordingID, meetCode, rejected, redo] {
      return labelOutcomePayload(recordingID, meetCode, rejected, redo);
    });
    JSONValue::Object payload = co_await building;
    spool(telemetry_event_type::kLabelOutcome, recordingID, meetCode, std::move(payload));
  });
}

}  // namespace ostrel
