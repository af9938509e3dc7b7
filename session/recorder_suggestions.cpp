/*
 * Decides when to offer a new recording and carries out the answer. A calendar pass enters through
 * handleCalendarEventStarted(), which first withdraws stale notifications and then offers a split
 * while recording, or a record suggestion while idle after an earlier stop. Accepting a split
 * stops the current recording and starts the next; accepting a record suggestion only starts one.
 * Tables of offered event ids keep a meeting from being offered again at every pass. The remaining
 * methods settle whether the current recording continues an earlier one, keeping plan, mode and
 * hold in step.
 */
#include <QPointer>

#include "library/library_store.h"
#include "library/recording.h"
#include "platform/notify/notification_center.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/task_handle.h"
#include "platform/settings/defaults_store.h"
#include "session/continuation_detector.h"
#include "session/recorder_view_model.h"

// Meetings that begin while recording (split suggestions) or shortly after a stop (record
// suggestions), the recorder's notification actions and the continuation choice.
namespace ostrel {
namespace {

// Half-open: an event that began 0 to just under 90 seconds ago qualifies, one at exactly 90 does
// not, nor does one still to come. The same length decides when an offered notification goes
// stale.
constexpr double kCandidateWindowSeconds = 90;
constexpr double kSplitAfterStartSeconds = 60;
constexpr double kRecordSuggestionSuppressionSeconds = 1800;
constexpr double kStopBeforeEventSeconds = 600;
constexpr double kSplitExpirySeconds = 10;
constexpr const char* kRecordSuggestionPrefix = "ostrel.recordsuggestion.";

// The candidate of a branch: the latest start, the first in the list on equal starts.
template <typename Accept>
std::optional<CalendarEvent> chooseCandidate(const std::vector<CalendarEvent>& events, platform::Date now,
                                             Accept&& accept) {
  std::optional<CalendarEvent> chosen;
  for (const auto& event : events) {
    if (!event.attending || event.isAllDay) continue;
    if (event.start.secondsSince(now) > 0) continue;
    if (now.secondsSince(event.start) >= kCandidateWindowSeconds) continue;
    if (!accept(event)) continue;
    if (!chosen || event.start.secondsSince(chosen->start) > 0) chosen = event;
  }
  return chosen;
}

}  // namespace

bool RecorderViewModel::isSameEvent(const CalendarEvent& event, const LinkedEventSnapshot& linked) {
  // Two Google ids settle it even if the title or time was edited. If either is missing, title,
  // start and end must all agree, so a renamed event counts as another one.
  if (event.googleEventID && linked.googleEventID) return *event.googleEventID == *linked.googleEventID;
  return event.title == linked.title && event.start == linked.start && event.end == linked.end;
}

void RecorderViewModel::handleCalendarEventStarted(platform::Date now, const std::vector<CalendarEvent>& events,
                                                   const std::set<std::string>& handledMeetEventIDs) {
  withdrawRecordSuggestionNotifications(now);
  if (phase_ == RecorderPhase::recording) {
    // One split offer from the calendar at a time: an open suggestion blocks the next until it is
    // cleared or expires.
    if (!run_.startDate || splitSuggestion_) return;
    const platform::Date startedAt = *run_.startDate;
    const auto candidate = chooseCandidate(events, now, [&](const CalendarEvent& event) {
      if (suggestedSplitEventIDs_.count(event.id()) != 0) return false;
      // With a recording begun at 10:00:00, an event at 10:01:00 is rejected and one at 10:01:01
      // accepted.
      if (event.start.secondsSince(startedAt) <= kSplitAfterStartSeconds) return false;
      return !(activeLinkedEvent_ && isSameEvent(event, *activeLinkedEvent_));
    });
    if (candidate) showSplitSuggestion(candidate, candidate->title, SplitSuggestion::Trigger::eventStart);
    return;
  }
  if (phase_ == RecorderPhase::finalizing || isStarting_) return;

  // Offers 1800 seconds old or more leave the table first, so the ids that remain are the ones to
  // exclude.
  std::map<std::string, platform::Date> pruned;
  for (const auto& [id, at] : recordSuggestedAt_) {
    if (isRecentRecordSuggestion(at, now)) pruned.emplace(id, at);
  }
  setRecordSuggestedAt(pruned);
  std::set<std::string> excluded;
  for (const auto& [id, at] : pruned) excluded.insert(id);
  if (defaults() && defaults()->boolForKey("autoStartRecordingOnMeet")) {
    excluded.insert(handledMeetEventIDs.begin(), handledMeetEventIDs.end());
  }
  if (!run_.lastStopAt) return;
  const platform::Date stoppedAt = *run_.lastStopAt;
  const auto candidate = chooseCandidate(events, now, [&](const CalendarEvent& event) {
    if (excluded.count(event.id()) != 0) return false;
    if (run_.lastStopLinkedEvent && isSameEvent(event, *run_.lastStopLinkedEvent)) return false;
    // With an event at 11:00, a stop at 10:50:00 or later passes, also one after the start; a stop
    // at 10:49:59 does not.
    return event.start.addingSeconds(-kStopBeforeEventSeconds).secondsSince(stoppedAt) <= 0;
  });
  if (!candidate) return;
  const std::string id = candidate->id();
  // Noted before the notification is posted. The entry blocks a repeat for 1800 seconds and gives
  // withdrawal the age of the offer.
  editRecordSuggestedAt([&](auto& table) { table[id] = now; });
  if (postRecordSuggestion) postRecordSuggestion(candidate->title, id);
  editLiveRecordNotificationIDs([&](auto& ids) { ids.insert(id); });
  sendRecordSuggestionTelemetry(candidate, "shown");
}

bool RecorderViewModel::shouldWithdrawRecordSuggestion(const std::string& eventID, bool withdrawAll,
                                                       platform::Date now) const {
  if (withdrawAll) return true;
  const auto offered = recordSuggestedAt_.find(eventID);
  // An id with no recorded offer is withdrawn too, since its age cannot be told.
  return offered == recordSuggestedAt_.end() || now.secondsSince(offered->second) >= kCandidateWindowSeconds;
}

bool RecorderViewModel::isRecentRecordSuggestion(platform::Date offeredAt, platform::Date now) {
  return now.secondsSince(offeredAt) < kRecordSuggestionSuppressionSeconds;
}

void RecorderViewModel::withdrawRecordSuggestionNotifications(platform::Date now) {
  if (liveRecordNotificationIDs_.empty()) return;
  const bool all = phase_ != RecorderPhase::idle || isStarting_;
  std::vector<std::string> selected;
  // Ids are collected first and erased afterwards, because erasing from a set while looping over
  // it would invalidate the loop's iterator.
  for (const auto& id : liveRecordNotificationIDs_) {
    if (shouldWithdrawRecordSuggestion(id, all, now)) selected.push_back(id);
  }
  if (selected.empty()) return;
  editLiveRecordNotificationIDs([&](auto& ids) {
    for (const auto& id : selected) ids.erase(id);
  });
  // The ids are forgotten even without a notification centre; with one, requests are removed
  // whether still pending or already delivered.
  if (!notifications) return;
  std::vector<std::string> identifiers;
  for (const auto& id : selected) identifiers.push_back(kRecordSuggestionPrefix + id);
  notifications->removePendingNotificationRequests(identifiers);
  notifications->removeDeliveredNotifications(identifiers);
}

void RecorderViewModel::showSplitSuggestion(std::optional<CalendarEvent> event, std::string title,
                                            SplitSuggestion::Trigger trigger) {
  if (phase_ != RecorderPhase::recording) return;
  if (event) editSuggestedSplitEventIDs([&](auto& ids) { ids.insert(event->id()); });
  // A replaced suggestion is reported as cleared with its own trigger, which must be read before
  // the new one is stored.
  if (splitSuggestion_) sendSplitSuggestionTelemetry(splitSuggestion_->trigger, "cleared");
  // Each suggestion gets its own token. A timer that wakes late compares it and leaves a newer
  // suggestion alone.
  editSplitSuggestionToken([](std::int64_t& token) { ++token; });
  const std::int64_t token = splitSuggestionToken_;
  setSplitSuggestion(SplitSuggestion{std::move(event), std::move(title), trigger, token});
  sendSplitSuggestionTelemetry(trigger, "shown");
  if (splitExpiryTask_) splitExpiryTask_->cancel();
  QPointer<RecorderViewModel> self(this);
  platform::Clock* clockRef = &clock();
  setSplitExpiryTask(platform::spawn(this, [self, clockRef, token](platform::CancellationToken cancel) -> QCoro::Task<void> {
    auto pause = platform::sleep(*clockRef, platform::ClockKind::continuous, platform::seconds(kSplitExpirySeconds), cancel);
    const bool slept = co_await pause;
    // A sleep that did not run its full time ends the task here. The view model may also be gone
    // by now, so the pointer is tested before a member is read.
    if (!slept || !self) co_return;
    if (!self->splitSuggestion_ || self->splitSuggestion_->token != token) co_return;
    self->sendSplitSuggestionTelemetry(self->splitSuggestion_->trigger, "expired");
    // "expired" has been sent already, so the clearing stays silent; otherwise one suggestion
    // would report two endings.
    self->clearSplitSuggestion(false);
  }));
}

void RecorderViewModel::clearSplitSuggestion(bool report) {
  if (splitExpiryTask_) splitExpiryTask_->cancel();
  setSplitExpiryTask(std::nullopt);
  if (!splitSuggestion_) return;
  if (report) sendSplitSuggestionTelemetry(splitSuggestion_->trigger, "cleared");
  setSplitSuggestion(std::nullopt);
}

QCoro::Task<void> RecorderViewModel::acceptSplitSuggestion() {
  if (phase_ != RecorderPhase::recording || !splitSuggestion_) co_return;
  QPointer<RecorderViewModel> self(this);
  // Copied before clearSplitSuggestion() empties the member; the event is needed again after the
  // stop.
  const SplitSuggestion suggestion = *splitSuggestion_;
  clearSplitSuggestion(false);
  sendSplitSuggestionTelemetry(suggestion.trigger, "accepted");
  if (suggestion.event && onEventStartedByUser) onEventStartedByUser(*suggestion.event);
  // Awaited to its end, so the old session is closed before a new one starts. The start follows
  // whatever the outcome of the stop was.
  auto stopping = stop(StopReason::split, std::nullopt);
  co_await stopping;
  if (!self) co_return;
  auto starting = start(suggestion.event, SystemAudioStartMode::immediate, StartOrigin::split, false, false);
  co_await starting;
}

void RecorderViewModel::sendSplitSuggestionTelemetry(SplitSuggestion::Trigger trigger, const std::string& action) {
  JSONValue::Object payload;
  payload["trigger"] = JSONValue(std::string(ostrel::rawValue(trigger)));
  payload["action"] = JSONValue(action);
  const auto code = metaMeetCodeBeforeSwitch_ ? metaMeetCodeBeforeSwitch_ : currentMeetCode_;
  spoolTelemetry(makeAppTelemetryEvent(telemetry_event_type::kSplitSuggestion, clock().date(), std::move(payload),
                                       currentID_, code));
}

void RecorderViewModel::sendRecordSuggestionTelemetry(const std::optional<CalendarEvent>& event,
                                                      const std::string& action) {
  JSONValue::Object payload;
  payload["action"] = JSONValue(action);
  const auto code = event ? firstMeetCode(event->hangoutLink) : std::nullopt;
  spoolTelemetry(makeAppTelemetryEvent(telemetry_event_type::kRecordSuggestion, clock().date(), std::move(payload),
                                       std::nullopt, code));
}

QCoro::Task<void> RecorderViewModel::startFromRecordSuggestion(std::string eventKey) {
  if (phase_ != RecorderPhase::idle || isStarting_) co_return;
  const platform::Date now = clock().date();
  std::optional<CalendarEvent> found;
  // Ended events are skipped even if the id matches. Without a match found stays empty, and
  // start() is still called, only without an event.
  for (const auto& event : meetEventsProvider ? meetEventsProvider() : std::vector<CalendarEvent>{}) {
    if (event.id() == eventKey && event.end.secondsSince(now) > 0) {
      found = event;
      break;
    }
  }
  sendRecordSuggestionTelemetry(found, "accepted");
  if (found && onEventStartedByUser) onEventStartedByUser(*found);
  auto starting = start(found, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
  co_await starting;
}

void RecorderViewModel::recordSeparatelyFromNotification() {
  if (phase_ == RecorderPhase::recording && continuationMode_ == ContinuationMode::provisional) {
    chooseContinuation(false, true);
    return;
  }
  withdrawProvisionalContinuationNotification();
}

void RecorderViewModel::withdrawProvisionalContinuationNotification() {
  ++provisionalNotificationGeneration;
  if (!notifications) return;
  const std::vector<std::string> identifiers{ContinuationDetector::kProvisionalRequestIdentifier};
  notifications->removePendingNotificationRequests(identifiers);
  notifications->removeDeliveredNotifications(identifiers);
}

// Moves the mode and the hold on the candidate together. Joining from off takes the hold, joining
// from provisional confirms one already taken, and joining again leaves both alone; declining from
// either held mode releases it once. Without a candidate the call has no effect.
void RecorderViewModel::chooseContinuation(bool join, bool byUser) {
  if (!continuationCandidate_) return;
  const ContinuationCandidate candidate = *continuationCandidate_;
  // Recorded ahead of the mode checks, so a user's choice counts even if the mode already matches
  // it.
  if (byUser) setContinuationDeclinedByUser(!join);
  withdrawProvisionalContinuationNotification();
  const ContinuationMode mode = continuationMode_;
  if (join) {
    if (mode == ContinuationMode::confirmed) return;
    setContinuationMode(ContinuationMode::confirmed);
    if (mode == ContinuationMode::provisional) {
      // The target is held already.
      if (currentID_) continuationSeams.setOrigin(*currentID_, "user");
      return;
    }
    if (currentID_) {
      continuationSeams.suppressBackend(*currentID_);
      continuationSeams.setPlan(*currentID_, candidate.recordingID, "user");
    }
    continuationSeams.hold(candidate.recordingID);
    return;
  }
  if (mode == ContinuationMode::off) return;
  setContinuationMode(ContinuationMode::off);
  // Both calls made when joining are reversed here: suppression is lifted and the plan emptied.
  if (currentID_) {
    continuationSeams.liftBackendSuppression(*currentID_);
    continuationSeams.setPlan(*currentID_, std::nullopt, "");
  }
  continuationSeams.release(candidate.recordingID);
}

}  // namespace ostrel
