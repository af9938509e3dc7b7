/*
 * Keeps track, while a recording runs, of the meeting it belongs to and of whether it continues
 * the recording before it. A live Meet code enters through applyLiveMeetCode: it is linked to a
 * calendar event where one matches, or passed to handleMeetCodeSwitch if another code was already
 * seen live, and it does not replace a link locked by the user. relinkCurrentRecording applies and
 * locks the user's own choice, then lets autoJoinAfterRelink join or release the continuation
 * candidate. After a change of code, these paths sync the microphone mute with the meeting.
 */
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "capture/mic_capture_session.h"
#include "library/model/context_terms.h"
#include "library/model/recording_meta.h"
#include "library/model/recording_start_linkage.h"
#include "library/recording.h"
#include "library/recording_index.h"
#include "meetings/controllers/caption_receiver.h"
#include "meetings/meet_caption_speaker_labels.h"
#include "meetings/meet_codes.h"
#include "meetings/meet_leave_stop_controller.h"
#include "meetings/telemetry_intake.h"
#include "platform/log/logger.h"
#include "platform/notify/notification_center.h"
#include "platform/qt/task_handle.h"
#include "session/recorder/mute_control.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_notices.h"
#include "session/recorder/recorder_telemetry.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_edits.h"
#include "session/recorder/recording_linkage.h"
#include "session/recorder/recording_run.h"
#include "session/shared/continuation_detector.h"

