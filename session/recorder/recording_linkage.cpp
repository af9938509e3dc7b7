/*
 * Tracks which Meet code and calendar event the running recording belongs to, and turns calendar
 * starts and code changes into suggestions. Captions and user choices update the linkage state,
 * which telemetry reads as events are sent and finalMeetCode reads when settling the code for a
 * recording's span. Calendar ticks take one of two paths by phase: a split suggestion while
 * recording, or a record suggestion after a stop. Split suggestions live in memory under a token
 * and an expiry timer, while record suggestions are followed by event ID so that they are not
 * repeated too soon and their notifications can be withdrawn. beginRecording and reset clear the
 * linkage but keep the record suggestion history.
 */
#include "session/recorder/recording_linkage.h"

#include <QPointer>

#include <algorithm>

#include "library/model/recording_meta.h"
#include "library/model/recording_start_linkage.h"
#include "meetings/meet_codes.h"
#include "meetings/telemetry_intake.h"
#include "platform/log/logger.h"
#include "platform/notify/notification_center.h"
#include "platform/qt/awaitables.h"
#include "platform/qt/observable.h"
#include "platform/settings/defaults_store.h"

// What the running recording belongs to, and the meetings that begin while recording (split
// suggestions) or shortly after a stop (record suggestions).
namespace ostrel {
namespace {

const platform::log::Logger& linkageLog() {
  static const platform::log::Logger log("MeetLinkage");
  return log;
}

constexpr const char* kOtherMeetTitle = "別の Meet 会議";
// Serves both as the age limit for an event that has just begun and as the time a record
// suggestion's notification may stay up.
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
    // Together the two time checks accept an event from its start until just under 90 s later: at
    // 10:01:00 a 10:00:00 event passes with an age of 60 s, while at 10:01:30 it is refused.
    if (event.start.secondsSince(now) > 0) continue;
    if (now.secondsSince(event.start) >= kCandidateWindowSeconds) continue;
    if (!accept(event)) continue;
    // The strict comparison keeps the earlier list entry when two events start together.
    if (!chosen || event.start.secondsSince(chosen->start) > 0) chosen = event;
  }
  return chosen;
}

}  // namespace

RecordingLinkage::RecordingLinkage(platform::Clock& clock, platform::DefaultsStore* defaults, Recording recording,
                                   QObject* parent)
    : QObject(parent), clock_(clock), defaults_(defaults), recording_(std::move(recording)) {}

RecordingLinkage::~RecordingLinkage() = default;

void RecordingLinkage::setActiveLinkedEvent(std::optional<LinkedEventSnapshot> value) {
  platform::assignIfChanged(this, activeLinkedEvent_, std::move(value), &RecordingLinkage::activeLinkedEventChanged);
}

// A counter rather than a flag, so that each call is a change observers can see, even when several
// follow one another.
void RecordingLinkage::advanceLinkagePeekToken() {
  platform::mutate(this, linkagePeekToken_, [](std::int64_t& token) { ++token; },
                   &RecordingLinkage::linkagePeekTokenChanged);
}

void RecordingLinkage::setSplitSuggestion(std::optional<SplitSuggestion> value) {
  platform::assignIfChanged(this, splitSuggestion_, std::move(value), &RecordingLinkage::splitSuggestionChanged);
}

// Every piece of linkage left by an earlier recording is replaced here, including the events
// already suggested, so an event suggested during one recording can be suggested again in the
// next. A leftover suggestion goes without telemetry.
void RecordingLinkage::beginRecording(std::optional<std::string> meetCode, bool eventWithoutMeet,
                                      std::optional<LinkedEventSnapshot> linkedEvent) {
  currentMeetCode_ = std::move(meetCode);
  meetCodeActiveSinceSeconds_.reset();
  liveMeetCodeConfirmed_ = false;
  linkedEventWithoutMeet_ = eventWithoutMeet;
  setActiveLinkedEvent(std::move(linkedEvent));
  linkageLockedByUser_ = false;
  metaMeetCodeBeforeSwitch_.reset();
  liveCaptionCodes_.clear();
  suggestedSplitEventIDs_.clear();
  clearSplitSuggestion(false);
}

