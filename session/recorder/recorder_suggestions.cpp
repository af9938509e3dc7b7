/*
 * A split stops the running recording and then starts the next, while a record suggestion only
 * starts one, so the first needs the recording phase and the second an idle recorder. The
 * continuation choice moves the mode between provisional, confirmed and off, and keeps the plan,
 * the hold on the earlier recording and the backend suppression in step with it.
 */
#include <QPointer>

#include "platform/notify/notification_center.h"
#include "session/recorder/recorder_continuation.h"
#include "session/recorder/recorder_view_model.h"
#include "session/recorder/recording_linkage.h"
#include "session/shared/continuation_detector.h"

// Accepting a split or a record suggestion, the recorder's notification actions and the
// continuation choice.
namespace ostrel {

QCoro::Task<void> RecorderViewModel::acceptSplitSuggestion() {
  if (phase_ != RecorderPhase::recording || !linkage_->splitSuggestion()) co_return;
  // The recorder can be destroyed while the stop is awaited; the pointer then turns null and no
  // start follows.
  QPointer<RecorderViewModel> self(this);
  // Copied before the suggestion is cleared, since the event is still needed after the stop.
  const SplitSuggestion suggestion = *linkage_->splitSuggestion();
  linkage_->clearSplitSuggestion(false);
  linkage_->sendSplitSuggestionTelemetry(suggestion.trigger, "accepted");
  if (suggestion.event && hooks.onEventStartedByUser) hooks.onEventStartedByUser(*suggestion.event);
  auto stopping = stop(StopReason::split, std::nullopt);
  co_await stopping;
  if (!self) co_return;
  auto starting = start(suggestion.event, SystemAudioStartMode::immediate, StartOrigin::split, false, false);
  co_await starting;
}

// The key is taken by value, so it lives in the coroutine whatever happens to the caller's string.
QCoro::Task<void> RecorderViewModel::startFromRecordSuggestion(std::string eventKey) {
  if (phase_ != RecorderPhase::idle || isStarting_) co_return;
  const platform::Date now = clock().date();
  std::optional<CalendarEvent> found;
  for (const auto& event : meetEventsProvider ? meetEventsProvider() : std::vector<CalendarEvent>{}) {
    // An event counts until its end: with an end at 10:00:00 it matches at 09:59:59 but no longer
    // at 10:00:00.
    if (event.id() == eventKey && event.end.secondsSince(now) > 0) {
      found = event;
      break;
    }
  }
  // With no match the recording still starts, without an event of its own.
  linkage_->sendRecordSuggestionTelemetry(found, "accepted");
  if (found && hooks.onEventStartedByUser) hooks.onEventStartedByUser(*found);
  auto starting = start(found, SystemAudioStartMode::immediate, StartOrigin::user, false, true);
  co_await starting;
}

void RecorderViewModel::recordSeparatelyFromNotification() {
  if (phase_ == RecorderPhase::recording && continuation_->continuationMode() == ContinuationMode::provisional) {
    chooseContinuation(false, true);
    return;
  }
  withdrawProvisionalContinuationNotification();
}

void RecorderViewModel::withdrawProvisionalContinuationNotification() {
  // Advances even when there is no notification centre to withdraw from.
  ++provisionalNotificationGeneration;
  if (!hooks.notifications) return;
  const std::vector<std::string> identifiers{ContinuationDetector::kProvisionalRequestIdentifier};
  hooks.notifications->removePendingNotificationRequests(identifiers);
  hooks.notifications->removeDeliveredNotifications(identifiers);
}

void RecorderViewModel::chooseContinuation(bool join, bool byUser) {
  if (!continuation_->continuationCandidate()) return;
  const ContinuationCandidate candidate = *continuation_->continuationCandidate();
  // Recorded before the mode is checked, so a choice that changes nothing else still counts as the
  // user's.
  if (byUser) continuation_->setDeclinedByUser(!join);
  withdrawProvisionalContinuationNotification();
  // The old mode is kept because the steps below depend on where the change comes from.
  const ContinuationMode mode = continuation_->continuationMode();
  if (join) {
    if (mode == ContinuationMode::confirmed) return;
    continuation_->setContinuationMode(ContinuationMode::confirmed);
    if (mode == ContinuationMode::provisional) {
      // The target is held already.
      if (currentID_) continuation_->seams.setOrigin(*currentID_, "user");
      return;
    }
    // Coming from off, nothing is in place yet: suppression and plan are set if a recording has an
    // ID, and the hold is taken either way.
    if (currentID_) {
      continuation_->seams.suppressBackend(*currentID_);
      continuation_->seams.setPlan(*currentID_, candidate.recordingID, "user");
    }
    continuation_->seams.hold(candidate.recordingID);
    return;
  }
  // In the off mode there is no hold to give back, so release() must not be reached a second time.
  if (mode == ContinuationMode::off) return;
  continuation_->setContinuationMode(ContinuationMode::off);
  if (currentID_) {
    continuation_->seams.liftBackendSuppression(*currentID_);
    continuation_->seams.setPlan(*currentID_, std::nullopt, "");
  }
  continuation_->seams.release(candidate.recordingID);
}

}  // namespace ostrel
