/*
 * Runs NextEventStore against a scripted calendar, a fake backend for the session and a manual
 * clock. begin() follows the sign-in state: signed in, the store fetches every 300 s and ticks
 * every 30 s; signed out, both loops stand still. A successful fetch replaces the events and
 * prunes the handled ids, and a tick opens and starts the Meet events that are due, marks them as
 * handled and then calls onTick. The tests set the calendar's answer with deliver(), move time
 * with pass() and read what the opener, the two hooks and the log received.
 */
#include "meetings/controllers/next_event_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "backend/session_token_store.h"
#include "backend/tests/fake_backend.h"
#include "platform/clock/manual_clock.h"
#include "platform/log/log_sinks.h"
#include "platform/system/sleep_wake_monitor.h"
#include "platform/system/testing/fake_session_services.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;
using S = NextEventStore;

// A calendar that answers from a script, the last answer over and over.
class FakeCalendar : public CalendarService {
 public:
  QCoro::Task<CalendarResult> nextEvents(int window) override {
    windows.push_back(window);
    // Copied before the script moves on, since pop_front() destroys the element. The last answer
    // is never popped, and front() needs one to be there, so `answers` must not be set to an empty
    // list.
    CalendarResult answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    co_return answer;
  }
  QCoro::Task<CalendarResult> events(platform::Date from, platform::Date to) override {
    ranges.emplace_back(from, to);
    co_return rangeAnswer;
  }
  std::deque<CalendarResult> answers{CalendarResult(std::vector<CalendarEvent>{})};
  CalendarResult rangeAnswer = std::vector<CalendarEvent>{};
  std::vector<int> windows;
  std::vector<std::pair<platform::Date, platform::Date>> ranges;
};

CalendarResult failure(CalendarError error) { return platform::fail(CalendarFailure(error)); }

class NextEventStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::pumpPostedEvents(clock);
    // Answering the profile request is what lets settle() turn a provisional sign-in into a full
    // one.
    backend.setHandler([this](const RecordedRequest& r) {
      if (r.path == "/x/api/me") return FakeReply::json(200, "{\"email\":\"user@example.com\"}");
      return FakeReply::json(404, "{}");
    });
    defaults.setBool(S::kAutoOpenMeetKey, true);
    defaults.setBool(S::kAutoStartRecordingKey, true);
    store.startRecording = [this](const CalendarEvent& event, bool opened) { starts.emplace_back(event.title, opened); };
    store.onTick = [this](platform::Date now, const std::vector<CalendarEvent>& linkage,
                          const std::set<std::string>& handled) { ticks.push_back({now, linkage, handled}); };
  }

  void signIn() {
    // The token must be in the keychain before restore() looks for one. The session is then signed
    // in provisionally until the profile arrives, which settle() waits for.
    ASSERT_TRUE(saveSessionToken(keychain, "T"));
    QCoro::waitFor(session.restore());
  }
  void settle() {
    // Replies do not follow the manual clock, so this waits for the requests in flight first and
    // then runs what their results have posted.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return urlSession.inFlight() == 0; }));
    ASSERT_TRUE(platform::testing::runUntilIdle());
  }
  void pass(double seconds) {
    // One jump may cover several timers: 300 s of signed-in time hold ten ticks and a poll.
    clock.advanceSeconds(seconds);
    platform::testing::runUntilIdle();
  }
  CalendarEvent meetEvent(const std::string& title, double startsIn, std::string link = "https://meet.google.com/abc-defg-hij") {
    CalendarEvent event;
    event.title = title;
    // The start is relative to the clock's present time, so an event built after pass() is placed
    // from the new time.
    event.start = platform::Date::fromUnixSeconds(clock.date().unixSeconds() + startsIn);
    event.end = platform::Date::fromUnixSeconds(event.start.unixSeconds() + 1800);
    event.hangoutLink = std::move(link);
    return event;
  }
  void deliver(std::vector<CalendarEvent> events) { calendar.answers = {CalendarResult(std::move(events))}; }
  // Compares whole lines, so an expected text must match the log message in full.
  int logged(const std::string& line) const {
    const auto messages = sink->messages();
    return int(std::count(messages.begin(), messages.end(), line));
  }

  // Holds copies, so that a later change in the store does not alter what a tick saw.
  struct Tick {
    platform::Date now;
    std::vector<CalendarEvent> linkage;
    std::set<std::string> handled;
  };

  platform::ManualClock clock;
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  platform::web::WebAuthSession webAuth{clock, [](const QUrl&) { return true; }};
  platform::secrets::InMemoryKeychain keychain;
  platform::DefaultsStore defaults;
  int expiredCalls = 0;
  BackendSession session{defaults, keychain, urlSession, webAuth, [this] { ++expiredCalls; }};
  FakeCalendar calendar;
  std::vector<std::string> opened;
  bool openAnswer = true;
  std::shared_ptr<platform::log::CaptureSink> sink = std::make_shared<platform::log::CaptureSink>();
  platform::log::ScopedSink scopedSink{sink};
  // The opener's return value says whether the link was taken; openAnswer lets a test refuse it.
  NextEventStore store{calendar, session, clock, defaults, [this](const std::string& url) {
                         opened.push_back(url);
                         return openAnswer;
                       }};
  std::vector<std::pair<std::string, bool>> starts;
  std::vector<Tick> ticks;
};