// Locks the linkage so that finalMeetCode returns the stop code unchanged, whatever the calendar
// says.
void RecordingLinkage::lockToUserChoice(std::optional<std::string> meetCode, bool eventWithoutMeet,
                                        std::optional<LinkedEventSnapshot> linkedEvent) {
  linkageLockedByUser_ = true;
  metaMeetCodeBeforeSwitch_.reset();
  // Must precede the new code: the "cleared" event reads reportedMeetCode, and here it still
  // carries the code in force before the user's choice.
  clearSplitSuggestion(true);
  currentMeetCode_ = std::move(meetCode);
  meetCodeActiveSinceSeconds_.reset();
  // Counts the chosen code as live even if no caption has shown it, so currentMeetCodeSeenLive
  // holds whenever a code is set.
  liveMeetCodeConfirmed_ = true;
  linkedEventWithoutMeet_ = eventWithoutMeet;
  setActiveLinkedEvent(std::move(linkedEvent));
}

void RecordingLinkage::switchMeetCode(const std::string& code, double audioSeconds) {
  // Keeps the code from before the first switch: going from A to B to C leaves A here, and
  // telemetry goes on reporting A while currentMeetCode_ is C.
  if (!metaMeetCodeBeforeSwitch_) metaMeetCodeBeforeSwitch_ = currentMeetCode_;
  meetCodeActiveSinceSeconds_ = audioSeconds;
  currentMeetCode_ = code;
  liveMeetCodeConfirmed_ = true;
}

void RecordingLinkage::confirmLiveMeetCode(const std::string& code, double audioSeconds) {
  // The position marks where a new code takes over from an earlier one. Without an earlier code
  // there is no such boundary, so the field is left as it was.
  if (currentMeetCode_) meetCodeActiveSinceSeconds_ = audioSeconds;
  currentMeetCode_ = code;
  liveMeetCodeConfirmed_ = true;
}

void RecordingLinkage::noteCaptionCode(const std::string& code) { liveCaptionCodes_.insert(code); }

// Leaves splitSuggestionToken_ running, so a token from before the reset can't match a later
// suggestion.
void RecordingLinkage::reset() {
  currentMeetCode_.reset();
  meetCodeActiveSinceSeconds_.reset();
  liveMeetCodeConfirmed_ = false;
  linkedEventWithoutMeet_ = false;
  setActiveLinkedEvent(std::nullopt);
  linkageLockedByUser_ = false;
  metaMeetCodeBeforeSwitch_.reset();
  liveCaptionCodes_.clear();
  suggestedSplitEventIDs_.clear();
  clearSplitSuggestion(false);
}

// A code counts as seen either by confirmation or because a caption carried it at some point in
// this recording, even before it became the current one.
bool RecordingLinkage::currentMeetCodeSeenLive() const {
  return currentMeetCode_ && (liveMeetCodeConfirmed_ || liveCaptionCodes_.count(*currentMeetCode_) != 0);
}

const std::optional<std::string>& RecordingLinkage::reportedMeetCode() const {
  return metaMeetCodeBeforeSwitch_ ? metaMeetCodeBeforeSwitch_ : currentMeetCode_;
}

bool RecordingLinkage::acceptsMeetCode(const std::string& code) {
  if (isMeetCodeForm(code)) return true;
  linkageLog().warning("caption meet code ignored: not a Meet code");
  return false;
}

std::vector<std::string> RecordingLinkage::applyMeetCodeToMeta(RecordingMeta& meta, const std::string& code) {
  // Written before the link is examined, so the record gets the new code whether or not the
  // calendar link survives.
  meta.meetMeetingCode = code;
  // The link stays when it has no Meet code of its own or has this same code; only a different
  // code contradicts it. The empty result then means that no attendee was dropped.
  if (!meta.linkedEvent || !meta.linkedEvent->meetCode || *meta.linkedEvent->meetCode == code) return {};
  // The calendar link belongs to another meeting.
  std::vector<std::string> dropped;
  // Names are returned once each in their first order, so A, B, A gives A, B. They are collected
  // before the reset below erases them.
  for (const auto& name : meta.attendeeNames.value_or(std::vector<std::string>{})) {
    if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) dropped.push_back(name);
  }
  meta.linkedEvent.reset();
  meta.eventLinkSource.reset();
  meta.attendeeNames.reset();
  return dropped;
}

