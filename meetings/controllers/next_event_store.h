#pragma once

#include <QMetaObject>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/backend_session.h"
#include "backend/calendar_service.h"
#include "library/model/calendar_event.h"
#include "meetings/next_event_selection.h"
#include "platform/clock/clock.h"
#include "platform/log/logger.h"
#include "platform/qt/task_handle.h"
#include "platform/settings/defaults_store.h"

namespace platform::system {
class SleepWakeMonitor;
}

namespace ostrel {

// The signed-in user's upcoming calendar events: refreshed at once and every 300 s while
// signed in, with a 30 s tick that opens and auto-starts due Meet events and hands the
// linkage events to the recorder. Main thread, one per run.
class NextEventStore : public QObject {
  Q_OBJECT

 public:
  // Opens a link in the user's browser; true when the desktop took it.
  using UrlOpener = std::function<bool(const std::string& url)>;
  using StartRecording = std::function<void(const CalendarEvent& event, bool linkOpened)>;
  using TickHook = std::function<void(platform::Date now, const std::vector<CalendarEvent>& linkageEvents,
                                      const std::set<std::string>& handledMeetEventIDs)>;

  static constexpr const char* kAutoOpenMeetKey = "autoOpenMeet";
  static constexpr const char* kAutoStartRecordingKey = "autoStartRecordingOnMeet";
  static constexpr double kPollInterval = 300;
  static constexpr double kTickInterval = 30;

  // Starts nothing. The wake source may be absent (no refresh on wake then).
  NextEventStore(CalendarService& client, BackendSession& session, platform::Clock& clock,
                 platform::DefaultsStore& defaults, UrlOpener openURL,
                 platform::system::SleepWakeMonitor* wake = nullptr, QObject* parent = nullptr);
  ~NextEventStore() override;

  // Once: follows the session's state from now on, and refreshes on wake.
  void begin();
  void applySessionState();
  QCoro::Task<void> refresh();
  // Straight from the calendar; an unauthorized answer also ends the session.
  QCoro::Task<CalendarResult> fetchEvents(platform::Date from, platform::Date to);
  // Opens and auto-starts the due Meet events, at most once each.
  void autoOpenMeetIfDue();

  const std::vector<CalendarEvent>& events() const { return events_; }
  const std::vector<CalendarEvent>& linkageEvents() const { return linkageEvents_; }
  bool isLoading() const { return isLoading_; }
  platform::Date now() const { return now_; }
  bool started() const { return started_; }
  bool isPolling() const { return pollTask_.has_value(); }
  bool isTicking() const { return tickTask_.has_value(); }
  std::optional<CalendarEvent> nextEvent() const { return selectNextEvent(events_, now_); }
  std::vector<CalendarEvent> attendingTimedEvents() const { return ostrel::attendingTimedEvents(events_); }

  // Hooks set by the composition root; an unset one answers false or does nothing.
  StartRecording startRecording;
  std::function<bool()> isBusy;
  std::function<bool()> isScreenLocked;
  TickHook onTick;
  // Events that need no automatic action any more; pruned by every successful refresh.
  std::set<std::string> handledMeetEventIDs;
  double autoOpenLead = 60;
  // The user's calendar, for the fetch window.
  DayStart dayStart = localDayStart();

 Q_SIGNALS:
  void eventsChanged();
  void linkageEventsChanged();
  void isLoadingChanged();
  void nowChanged();

 private:
  void startPolling();
  void startTicking();
  void stopPolling();
  QCoro::Task<void> handleWake();
  void setEvents(std::vector<CalendarEvent> events);
  void setLinkageEvents(std::vector<CalendarEvent> events);
  void setIsLoading(bool loading);
  void setNow(platform::Date now);

  CalendarService& client_;
  BackendSession& session_;
  platform::Clock& clock_;
  platform::DefaultsStore& defaults_;
  UrlOpener openURL_;
  platform::system::SleepWakeMonitor* wake_;

  std::vector<CalendarEvent> events_;
  std::vector<CalendarEvent> linkageEvents_;
  bool isLoading_ = false;
  platform::Date now_;
  std::optional<platform::TaskHandle> pollTask_;
  std::optional<platform::TaskHandle> tickTask_;
  QMetaObject::Connection wakeObserver_;
  QMetaObject::Connection stateObserver_;
  bool started_ = false;
  platform::log::Logger log_{"Calendar"};
};

}  // namespace ostrel
