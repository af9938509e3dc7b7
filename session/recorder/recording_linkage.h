#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/model/calendar_event.h"
#include "library/model/linked_event_snapshot.h"
#include "library/model/recorder_phase.h"
#include "library/model/split_suggestion.h"
#include "library/model/telemetry_event.h"
#include "platform/clock/clock.h"
#include "platform/core/date.h"
#include "platform/qt/task_handle.h"

namespace platform {
class DefaultsStore;
}

namespace platform::notify {
class NotificationCenter;
}

namespace ostrel {

struct RecordingMeta;
enum class RecordingTitleSource;

// What the running recording belongs to, and the meetings offered beside it: the Meet code
// the live captions confirmed and the calendar event it is linked to, the codes the captions
// carried, the split suggestion of a meeting that begins while recording and the record
// suggestions of one that begins shortly after a stop. Main thread.
//
// `activeLinkedEvent`, `linkagePeekToken` and `splitSuggestion` are observed (the HUD and the
// live screen follow them): a getter and a `<name>Changed` signal. The rest changes only
// through the verbs below.
class RecordingLinkage : public QObject {
  Q_OBJECT

 public:
  // What the linkage reads of the recorder.
  struct Recording {
    std::function<RecorderPhase()> phase;
    std::function<bool()> isStarting;
    std::function<const std::optional<std::string>&()> currentID;
    std::function<const std::optional<platform::Date>&()> startDate;
    // When the last recording stopped, and the event it was linked to then.
    std::function<const std::optional<platform::Date>&()> lastStopAt;
    std::function<const std::optional<LinkedEventSnapshot>&()> lastStopLinkedEvent;
    // The application's notification centre; none withdraws nothing.
    std::function<platform::notify::NotificationCenter*()> notifications;
    // The recorder's one way out for telemetry.
    std::function<void(TelemetryEvent)> sendTelemetry;
  };

  // `defaults` may be none: every setting reads as absent.
  RecordingLinkage(platform::Clock& clock, platform::DefaultsStore* defaults, Recording recording,
                   QObject* parent = nullptr);
  ~RecordingLinkage() override;

  // ---- Observed.
  const std::optional<LinkedEventSnapshot>& activeLinkedEvent() const { return activeLinkedEvent_; }
  void setActiveLinkedEvent(std::optional<LinkedEventSnapshot> value);
  // Advanced at each start: the notch view peeks at the new recording's link.
  std::int64_t linkagePeekToken() const { return linkagePeekToken_; }
  void advanceLinkagePeekToken();
  const std::optional<SplitSuggestion>& splitSuggestion() const { return splitSuggestion_; }
  void setSplitSuggestion(std::optional<SplitSuggestion> value);

  // ---- The linkage of the recording in progress.
  // A new recording's linkage as its start chose it: not confirmed live, not locked, no
  // caption codes and no split offered.
  void beginRecording(std::optional<std::string> meetCode, bool eventWithoutMeet,
                      std::optional<LinkedEventSnapshot> linkedEvent);
  // The user linked the recording to `linkedEvent` (or to none): locked, confirmed, and the
  // split offer withdrawn.
  void lockToUserChoice(std::optional<std::string> meetCode, bool eventWithoutMeet,
                        std::optional<LinkedEventSnapshot> linkedEvent);
  // The live meeting moved to `code` at `audioSeconds`; the code the recording began with is
  // kept for the stop's reports.
  void switchMeetCode(const std::string& code, double audioSeconds);
  // The live captions confirmed `code` at `audioSeconds` for a recording whose code was not
  // seen live yet: an earlier code gives way to it there.
  void confirmLiveMeetCode(const std::string& code, double audioSeconds);
  // Every Meet code the captions carried while recording.
  void noteCaptionCode(const std::string& code);
  // Back to rest after a stop.
  void reset();
  const std::optional<std::string>& currentMeetCode() const { return currentMeetCode_; }
  // Where in the audio the current Meet code took over from an earlier one.
  const std::optional<double>& meetCodeActiveSinceSeconds() const { return meetCodeActiveSinceSeconds_; }
  bool liveMeetCodeConfirmed() const { return liveMeetCodeConfirmed_; }
  bool linkedEventWithoutMeet() const { return linkedEventWithoutMeet_; }
  bool linkageLockedByUser() const { return linkageLockedByUser_; }
  // The code the recording had before the live meeting first moved to another.
  const std::optional<std::string>& metaMeetCodeBeforeSwitch() const { return metaMeetCodeBeforeSwitch_; }
  const std::set<std::string>& liveCaptionCodes() const { return liveCaptionCodes_; }
  bool currentMeetCodeSeenLive() const;
  // The code the stop's reports name: the one before the first switch, else the current one.
  const std::optional<std::string>& reportedMeetCode() const;