// Google IDs decide only when both sides have one, so a renamed or moved event still matches.
// Otherwise title, start and end must all be equal, and any edit to them makes it a different
// event.
bool RecordingLinkage::isSameEvent(const CalendarEvent& event, const LinkedEventSnapshot& linked) {
  if (event.googleEventID && linked.googleEventID) return *event.googleEventID == *linked.googleEventID;
  return event.title == linked.title && event.start == linked.start && event.end == linked.end;
}

void RecordingLinkage::suggestSplitForMeetCode(const std::string& code, const std::vector<CalendarEvent>& events) {
  const auto& startDate = recording_.startDate();
  if (!startDate) return;
  const auto event = calendarEventForMeetCode(code, events, *startDate, clock_.date());
  if (event) {
    // A calendar match that is already linked or was already suggested ends here, without falling
    // through to the generic suggestion below.
    if (activeLinkedEvent_ && isSameEvent(*event, *activeLinkedEvent_)) return;
    if (suggestedSplitEventIDs_.count(event->id()) != 0) return;
    showSplitSuggestion(event, event->title, SplitSuggestion::Trigger::meetCodeSwitch);
    return;
  }
  // With no event there is no ID to remember, so this form isn't held back by
  // suggestedSplitEventIDs_ and can appear again for a later code.
  showSplitSuggestion(std::nullopt, kOtherMeetTitle, SplitSuggestion::Trigger::meetCodeSwitch);
}

void RecordingLinkage::showSplitSuggestion(std::optional<CalendarEvent> event, std::string title,
                                           SplitSuggestion::Trigger trigger) {
  if (recording_.phase() != RecorderPhase::recording) return;
  // Recorded only once the phase check has passed, so a call refused outside recording doesn't use
  // up the event's one suggestion. It also has to come before the event is moved into the
  // suggestion.
  if (event) suggestedSplitEventIDs_.insert(event->id());
  // A suggestion that is replaced gets its own "cleared" event before the new one reports "shown".
  if (splitSuggestion_) sendSplitSuggestionTelemetry(splitSuggestion_->trigger, "cleared");
  const std::int64_t token = ++splitSuggestionToken_;
  setSplitSuggestion(SplitSuggestion{std::move(event), std::move(title), trigger, token});
  sendSplitSuggestionTelemetry(trigger, "shown");
  if (splitExpiryTask_) splitExpiryTask_->cancel();
  QPointer<RecordingLinkage> self(this);
  platform::Clock* clockRef = &clock_;
  splitExpiryTask_ = platform::spawn(this, [self, clockRef,
                                           token](platform::CancellationToken cancel) -> QCoro::Task<void> {
    auto pause = platform::sleep(*clockRef, platform::ClockKind::continuous, platform::seconds(kSplitExpirySeconds), cancel);
    const bool slept = co_await pause;
    if (!slept || !self) co_return;
    // The token ties this timer to the suggestion it was started for. If suggestion 4 has given
    // way to 5, the timer of 4 finds a different token and leaves 5 in place.
    if (!self->splitSuggestion_ || self->splitSuggestion_->token != token) co_return;
    self->sendSplitSuggestionTelemetry(self->splitSuggestion_->trigger, "expired");
    // Cleared without a report because "expired" has just been sent; reporting would add a second
    // ending for the same suggestion.
    self->clearSplitSuggestion(false);
  });
}

void RecordingLinkage::clearSplitSuggestion(bool report) {
  // The timer is stopped even when no suggestion is left to clear.
  if (splitExpiryTask_) splitExpiryTask_->cancel();
  splitExpiryTask_.reset();
  if (!splitSuggestion_) return;
  if (report) sendSplitSuggestionTelemetry(splitSuggestion_->trigger, "cleared");
  setSplitSuggestion(std::nullopt);
}

void RecordingLinkage::sendSplitSuggestionTelemetry(SplitSuggestion::Trigger trigger, const std::string& action) {
  JSONValue::Object payload;
  payload["trigger"] = JSONValue(std::string(ostrel::rawValue(trigger)));
  payload["action"] = JSONValue(action);
  recording_.sendTelemetry(makeAppTelemetryEvent(telemetry_event_type::kSplitSuggestion, clock_.date(),
                                                 std::move(payload), recording_.currentID(), reportedMeetCode()));
}