TEST_F(NextEventStoreTest, BeginWhileSignedOutRunsNothingAndASecondBeginDoesNothing) {
  store.begin();
  store.begin();
  // Long enough for two polls and twenty ticks, had either loop been running.
  pass(600);
  EXPECT_EQ(logged("begin (state=signedOut)"), 1);
  EXPECT_EQ(logged("signedOut/signingIn → stop polling, clear events"), 1);
  EXPECT_FALSE(store.isPolling());
  EXPECT_FALSE(store.isTicking());
  EXPECT_TRUE(calendar.windows.empty());
  EXPECT_TRUE(ticks.empty());
}

TEST_F(NextEventStoreTest, AProvisionalSignInPollsAtOnceAndEveryThreeHundredSecondsWithoutRestarting) {
  signIn();
  ASSERT_TRUE(session.state().isProvisional());
  store.begin();
  EXPECT_EQ(calendar.windows.size(), 1u);
  EXPECT_EQ(ticks.size(), 1u);
  settle();  // the profile arrives: another signed-in state
  ASSERT_EQ(session.state(), BackendSession::State::signedIn("user@example.com"));
  EXPECT_EQ(calendar.windows.size(), 1u);
  EXPECT_EQ(logged("signedIn → start polling + immediate refresh"), 1);
  // 299 + 1 s shows the interval to the second, and that the second signed-in state did not
  // restart it. The ticks are one at begin() plus 300 / 30, which makes 11.
  pass(299);
  EXPECT_EQ(calendar.windows.size(), 1u);
  pass(1);
  EXPECT_EQ(calendar.windows.size(), 2u);
  EXPECT_EQ(ticks.size(), 11u);  // every 30 s
  EXPECT_EQ(ticks.back().now, clock.date());
}

TEST_F(NextEventStoreTest, ARefreshPrunesHandledIdsAndKeepsRecentlyStartedEventsForLinking) {
  CalendarEvent running = meetEvent("進行中", -600);
  CalendarEvent later = meetEvent("後で", 7200);
  deliver({later, running});
  signIn();
  settle();
  store.begin();
  EXPECT_EQ(store.events(), (std::vector<CalendarEvent>{later, running}));
  EXPECT_EQ(store.linkageEvents(), (std::vector<CalendarEvent>{running, later}));  // by start
  // One id that the next delivery will lack and one that belongs to no event. An empty delivery
  // must drop both.
  store.handledMeetEventIDs = {running.id(), "gone"};

  deliver({});
  platform::testing::awaitTask(store.refresh());
  EXPECT_TRUE(store.events().empty());
  EXPECT_TRUE(store.handledMeetEventIDs.empty());
  // `running` began 600 s ago and stays for linking though the calendar no longer lists it;
  // `later` has not started and goes.
  EXPECT_EQ(store.linkageEvents(), std::vector<CalendarEvent>{running});
  EXPECT_EQ(logged("refresh ok: 0 event(s)"), 1);
  EXPECT_FALSE(store.isLoading());
}