  // A code from outside is taken only in the Meet shape (it becomes a file name and a
  // meta.json value); anything else is logged and ignored.
  static bool acceptsMeetCode(const std::string& code);
  // The live Meet code into meta.json; a linked event of another Meet code is dropped with its
  // attendees, whose names are given back.
  static std::vector<std::string> applyMeetCodeToMeta(RecordingMeta& meta, const std::string& code);
  // Same Google event identifier, or same title, start and end when either has none.
  static bool isSameEvent(const CalendarEvent& event, const LinkedEventSnapshot& linked);
  // The Meet code a stopped recording keeps: the live one when confirmed or locked, else that
  // of a calendar event which time alone gives the recording (coversRecordingByTime).
  std::optional<std::string> finalMeetCode(const std::optional<std::string>& stopCode,
                                           const std::vector<CalendarEvent>& events, platform::Date spanStart,
                                           platform::Date spanEnd) const;
  // The title the event a stop links implies: none without an event or when the final Meet
  // code is the live one, else the event's title unless the user named the recording, and
  // only when that changes the title or its source.
  static std::optional<std::pair<std::string, RecordingTitleSource>> stopLinkageTitle(
      const std::optional<CalendarEvent>& event, const std::optional<std::string>& finalMeetCode,
      const std::optional<std::string>& liveMeetCode, const std::string& currentTitle,
      RecordingTitleSource currentTitleSource);

  // ---- Split suggestions.
  // Offers a split for the event of the new Meet code among `events`, else for another meeting.
  void suggestSplitForMeetCode(const std::string& code, const std::vector<CalendarEvent>& events);
  void showSplitSuggestion(std::optional<CalendarEvent> event, std::string title, SplitSuggestion::Trigger trigger);
  void clearSplitSuggestion(bool report);
  void sendSplitSuggestionTelemetry(SplitSuggestion::Trigger trigger, const std::string& action);
  // The events a split was offered for in this recording; none is offered twice.
  const std::set<std::string>& suggestedSplitEventIDs() const { return suggestedSplitEventIDs_; }
  // The wait after which the split offer expires; none without an offer.
  const std::optional<platform::TaskHandle>& splitExpiryTask() const { return splitExpiryTask_; }

  // ---- Record suggestions.
  // The next-event store's 30 s tick: split suggestions while recording, record suggestions
  // shortly after a stop.
  void handleCalendarEventStarted(platform::Date now, const std::vector<CalendarEvent>& events,
                                  const std::set<std::string>& handledMeetEventIDs);
  bool shouldWithdrawRecordSuggestion(const std::string& eventID, bool withdrawAll, platform::Date now) const;
  // An offer stays in recordSuggestedAt for less than 1800 s.
  static bool isRecentRecordSuggestion(platform::Date offeredAt, platform::Date now);
  void withdrawRecordSuggestionNotifications(platform::Date now);
  void sendRecordSuggestionTelemetry(const std::optional<CalendarEvent>& event, const std::string& action);
  // The event's record suggestion was offered at `at`: no other offer of it for half an hour.
  void noteRecordSuggestionOffered(const std::string& eventID, platform::Date at);
  // Its notification was posted: withdrawn 90 s after the offer, or at once by a start.
  void noteRecordSuggestionPosted(const std::string& eventID);
  const std::set<std::string>& liveRecordNotificationIDs() const { return liveRecordNotificationIDs_; }
  // Posts the record suggestion of a meeting that began; the poster checks the authorisation.
  // Set by the composition root to the system's notifications; tests stand in for them.
  std::function<void(const std::string& title, const std::string& eventID)> postRecordSuggestion;

 Q_SIGNALS:
  void activeLinkedEventChanged();
  void linkagePeekTokenChanged();
  void splitSuggestionChanged();

 private:
  platform::Clock& clock_;
  platform::DefaultsStore* defaults_ = nullptr;
  Recording recording_;
  std::optional<LinkedEventSnapshot> activeLinkedEvent_{};
  std::int64_t linkagePeekToken_ = 0;
  std::optional<SplitSuggestion> splitSuggestion_{};
  std::optional<std::string> currentMeetCode_;
  std::optional<double> meetCodeActiveSinceSeconds_;
  bool liveMeetCodeConfirmed_ = false;
  bool linkedEventWithoutMeet_ = false;
  bool linkageLockedByUser_ = false;
  std::optional<std::string> metaMeetCodeBeforeSwitch_;
  std::set<std::string> liveCaptionCodes_;
  std::int64_t splitSuggestionToken_ = 0;
  std::optional<platform::TaskHandle> splitExpiryTask_;
  std::set<std::string> suggestedSplitEventIDs_;
  std::map<std::string, platform::Date> recordSuggestedAt_;
  std::set<std::string> liveRecordNotificationIDs_;
};

}  // namespace ostrel