void RecordingLinkage::sendRecordSuggestionTelemetry(const std::optional<CalendarEvent>& event,
                                                     const std::string& action) {
  JSONValue::Object payload;
  payload["action"] = JSONValue(action);
  // These events carry no recording ID, since they concern a meeting that isn't being recorded;
  // the code comes from the event's own link.
  const auto code = event ? firstMeetCode(event->hangoutLink) : std::nullopt;
  recording_.sendTelemetry(makeAppTelemetryEvent(telemetry_event_type::kRecordSuggestion, clock_.date(),
                                                 std::move(payload), std::nullopt, code));
}

// Withdrawal comes first because it has to happen in every phase, including those that return
// early below.
void RecordingLinkage::handleCalendarEventStarted(platform::Date now, const std::vector<CalendarEvent>& events,
                                                  const std::set<std::string>& handledMeetEventIDs) {
  withdrawRecordSuggestionNotifications(now);
  const RecorderPhase phase = recording_.phase();
  if (phase == RecorderPhase::recording) {
    const auto& startDate = recording_.startDate();
    // A suggestion on display is not displaced by a calendar start, whereas a Meet code switch may
    // replace it.
    if (!startDate || splitSuggestion_) return;
    const platform::Date startedAt = *startDate;
    const auto candidate = chooseCandidate(events, now, [&](const CalendarEvent& event) {
      if (suggestedSplitEventIDs_.count(event.id()) != 0) return false;
      // Events starting up to 60 s after the recording are taken as part of it: for a recording
      // begun at 10:00:00, a 10:01:00 start is skipped and a 10:01:01 start qualifies.
      if (event.start.secondsSince(startedAt) <= kSplitAfterStartSeconds) return false;
      return !(activeLinkedEvent_ && isSameEvent(event, *activeLinkedEvent_));
    });
    if (candidate) showSplitSuggestion(candidate, candidate->title, SplitSuggestion::Trigger::eventStart);
    return;
  }
  if (phase == RecorderPhase::finalizing || recording_.isStarting()) return;

  // Drops offers that are 30 minutes old or more, which keeps the map small and lets those events
  // be offered again.
  std::map<std::string, platform::Date> pruned;
  for (const auto& [id, at] : recordSuggestedAt_) {
    if (isRecentRecordSuggestion(at, now)) pruned.emplace(id, at);
  }
  recordSuggestedAt_ = pruned;
  std::set<std::string> excluded;
  for (const auto& [id, at] : pruned) excluded.insert(id);
  // With automatic starts switched on, events in handledMeetEventIDs are left out as well; with
  // the setting off, or without a defaults store, they stay eligible.
  if (defaults_ && defaults_->boolForKey("autoStartRecordingOnMeet")) {
    excluded.insert(handledMeetEventIDs.begin(), handledMeetEventIDs.end());
  }
  const auto& lastStopAt = recording_.lastStopAt();
  if (!lastStopAt) return;
  const platform::Date stoppedAt = *lastStopAt;
  const auto& lastStopLinkedEvent = recording_.lastStopLinkedEvent();
  const auto candidate = chooseCandidate(events, now, [&](const CalendarEvent& event) {
    if (excluded.count(event.id()) != 0) return false;
    if (lastStopLinkedEvent && isSameEvent(event, *lastStopLinkedEvent)) return false;
    // The last stop must fall no earlier than ten minutes before the event: for a 10:00 start, a
    // stop at 9:50 qualifies and one at 9:49 doesn't. A stop after the event has begun also
    // passes.
    return event.start.addingSeconds(-kStopBeforeEventSeconds).secondsSince(stoppedAt) <= 0;
  });
  if (!candidate) return;
  const std::string id = candidate->id();
  // Noting the offer before the hook runs means the event is excluded from then on, whether or not
  // a hook is set.
  noteRecordSuggestionOffered(id, now);
  if (postRecordSuggestion) postRecordSuggestion(candidate->title, id);
  noteRecordSuggestionPosted(id);
  sendRecordSuggestionTelemetry(candidate, "shown");
}

void RecordingLinkage::noteRecordSuggestionOffered(const std::string& eventID, platform::Date at) {
  recordSuggestedAt_[eventID] = at;
}

void RecordingLinkage::noteRecordSuggestionPosted(const std::string& eventID) {
  liveRecordNotificationIDs_.insert(eventID);
}

