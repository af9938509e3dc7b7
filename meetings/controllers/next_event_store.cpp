/*
 * Keeps the signed-in user's calendar events current and acts on those whose Meet call is due. The
 * session state decides when: begin() subscribes to it, and applySessionState() either starts two
 * loops or stops them and empties both lists. The poll loop awaits refresh(), which replaces
 * events_ and merges the answer into linkageEvents_; the tick loop moves now_ forward, runs
 * autoOpenMeetIfDue() and then calls onTick. handledMeetEventIDs links the loops: the tick adds
 * ids, and a successful refresh drops those no longer delivered.
 */
#include "meetings/controllers/next_event_store.h"

#include <QPointer>

#include "platform/qt/awaitables.h"
#include "platform/qt/observable.h"
#include "platform/system/sleep_wake_monitor.h"

namespace ostrel {
namespace {

const char* stateName(BackendSession::State::Kind kind) {
  switch (kind) {
    case BackendSession::State::Kind::signedIn: return "signedIn";
    case BackendSession::State::Kind::signingIn: return "signingIn";
    case BackendSession::State::Kind::signedOut: break;
  }
  return "signedOut";
}

bool isUnauthorized(const CalendarFailure& failure) {
  const auto* error = std::get_if<CalendarError>(&failure);
  return error && error->kind == CalendarError::Kind::unauthorized;
}

// A CalendarError kind without a case here would fall through to std::get, which throws when the
// variant holds something else, so a new kind needs its own line.
std::string describe(const CalendarFailure& failure) {
  if (const auto* error = std::get_if<CalendarError>(&failure)) {
    switch (error->kind) {
      case CalendarError::Kind::badResponse: return "badResponse(" + std::to_string(error->status) + ")";
      case CalendarError::Kind::notSignedIn: return "notSignedIn";
      case CalendarError::Kind::unauthorized: return "unauthorized";
      case CalendarError::Kind::server: return "server";
    }
  }
  if (const auto* error = std::get_if<platform::web::UrlError>(&failure)) return error->description;
  return std::get<platform::json::DecodingError>(failure).message;
}

}  // namespace

NextEventStore::NextEventStore(CalendarService& client, BackendSession& session, platform::Clock& clock,
                               platform::DefaultsStore& defaults, UrlOpener openURL,
                               platform::system::SleepWakeMonitor* wake, QObject* parent)
    : QObject(parent),
      client_(client),
      session_(session),
      clock_(clock),
      defaults_(defaults),
      openURL_(std::move(openURL)),
      wake_(wake),
      now_(clock.date()) {}

NextEventStore::~NextEventStore() {
  QObject::disconnect(wakeObserver_);
  QObject::disconnect(stateObserver_);
}

void NextEventStore::setEvents(std::vector<CalendarEvent> events) {
  platform::assignIfChanged(this, events_, std::move(events), &NextEventStore::eventsChanged);
}
void NextEventStore::setLinkageEvents(std::vector<CalendarEvent> events) {
  platform::assignIfChanged(this, linkageEvents_, std::move(events), &NextEventStore::linkageEventsChanged);
}
void NextEventStore::setIsLoading(bool loading) {
  platform::assignIfChanged(this, isLoading_, loading, &NextEventStore::isLoadingChanged);
}
void NextEventStore::setNow(platform::Date now) { platform::assignIfChanged(this, now_, now, &NextEventStore::nowChanged); }

void NextEventStore::begin() {
  if (started_) return;
  started_ = true;
  log_.info(std::string("begin (state=") + stateName(session_.state().kind) + ")");
  if (wake_) {
    wakeObserver_ = connect(wake_, &platform::system::SleepWakeMonitor::didWake, this, [this] {
      QPointer<NextEventStore> self(this);
      platform::spawn(this, [self](platform::CancellationToken) -> QCoro::Task<void> {
        if (!self) co_return;
        auto waking = self->handleWake();
        co_await waking;
      });
    });
  }
  // Applied once the change has taken effect, like every later one.
  stateObserver_ = connect(&session_, &BackendSession::stateChanged, this, [this] { applySessionState(); },
                           Qt::QueuedConnection);
  // The session may already be signed in and send no further change, so the present state is
  // applied at once.
  applySessionState();
}

void NextEventStore::applySessionState() {
  if (session_.state().isSignedIn()) {
    // Another signed-in state (the profile arriving) leaves the loops running.
    if (pollTask_) return;
    log_.info("signedIn → start polling + immediate refresh");
    startPolling();
    return;
  }
  log_.info("signedOut/signingIn → stop polling, clear events");
  // handledMeetEventIDs stays as it is, so events already opened are not opened again when the
  // same calendar returns after a new sign-in.
  stopPolling();
  setEvents({});
  setLinkageEvents({});
}

// The pause begins when a refresh has finished, so a refresh taking 4 s puts the starts 304 s
// apart.
void NextEventStore::startPolling() {
  if (pollTask_) pollTask_->cancel();
  QPointer<NextEventStore> self(this);
  pollTask_ = platform::spawn(this, [self](platform::CancellationToken token) -> QCoro::Task<void> {
    while (!token.isCancelled()) {
      if (!self) co_return;
      auto refreshing = self->refresh();
      co_await refreshing;
      if (!self) co_return;
      auto pause = platform::sleep(self->clock_, platform::ClockKind::continuous, platform::seconds(kPollInterval), token);
      co_await pause;
    }
  });
  startTicking();
}

void NextEventStore::startTicking() {
  if (tickTask_) tickTask_->cancel();
  QPointer<NextEventStore> self(this);
  tickTask_ = platform::spawn(this, [self](platform::CancellationToken token) -> QCoro::Task<void> {
    while (!token.isCancelled()) {
      if (!self) co_return;
      // now_ must move first: autoOpenMeetIfDue() and the hook judge by it, not by the clock.
      self->setNow(self->clock_.date());
      self->autoOpenMeetIfDue();
      // The hook sees the marks the check has just made.
      if (self->onTick) self->onTick(self->now_, self->linkageEvents_, self->handledMeetEventIDs);
      if (!self) co_return;
      auto pause = platform::sleep(self->clock_, platform::ClockKind::continuous, platform::seconds(kTickInterval), token);
      co_await pause;
    }
  });
}

void NextEventStore::stopPolling() {
  // Cancelling ends the loops at their next token check; clearing the handles makes isPolling()
  // false, which applySessionState() needs to start them again later.
  if (pollTask_) pollTask_->cancel();
  if (tickTask_) tickTask_->cancel();
  pollTask_.reset();
  tickTask_.reset();
}

QCoro::Task<void> NextEventStore::refresh() {
  if (!session_.state().isSignedIn()) co_return;
  QPointer<NextEventStore> self(this);
  setIsLoading(true);
  const int window = fetchWindowMinutes(clock_.date(), dayStart);
  auto fetching = client_.nextEvents(window);
  CalendarResult result = co_await fetching;
  // The store can be destroyed during the wait, so none of its members may be touched before this
  // test.
  if (!self) co_return;
  if (result) {
    std::vector<CalendarEvent> delivered = std::move(*result);
    setLinkageEvents(mergeLinkageEvents(linkageEvents_, delivered, clock_.date()));
    std::set<std::string> deliveredIDs;
    for (const auto& event : delivered) deliveredIDs.insert(event.id());
    // Handled A and B with B and C delivered leaves just B, so the set stays small over a long
    // run.
    std::erase_if(handledMeetEventIDs, [&](const std::string& id) { return !deliveredIDs.count(id); });
    const size_t count = delivered.size();
    setEvents(std::move(delivered));
    log_.info("refresh ok: " + std::to_string(count) + " event(s)");
  } else if (isUnauthorized(result.error())) {
    log_.error("refresh unauthorized (401) → sign out");
    // This refresh may be running inside the poll loop, whose token is now cancelled, so the loop
    // ends once control returns to it. Other failures keep the last events and the loops.
    stopPolling();
    setEvents({});
    setLinkageEvents({});
    session_.markExpired();
  } else {
    log_.error("refresh failed: " + describe(result.error()));
  }
  setIsLoading(false);
}

// Leaves isLoading, the lists and the loops alone. The result is returned even when the store is
// gone by then.
QCoro::Task<CalendarResult> NextEventStore::fetchEvents(platform::Date from, platform::Date to) {
  QPointer<NextEventStore> self(this);
  auto fetching = client_.events(from, to);
  CalendarResult result = co_await fetching;
  if (self && !result && isUnauthorized(result.error())) {
    log_.error("fetchEvents unauthorized (401) → sign out");
    session_.markExpired();
  }
  co_return result;
}

QCoro::Task<void> NextEventStore::handleWake() {
  log_.info("did wake → tick + refresh");
  // Sleep can leave now_ far behind, and nextEvent() depends on it, so it is corrected before the
  // network answers. Due Meet events are not opened here but by the tick loop.
  setNow(clock_.date());
  auto refreshing = refresh();
  co_await refreshing;
}

void NextEventStore::autoOpenMeetIfDue() {
  const bool openMeet = defaults_.boolForKey(kAutoOpenMeetKey);
  const bool autoStart = defaults_.boolForKey(kAutoStartRecordingKey);
  if (!openMeet && !autoStart) return;
  const std::vector<CalendarEvent> due = dueMeetEvents(events_, now_, handledMeetEventIDs, autoOpenLead);
  if (due.empty()) return;
  if ((isBusy && isBusy()) || (isScreenLocked && isScreenLocked())) {
    // Nothing is marked here, so the events come up again on a later tick for as long as
    // dueMeetEvents() returns them.
    log_.info("auto-open 抑止 (busy/locked): " + std::to_string(due.size()) + " 件");
    return;
  }
  for (const CalendarEvent& event : due) {
    // Marked first: a link that fails to open or a refused start is not tried again.
    handledMeetEventIDs.insert(event.id());
    log_.info(std::string("auto-open Meet: <private> (openMeet=") + (openMeet ? "true" : "false") +
              " autoStart=" + (autoStart ? "true" : "false") + ")");
    bool linkOpened = false;
    if (openMeet && openURL_) {
      // Only a Meet link proper reaches the desktop's opener; anything else counts as not opened.
      if (auto link = openableMeetLink(event.hangoutLink)) linkOpened = openURL_(*link);
    }
    // Recording is requested even when the link did not open; linkOpened is also false when
    // opening is switched off.
    if (autoStart && startRecording) startRecording(event, linkOpened);
  }
}

}  // namespace ostrel