TEST_F(NextEventStoreTest, AServerErrorKeepsTheEventsAndAnUnauthorizedOneSignsOutAndStopsBothLoops) {
  CalendarEvent event = meetEvent("定例", 7200);
  deliver({event});
  signIn();
  settle();
  store.begin();
  store.handledMeetEventIDs = {event.id()};

  // A server error is treated as passing: the last events stay and polling goes on to the next
  // round.
  calendar.answers = {failure(CalendarError::server())};
  pass(300);
  EXPECT_EQ(store.events(), std::vector<CalendarEvent>{event});
  EXPECT_EQ(logged("refresh failed: server"), 1);
  EXPECT_TRUE(store.isPolling());

  calendar.answers = {failure(CalendarError::unauthorized())};
  pass(300);
  EXPECT_EQ(logged("refresh unauthorized (401) → sign out"), 1);
  EXPECT_TRUE(store.events().empty());
  EXPECT_TRUE(store.linkageEvents().empty());
  // The two event lists are emptied by the sign-out, but the handled ids are kept.
  EXPECT_EQ(store.handledMeetEventIDs, std::set<std::string>{event.id()});
  EXPECT_EQ(session.state(), BackendSession::State::signedOut());
  EXPECT_EQ(expiredCalls, 1);
  EXPECT_FALSE(store.isPolling());
  EXPECT_FALSE(store.isTicking());
  EXPECT_FALSE(store.isLoading());
  const size_t fetches = calendar.windows.size();
  const size_t tickCount = ticks.size();
  // Three polls and thirty ticks would fit in this time.
  pass(900);
  EXPECT_EQ(calendar.windows.size(), fetches);
  EXPECT_EQ(ticks.size(), tickCount);
}

TEST_F(NextEventStoreTest, FetchEventsPassesErrorsOnAndEndsTheSessionWhenUnauthorized) {
  signIn();
  settle();
  const platform::Date from = clock.date();
  const platform::Date to = platform::Date::fromUnixSeconds(from.unixSeconds() + 86400);
  // The store has not begun, so the range request stands alone. The caller gets the error either
  // way, but a 401 also ends the session whereas a 503 leaves it signed in.
  calendar.rangeAnswer = failure(CalendarError::badResponse(503));
  CalendarResult other = platform::testing::awaitTask(store.fetchEvents(from, to));
  ASSERT_FALSE(other);
  EXPECT_EQ(std::get<CalendarError>(other.error()), CalendarError::badResponse(503));
  EXPECT_TRUE(session.state().isSignedIn());

  calendar.rangeAnswer = failure(CalendarError::unauthorized());
  CalendarResult refused = platform::testing::awaitTask(store.fetchEvents(from, to));
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<CalendarError>(refused.error()), CalendarError::unauthorized());
  EXPECT_EQ(expiredCalls, 1);
  EXPECT_EQ(logged("fetchEvents unauthorized (401) → sign out"), 1);
  EXPECT_EQ(calendar.ranges.size(), 2u);
  EXPECT_TRUE(calendar.windows.empty());
}