// What the running recording belongs to: the user's relink, the Meet codes of the live
// captions and the continuation of the recording that ended just before.
namespace ostrel {
namespace {

// The linkage's own category: the recorder logs the live codes it does not follow there.
const platform::log::Logger& liveCodeLog() {
  static const platform::log::Logger log("MeetLinkage");
  return log;
}

const platform::log::Logger& verdictLog() {
  static const platform::log::Logger log("ContinuationVerdict");
  return log;
}

// Captions arrive about 1.2 s late; each is widened by 0.75 s on both sides.
constexpr double kCaptionDelaySeconds = 1.2;
constexpr double kCaptionSlackSeconds = 0.75;
// How long after its end the previous recording may still be joined by a relink.
constexpr double kRelinkJoinWindowSeconds = 300;
// How long leave stops stay suppressed after an automatic stop of the same meeting.
constexpr double kLeaveSuppressionSeconds = 600;
constexpr const char* kLeaveSuppressedText =
    "直前の自動停止のため、退出検知による停止を一時的に無効にしています。";

// "HH:mm" in the current calendar.
std::string localHourMinute(platform::Date date) {
  const auto seconds = std::time_t(std::floor(date.unixSeconds()));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

}  // namespace

std::vector<CalendarEvent> RecorderViewModel::meetEvents() const {
  return meetEventsProvider ? meetEventsProvider() : std::vector<CalendarEvent>{};
}

// Gives the audio position that confirmLiveMeetCode and switchMeetCode receive with a code;
// without a capture session the run's audio activity supplies it.
double RecorderViewModel::currentAudioPosition() const {
  return run_->session() ? run_->session()->currentAudioSeconds() : run_->audioActivity().currentAudioSeconds;
}

void RecorderViewModel::noteCaptionMeetCode(const std::string& code) {
  // The code names the spool file and goes into meta.json: only the Meet shape is taken.
  if (!RecordingLinkage::acceptsMeetCode(code)) return;
  if (phase_ == RecorderPhase::recording) linkage_->noteCaptionCode(code);
  if (phase_ != RecorderPhase::recording || continuation_->continuationMode() == ContinuationMode::off) return;
  const auto& candidate = continuation_->continuationCandidate();
  // A candidate without a code does not match, because an empty optional is unequal to any string.
  // Only captions of the candidate's own meeting count as evidence for the join.
  if (candidate && candidate->meetMeetingCode == code) {
    continuation_->noteCaptionSeen();
    continuation_->seams.markEvidence();
  }
}

void RecorderViewModel::applyLiveMeetCode(const std::string& code) {
  if (!RecordingLinkage::acceptsMeetCode(code)) return;
  if (phase_ != RecorderPhase::recording || !currentID_ || !run_->startDate()) return;
  // A repeat of the current code ends here, so it causes no further edits of the record.
  if (code == linkage_->currentMeetCode()) return;
  // This tells a first live code from a switch. If the current code was not itself seen live, the
  // new one simply replaces it; if it was, a different code means that the meeting changed.
  const bool seenLive = linkage_->currentMeetCodeSeenLive();
  if (linkage_->linkageLockedByUser()) {
    liveCodeLog().notice("live meet code ignored: linkage locked by user");
    // The locked link stays, but a split is still suggested when the current code had been seen
    // live.
    if (seenLive) linkage_->suggestSplitForMeetCode(code, meetEvents());
    return;
  }
  if (seenLive) {
    handleMeetCodeSwitch(code);
    return;
  }
  const std::string id = *currentID_;
  linkage_->confirmLiveMeetCode(code, currentAudioPosition());
  const auto& candidate = continuation_->continuationCandidate();
  if (continuation_->continuationMode() != ContinuationMode::off && candidate && candidate->meetMeetingCode &&
      *candidate->meetMeetingCode != code) {
    continuation_->setMeetCodeSwitched(true);
  }
  const platform::Date now = clock().date();
  const auto event = calendarEventForMeetCode(code, meetEvents(), *run_->startDate(), now);
  if (!event) {
    // Without a matching event, applyMeetCodeToMeta edits the record and reports the context terms
    // it dropped. They are removed from the live terms too, so the two stay in step: with live
    // terms A, B, C and B dropped, A and C remain.
    std::vector<std::string> dropped;
    run_->editRecord(id, [&](RecordingMeta& meta) { dropped = RecordingLinkage::applyMeetCodeToMeta(meta, code); });
    const auto& linked = linkage_->activeLinkedEvent();
    // Only an event with a different Meet code is cleared; one with the same code, or with none,
    // stays active.
    if (linked && linked->meetCode && *linked->meetCode != code) linkage_->setActiveLinkedEvent(std::nullopt);
    if (!dropped.empty()) {
      std::vector<std::string> kept;
      for (const auto& term : edits_->currentContextTerms()) {
        if (std::find(dropped.begin(), dropped.end(), term) == dropped.end()) kept.push_back(term);
      }
      edits_->setCurrentContextTerms(kept);
      edits_->updateCurrentContext();
    }
  } else {
    const auto applied = RecordingStartLinkage::applyMeetTitle(currentTitle_.value_or(event->title),
                                                               run_->titleSource(), event->title);
    const std::string title = applied.first;
    const RecordingTitleSource source = applied.second;
    // The source is compared as well as the text, so an unchanged title whose source differs is
    // still written.
    const bool titleChanged = !currentTitle_ || *currentTitle_ != title || run_->titleSource() != source;
    if (titleChanged) {
      setCurrentTitle(title);
      run_->retitle(source);
    }
    const auto snapshot = LinkedEventSnapshot::fromEvent(*event);
    run_->editRecord(id, [&](RecordingMeta& meta) {
      meta.meetMeetingCode = code;
      if (titleChanged) {
        meta.title = title;
        meta.titleSource = source;
      }
      // An empty list is stored as absent, not as a list of no names.
      meta.attendeeNames = event->attendeeNames.empty() ? std::nullopt
                                                        : std::optional<std::vector<std::string>>(event->attendeeNames);
      meta.linkedEvent = snapshot;
      meta.eventLinkSource = "auto";
    });
    linkage_->setActiveLinkedEvent(snapshot);
    if (!event->attendeeNames.empty()) {
      std::vector<std::string> terms = edits_->currentContextTerms();
      terms.insert(terms.end(), event->attendeeNames.begin(), event->attendeeNames.end());
      edits_->setCurrentContextTerms(normalizeContextTerms(terms));
      edits_->updateCurrentContext();
    }
  }
  run_->heartbeatSoon();
  mute_->syncMicMuteWithMeet(clock().date());
}

// Reached from applyLiveMeetCode after its checks on phase, ID and lock, so they are not repeated
// here. This method does not edit the title or the stored record itself; it records the switch and
// suggests a split.
void RecorderViewModel::handleMeetCodeSwitch(const std::string& code) {
  linkage_->switchMeetCode(code, currentAudioPosition());
  const auto& candidate = continuation_->continuationCandidate();
  // A candidate without a code counts as different here, since an empty optional is unequal to the
  // code. applyLiveMeetCode instead requires the candidate to have one.
  if (continuation_->continuationMode() != ContinuationMode::off && candidate && candidate->meetMeetingCode != code) {
    continuation_->setMeetCodeSwitched(true);
  }
  mute_->syncMicMuteWithMeet(clock().date());
  linkage_->suggestSplitForMeetCode(code, meetEvents());
}

void RecorderViewModel::relinkCurrentRecording(const std::optional<CalendarEvent>& event) {
  if (phase_ != RecorderPhase::recording || !currentID_ || !run_->startDate()) return;
  const std::string id = *currentID_;
  const auto& before = run_->record();
  // Copied before editRecord below overwrites attendeeNames; relinked needs the previous names
  // alongside the current context terms.
  const std::vector<std::string> oldNames =
      before && before->attendeeNames ? *before->attendeeNames : std::vector<std::string>{};
  const auto relinked = RecordingStartLinkage::relinked(event, *run_->startDate(), currentTitle_, run_->titleSource(),
                                                        oldNames, edits_->currentContextTerms());
  const RecordingStartLinkage& linkage = relinked.linkage;
  // From here on, applyLiveMeetCode no longer replaces the link with a differing live code.
  linkage_->lockToUserChoice(linkage.meetCode, linkage.linkedEventWithoutMeet, linkage.linkedEvent);
  setCurrentTitle(relinked.title);
  run_->retitle(relinked.titleSource);
  run_->heartbeatSoon();
  edits_->setCurrentContextTerms(relinked.terms);
  run_->editRecord(id, [&](RecordingMeta& meta) {
    meta.title = relinked.title;
    meta.titleSource = relinked.titleSource;
    meta.meetMeetingCode = linkage.meetCode;
    meta.attendeeNames = linkage.attendeeNames;
    meta.linkedEvent = linkage.linkedEvent;
    meta.eventLinkSource = "user";
    meta.contextTerms =
        relinked.terms.empty() ? std::nullopt : std::optional<std::vector<std::string>>(relinked.terms);
  });
  // The join step runs before the leave-stop controller hears of the new code, and may itself arm
  // a leave suppression on that same controller.
  autoJoinAfterRelink(linkage.meetCode);
  if (auto controller = hooks.meetLeaveStop.lock()) controller->handleActiveMeetCodeChange(linkage.meetCode);
  mute_->syncMicMuteWithMeet(clock().date());
}

// With a join already active, this only undoes it, when the codes no longer match and the user did
// not confirm it. With none active, it starts one if the user has not declined, the codes match,
// captions show that the meeting overlapped the previous recording, and that recording is
// unpublished and ended recently enough.
void RecorderViewModel::autoJoinAfterRelink(const std::optional<std::string>& meetCode) {
  if (!currentID_ || !continuation_->continuationCandidate()) return;
  // A copy, as it is changed, stored back through the setter and still needed for the join below.
  ContinuationCandidate candidate = *continuation_->continuationCandidate();
  const bool matches = meetCode && candidate.meetMeetingCode && *candidate.meetMeetingCode == *meetCode;
  const bool matchedBefore = candidate.meetCodeMatches;
  candidate.meetCodeMatches = matches;
  continuation_->setContinuationCandidate(candidate);
  // The flags are reset only when the match flips. Going from a match to another meeting sets the
  // switched flag; a relink that leaves the match as it was keeps both flags.
  if (matches != matchedBefore) {
    continuation_->setMeetCodeSwitched(!matches && candidate.meetMeetingCode.has_value());
    continuation_->setLeftBeforeStart(false);
  }
  // The captions are read last, only when the codes match and no join is active.
  const bool evidence =
      matches && continuation_->continuationMode() == ContinuationMode::off && evaluateContinuationCandidate(candidate);
  const auto& current = run_->record();
  const std::optional<std::string> origin = current ? current->continuationOrigin : std::nullopt;

  if (continuation_->continuationMode() != ContinuationMode::off) {
    // A join the user confirmed stays; an automatic one follows the new link.
    if (origin != std::optional<std::string>("user") && !matches) chooseContinuation(false, false);
    return;
  }
  if (continuation_->declinedByUser() || !matches || !evidence) return;
  const platform::Date now = clock().date();
  const auto previous = readRecordingMeta(candidate.recordingID);
  const bool published = previous && previous->drivePublish && previous->drivePublish->state == "published";
  // The window includes its end: a previous recording that ended at 10:00:00 can still be joined
  // at 10:05:00, but not a second later.
  if (published || now.secondsSince(candidate.endedAt) > kRelinkJoinWindowSeconds) {
    verdictLog().notice("continuation relink auto-join skipped: previous recording not holdable target=" +
                        candidate.recordingID);
    return;
  }
  suppressMeetLeaveAfterAutoStop(candidate, now);
  autoJoinContinuation(*currentID_, candidate);
}

// Acts only when the candidate's meeting matches and its recording was ended by one of the two
// automatic stops below. The new recording then suggests that the stop came too early, which is
// what the telemetry event reports.
void RecorderViewModel::suppressMeetLeaveAfterAutoStop(const ContinuationCandidate& candidate,
                                                       platform::Date startedAt) {
  if (!candidate.meetCodeMatches || !candidate.meetMeetingCode) return;
  const auto meta = readRecordingMeta(candidate.recordingID);
  if (!meta || !meta->stopReason) return;
  if (*meta->stopReason != "awayAutoStop" && *meta->stopReason != "meetLeave") return;
  if (auto controller = hooks.meetLeaveStop.lock()) {
    // The suppression is tied to the meeting's code and counted from startedAt: a value of 10:00
    // keeps it armed until 10:10.
    controller->armLeaveSuppression(*candidate.meetMeetingCode, startedAt.addingSeconds(kLeaveSuppressionSeconds));
  }
  // The notice and the telemetry follow even if the controller no longer exists.
  notices_->setAutoStopNotice(std::string(kLeaveSuppressedText));
  telemetry_->sendStopFalsePositive(candidate.recordingID, candidate.meetMeetingCode, *meta->stopReason,
                                 startedAt.secondsSince(candidate.endedAt));
}

// Answers whether a caption of the candidate's meeting falls within the candidate's recording. A
// missing code or index row gives false.
bool RecorderViewModel::evaluateContinuationCandidate(const ContinuationCandidate& candidate) {
  if (!candidate.meetMeetingCode) return false;
  const auto row = library_.index.recording(candidate.recordingID);
  if (!row) return false;
  const double start = row->createdAt().unixSeconds();
  const double duration = row->duration();
  for (const auto& line : readMeetCaptions(*candidate.meetMeetingCode)) {
    // Caption times become seconds from the recording's start, less the delay and widened by the
    // slack. For a recording created at 1000 s, a caption from 1030 s to 1032 s spans 28.05 to
    // 31.55.
    const double s = line.startMs / 1000.0 - start - kCaptionDelaySeconds - kCaptionSlackSeconds;
    const double e = line.endMs / 1000.0 - start - kCaptionDelaySeconds + kCaptionSlackSeconds;
    // The caption must end at or after the start and begin no later than the recording's end. With
    // a duration of 60 s, one beginning at 60.05 is rejected; a duration of 0 lifts the upper
    // limit.
    if (s < e && e >= 0 && !(duration > 0 && duration < s)) return true;
  }
  return false;
}

void RecorderViewModel::autoJoinContinuation(const std::string& recordingID, const ContinuationCandidate& candidate) {
  continuation_->setContinuationMode(ContinuationMode::provisional);
  const std::string endedAtText = localHourMinute(candidate.endedAt);
  if (hooks.notifications) {
    QPointer<RecorderViewModel> self(this);
    platform::notify::NotificationCenter* center = hooks.notifications;
    // Taken by value now, so the notification carries the generation of this join even if the
    // member changes while the task waits.
    const std::int64_t generation = provisionalNotificationGeneration;
    platform::spawn(this, [self, center, generation, endedAtText](platform::CancellationToken) -> QCoro::Task<void> {
      auto reading = center->authorizationStatus();
      const auto status = co_await reading;
      // The view model may be destroyed during the wait; the notification is then not posted.
      if (!self) co_return;
      ContinuationDetector::postProvisionalNotification(status, generation, endedAtText, *center);
    });
  }
  if (candidate.meetMeetingCode) {
    bool left = false;
    if (hooks.captionReceiver) {
      const auto& ledger = hooks.captionReceiver->presenceLedger().left;
      const auto entry = ledger.find(*candidate.meetMeetingCode);
      // A meeting absent from the ledger counts as not left, as does a missing caption receiver.
      left = entry != ledger.end() && entry->second;
    }
    continuation_->setLeftBeforeStart(left);
  }
  // The two IDs have different roles: the running recording is the one suppressed at the backend,
  // the previous one is held, and the plan ties them together.
  continuation_->seams.suppressBackend(recordingID);
  continuation_->seams.setPlan(recordingID, candidate.recordingID, "auto");
  continuation_->seams.hold(candidate.recordingID);
}

}  // namespace ostrel