bool RecordingLinkage::shouldWithdrawRecordSuggestion(const std::string& eventID, bool withdrawAll,
                                                      platform::Date now) const {
  if (withdrawAll) return true;
  const auto offered = recordSuggestedAt_.find(eventID);
  // An ID with no recorded offer time is withdrawn, since its age can't be told. Pruning doesn't
  // cut a notification short, because entries are kept for 1800 s and the limit here is 90 s.
  return offered == recordSuggestedAt_.end() || now.secondsSince(offered->second) >= kCandidateWindowSeconds;
}

bool RecordingLinkage::isRecentRecordSuggestion(platform::Date offeredAt, platform::Date now) {
  return now.secondsSince(offeredAt) < kRecordSuggestionSuppressionSeconds;
}

void RecordingLinkage::withdrawRecordSuggestionNotifications(platform::Date now) {
  if (liveRecordNotificationIDs_.empty()) return;
  // Outside the idle phase, or while a start is under way, an offer to record no longer applies,
  // so all notifications go regardless of age.
  const bool all = recording_.phase() != RecorderPhase::idle || recording_.isStarting();
  std::vector<std::string> selected;
  // Selection and erasure are separate loops because erasing an element while the range loop
  // stands on it would invalidate its iterator.
  for (const auto& id : liveRecordNotificationIDs_) {
    if (shouldWithdrawRecordSuggestion(id, all, now)) selected.push_back(id);
  }
  if (selected.empty()) return;
  // The IDs are forgotten before the center is looked up, so without one they are not tried again
  // on the next tick.
  for (const auto& id : selected) liveRecordNotificationIDs_.erase(id);
  platform::notify::NotificationCenter* center = recording_.notifications();
  if (!center) return;
  std::vector<std::string> identifiers;
  for (const auto& id : selected) identifiers.push_back(kRecordSuggestionPrefix + id);
  // Both calls are needed: a notification may still be waiting for delivery or may already be on
  // display.
  center->removePendingNotificationRequests(identifiers);
  center->removeDeliveredNotifications(identifiers);
}

std::optional<std::pair<std::string, RecordingTitleSource>> RecordingLinkage::stopLinkageTitle(
    const std::optional<CalendarEvent>& event, const std::optional<std::string>& finalMeetCode,
    const std::optional<std::string>& liveMeetCode, const std::string& currentTitle,
    RecordingTitleSource currentTitleSource) {
  // A title is worked out only when the final code differs from the live one; with equal codes,
  // the current title stands.
  if (!event || finalMeetCode == liveMeetCode) return std::nullopt;
  auto candidate = RecordingStartLinkage::applyMeetTitle(currentTitle, currentTitleSource, event->title);
  // Returning nothing for an unchanged title and source spares the caller a pointless edit.
  if (candidate.first == currentTitle && candidate.second == currentTitleSource) return std::nullopt;
  return candidate;
}

std::optional<std::string> RecordingLinkage::finalMeetCode(const std::optional<std::string>& stopCode,
                                                           const std::vector<CalendarEvent>& events,
                                                           platform::Date spanStart, platform::Date spanEnd) const {
  // A code the user chose or the live meeting confirmed outranks the calendar, so the events
  // aren't consulted.
  if (linkageLockedByUser_ || liveMeetCodeConfirmed_) return stopCode;
  // The linked event is known to have no Meet, so a missing code is the right answer and must not
  // be filled from an overlapping meeting.
  if (!stopCode && linkedEventWithoutMeet_) return std::nullopt;
  std::vector<CalendarEvent> withCodes;
  // Events without a code are removed before the pick, so that one of them can't win the match and
  // hide a meeting that has a code.
  for (const auto& event : events) {
    if (firstMeetCode(event.hangoutLink)) withCodes.push_back(event);
  }
  const auto match = pickCalendarEvent(withCodes, spanStart, spanEnd);
  const bool coversHalf = match && coversRecordingByTime(*match, spanStart, spanEnd);
  const auto eventCode = match ? firstMeetCode(match->event.hangoutLink) : std::nullopt;
  if (!stopCode) return coversHalf ? eventCode : std::nullopt;
  // An unconfirmed code yields only to an event that covers the recording: with stop code A and a
  // covering event of code B the result is B, while without that coverage it stays A.
  if (coversHalf && eventCode && eventCode != stopCode) return eventCode;
  return stopCode;
}

}  // namespace ostrel