TEST_F(NextEventStoreTest, ADueMeetEventIsOpenedAndStartedOnceUnderEachSetting) {
  struct Row {
    bool openMeet;
    bool autoStart;
    bool openerTakesIt;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, bool>> starts;
    bool marked;
  };
  const std::string link = "https://meet.google.com/abc-defg-hij";
  // A start carries true when a link was opened and taken; if opening is off or the opener
  // refuses, the recording starts with false. The event is marked in each of these cases, a
  // refusal included, and stays unmarked when both settings are off.
  for (const Row& row : {Row{true, true, true, {link}, {{"定例", true}}, true},
                         Row{true, false, true, {link}, {}, true},
                         Row{false, true, true, {}, {{"定例", false}}, true},
                         Row{true, true, false, {link}, {{"定例", false}}, true},
                         Row{false, false, true, {}, {}, false}}) {
    SCOPED_TRACE(std::to_string(row.openMeet) + std::to_string(row.autoStart) + std::to_string(row.openerTakesIt));
    // The first row signs in; the session then lasts for the others.
    if (!session.state().isSignedIn()) {
      signIn();
      settle();
    }
    opened.clear();
    starts.clear();
    sink->clear();
    // The clock stands still in this loop, so the rows deliver equal events; a mark left over from
    // the row before would hold this one back.
    store.handledMeetEventIDs.clear();
    defaults.setBool(S::kAutoOpenMeetKey, row.openMeet);
    defaults.setBool(S::kAutoStartRecordingKey, row.autoStart);
    openAnswer = row.openerTakesIt;
    CalendarEvent event = meetEvent("定例", 30);
    deliver({event});
    platform::testing::awaitTask(store.refresh());
    store.autoOpenMeetIfDue();
    // Where the first call left a mark, the second must add nothing, which the single entries
    // below confirm.
    store.autoOpenMeetIfDue();
    EXPECT_EQ(opened, row.opened);
    EXPECT_EQ(starts, row.starts);
    EXPECT_EQ(store.handledMeetEventIDs.count(event.id()) == 1, row.marked);
    EXPECT_EQ(sink->messages().size() > 1, row.marked);  // beyond the refresh line, nothing when both are off
  }
}

TEST_F(NextEventStoreTest, TheTickActsOnEventsThatComeDueAndItsHookSeesTheMarks) {
  CalendarEvent soon = meetEvent("まもなく", 90);
  CalendarEvent plain = meetEvent("会議室", 60);
  plain.hangoutLink.reset();
  CalendarEvent allDay = meetEvent("終日", 0);
  allDay.isAllDay = true;
  CalendarEvent declined = meetEvent("欠席", 0);
  declined.attending = false;
  deliver({soon, plain, allDay, declined});
  signIn();
  settle();
  store.begin();
  EXPECT_TRUE(starts.empty());  // 90 s ahead: not yet due
  // Brings the first event's start to 60 s ahead, the edge of the window. The others have no link,
  // last all day or were declined.
  pass(30);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].first, "まもなく");
  // The hook sees the id marked in the same tick, so it runs after the auto-open check.
  EXPECT_EQ(ticks.back().handled, std::set<std::string>{soon.id()});
  pass(120);
  EXPECT_EQ(starts.size(), 1u);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(NextEventStoreTest, ABusyRecorderOrALockedScreenHoldsBackWhileTheEventStaysDue) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked);
    starts.clear();
    sink->clear();
    bool holding = true;
    // Each round uses one of the two reasons to hold back, and `holding` switches it off halfway.
    store.isBusy = [&] { return !locked && holding; };
    store.isScreenLocked = [&] { return locked && holding; };
    CalendarEvent event = meetEvent(locked ? "ロック中" : "録音中", 60);
    deliver({event});
    if (!store.started()) {
      signIn();
      settle();
      store.begin();
    } else {
      platform::testing::awaitTask(store.refresh());
      store.autoOpenMeetIfDue();  // the tick that follows the delivery
    }
    pass(30);
    EXPECT_TRUE(starts.empty());
    // Held back once at 60 s ahead and once at 30 s. The event is left unmarked, so a later tick
    // can still act on it.
    EXPECT_EQ(logged("auto-open 抑止 (busy/locked): 1 件"), 2);
    EXPECT_FALSE(store.handledMeetEventIDs.count(event.id()));
    holding = false;
    pass(30);  // the start now, still inside the window
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first, event.title);
    // Takes the event out of the due window before the next round. A multiple of 30 s keeps the
    // ticks in step with the events built there.
    pass(300);
  }
}

TEST_F(NextEventStoreTest, OnlyMeetLinksReachTheOpener) {
  // The first four are not https Meet links, yet each belongs to an event that is otherwise due.
  const std::vector<std::string> links = {"javascript:alert(1)", "file:///etc/passwd", "https://evil.example/",
                                          "ostrelrecorder://auth?session=x", "https://meet.google.com/abc-defg-hij"};
  std::vector<CalendarEvent> events;
  for (size_t i = 0; i < links.size(); ++i) events.push_back(meetEvent("会議" + std::to_string(i), 10, links[i]));
  deliver(events);
  signIn();
  settle();
  store.begin();
  EXPECT_EQ(opened, std::vector<std::string>{"https://meet.google.com/abc-defg-hij"});
  // Every one is marked and started, system audio at once where nothing was opened.
  ASSERT_EQ(starts.size(), links.size());
  for (size_t i = 0; i < links.size(); ++i) EXPECT_EQ(starts[i].second, i + 1 == links.size()) << links[i];
  EXPECT_EQ(store.handledMeetEventIDs.size(), links.size());
}

TEST_F(NextEventStoreTest, AnEventStartedByTheUserIsNeverOpenedAndOneDeliveredAgainIsActedOnAgain) {
  CalendarEvent accepted = meetEvent("提案から開始", 30);
  CalendarEvent returning = meetEvent("戻る", 30, "https://meet.google.com/xyz-abcd-efg");
  store.handledMeetEventIDs.insert(accepted.id());  // as the recorder's hook does
  deliver({accepted, returning});
  signIn();
  settle();
  store.begin();
  EXPECT_EQ(opened, std::vector<std::string>{"https://meet.google.com/xyz-abcd-efg"});

  deliver({accepted});  // one refresh drops it
  // Pruning removes the id of `returning`, which is absent from this delivery, while `accepted`
  // stays listed and keeps its mark. When `returning` comes back it counts as new, and 30 s later,
  // at its start, it is opened and started a second time.
  platform::testing::awaitTask(store.refresh());
  deliver({accepted, returning});
  platform::testing::awaitTask(store.refresh());
  pass(30);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://meet.google.com/xyz-abcd-efg",
                                              "https://meet.google.com/xyz-abcd-efg"}));
  EXPECT_EQ(starts.size(), 2u);
}

TEST_F(NextEventStoreTest, AWakeRefreshesAtOnceWithoutTheAutoOpenCheck) {
  platform::system::testing::FakeLogind logind;
  ASSERT_TRUE(logind.registered());
  platform::system::SleepWakeMonitor wake;
  // A store of its own, because the fixture's was built without a monitor; that one is never begun
  // here.
  NextEventStore waking{calendar, session, clock, defaults, [this](const std::string& url) {
                          opened.push_back(url);
                          return true;
                        }, &wake};
  signIn();
  settle();
  waking.begin();
  ASSERT_EQ(calendar.windows.size(), 1u);
  // Puts the wake between two ticks, at 10 s. The event then starts at 40 s, so it is already
  // within reach of the check when the wake's refresh brings it in, and yet stays unopened until
  // the tick at 30 s.
  pass(10);
  deliver({meetEvent("定例", 30)});
  // false is logind's signal that the sleep is over. Its arrival is not tied to the manual clock,
  // hence the wait below.
  logind.prepareForSleep(false);
  ASSERT_TRUE(platform::testing::waitUntil([&] { return calendar.windows.size() == 2; }));
  EXPECT_EQ(waking.now(), clock.date());
  EXPECT_EQ(waking.events().size(), 1u);
  EXPECT_TRUE(opened.empty());  // the next tick opens it
  EXPECT_EQ(logged("did wake → tick + refresh"), 1);
  pass(20);
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace ostrel
