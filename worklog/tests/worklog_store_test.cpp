/*
 * Runs a WorklogStore with a session, URL session and client against a FakeBackend, and reads the
 * outcome from the store's phase, its selection and the recorded request bodies. The fixture holds
 * the replies and consent answers as plain members, so a test changes one, acts on the store and
 * calls settle() before it looks at the result. Checks placed before settle() are about what the
 * store does at once, without waiting for an answer. Stores built inside a test share the
 * fixture's backend, keychain and defaults, so request counts are compared with a count taken
 * earlier. The last test needs no fixture and checks the error sentences alone.
 */
#include <gtest/gtest.h>

#include "backend/session_token_store.h"
#include "backend/tests/fake_backend.h"
#include "platform/clock/manual_clock.h"
#include "platform/json/json_dates.h"
#include "platform/qt/task_handle.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "worklog/worklog_store.h"

namespace ostrel {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;
using P = WorklogStore::Phase::Kind;

// The tests mix offsets freely: 10:00+09:00 and 01:00Z are the same instant and compare equal once
// parsed.
platform::Date atWorklogStore(const char* iso) { return platform::json::parseIso8601(iso, true).value(); }

// Monday 2 June 2025: a new item "a" with one slice, a registered item "b", a changed
// item "c" whose calendar no longer matches the plan.
const char* kPlan = R"({"week":"2025-06-02","items":[)"
    R"({"key":"a","date":"2025-06-02","kind":"work","label":"A","status":"new","minutes":60,)"
    R"("slices":[{"start":"2025-06-02T01:00:00Z","end":"2025-06-02T02:00:00Z","title":"開発"}]},)"
    R"({"key":"b","date":"2025-06-03","kind":"meeting","label":"B","status":"registered","minutes":30,"slices":[],)"
    R"("calendar":[{"start":"2025-06-03T01:00:00Z","end":"2025-06-03T01:30:00Z","title":"定例"}]},)"
    R"({"key":"c","date":"2025-06-03","kind":"work","label":"C","status":"changed","minutes":90,"slices":[],)"
    R"("calendar":[{"start":"2025-06-03T03:00:00Z","end":"2025-06-03T03:45:00Z","title":"x"}]}],)"
    R"("materials":[],"cleanup":["z"]})";

// Answer to a register call: "a" now has a calendar entry equal to its slice, and "z", the cleanup
// key of kPlan, is reported as partial. "b", "c" and the cleanup list are absent, which the test
// later uses to tell this plan from the loaded one.
const char* kRegistered = R"({"week":"2025-06-02","items":[)"
    R"({"key":"a","date":"2025-06-02","kind":"work","label":"A","status":"registered","minutes":60,)"
    R"("slices":[{"start":"2025-06-02T01:00:00Z","end":"2025-06-02T02:00:00Z","title":"開発"}],)"
    R"("calendar":[{"start":"2025-06-02T01:00:00Z","end":"2025-06-02T02:00:00Z","title":"開発"}]}],)"
    R"("failed":[{"key":"z","reason":"partial"}]})";

// Members are built in declaration order, and the session, client and store take references or
// callbacks that reach the members above them. Moving a member below one that uses it breaks the
// set-up.
class WorklogStoreTest : public ::testing::Test {
 protected:
  WorklogStoreTest() {
    platform::testing::pumpPostedEvents(clock);
    backend.setHandler([this](const RecordedRequest& r) { return answer(r); });
    EXPECT_TRUE(saveSessionToken(keychain, "T"));
    QCoro::waitFor(session.restore());
    settle();
  }

  // The reply is copied when the handler runs, so changing planReply afterwards does not alter an
  // answer already chosen. The account request returns early and so never uses up delayNext. A
  // path without a reply of its own gets 200 with an empty object.
  FakeReply answer(const RecordedRequest& r) {
    if (r.path == "/x/api/me") return FakeReply::json(200, QByteArray::fromStdString("{\"email\":\"" + email + "\"}"));
    FakeReply reply = FakeReply::json(200, "{}");
    if (r.path == "/x/api/worklog/plan") reply = planReply;
    if (r.path == "/x/api/worklog/register") reply = registerReply;
    // The exchange resets the delay to 0, so with delayNext = 300 the next worklog request is
    // answered after 300 ms and the one after it without delay.
    if (delayNext) reply.delayMs = std::exchange(delayNext, 0);
    return reply;
  }

  // Waits for the network first and then for the work that the answers have queued. The assertions
  // return from this helper alone: a timeout marks the test as failed but its body goes on, so
  // tests still assert the phase before they read the plan.
  void settle() {
    ASSERT_TRUE(platform::testing::waitUntil([&] { return urlSession.inFlight() == 0; }));
    ASSERT_TRUE(platform::testing::runUntilIdle());
  }
  std::vector<RecordedRequest> planRequests() const { return backend.requestsTo("/x/api/worklog/plan"); }

  // Tuesday 3 June 2025, 10:00 in Tokyo.
  platform::ManualClock clock{atWorklogStore("2025-06-03T10:00:00+09:00")};
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  platform::web::WebAuthSession webAuth{clock, [](const QUrl&) { return true; }};
  platform::secrets::InMemoryKeychain keychain;
  platform::DefaultsStore defaults;
  // Counts the calls of the session's expiry callback, to show that one expiry is announced once.
  int expiredCalls = 0;
  BackendSession session{defaults, keychain, urlSession, webAuth, [this] { ++expiredCalls; }};
  std::string email = "user@example.com";
  FakeReply planReply = FakeReply::json(200, kPlan);
  FakeReply registerReply = FakeReply::json(200, kRegistered);
  int delayNext = 0;
  // 10:00 to 11:00 in Tokyo, which the request bodies must carry as 01:00Z to 02:00Z.
  std::vector<WorklogRecording> recordings{{"R1", "定例", atWorklogStore("2025-06-02T10:00:00+09:00"), atWorklogStore("2025-06-02T11:00:00+09:00")}};
  std::vector<WorklogWeek::Interval> asked;
  // Answers to coming consent questions, taken from the front. An empty list counts as a denial.
  std::vector<bool> grants;
  int grantCalls = 0;
  BackendWorklogClient client{session.tokenProvider(), urlSession};
  WorklogStore store{client,
                     session,
                     [this](const WorklogWeek::Interval& interval) {
                       asked.push_back(interval);
                       return recordings;
                     },
                     [this]() -> QCoro::Task<bool> {
                       ++grantCalls;
                       bool granted = grants.empty() ? false : grants.front();
                       if (!grants.empty()) grants.erase(grants.begin());
                       co_return granted;
                     },
                     clock,
                     WorklogMemory(defaults, clock)};
};

// Follows one week from idle through loading, review and registering to done, then checks when
// refresh() loads again. The steps build on each other: the request counts and the remembered
// selection depend on what ran before.
TEST_F(WorklogStoreTest, LoadsReviewsAndRegistersAWeek) {
  ASSERT_EQ(session.state(), BackendSession::State::signedIn("user@example.com"));
  EXPECT_EQ(store.phase().kind, P::idle);
  EXPECT_FALSE(store.canShowNextWeek());  // the current week, even when idle
  // The phase changes inside the call, so loading is visible before any event has been processed.
  store.refresh();
  EXPECT_EQ(store.phase().kind, P::loading);
  settle();
  ASSERT_EQ(store.phase().kind, P::review) << store.phase().message;
  ASSERT_EQ(asked.size(), 1u);
  // The recordings are asked for from Monday 00:00 to the next Monday 00:00 in Tokyo, not in UTC
  // or local time.
  EXPECT_EQ(asked[0], (WorklogWeek::Interval{atWorklogStore("2025-06-02T00:00:00+09:00"), atWorklogStore("2025-06-09T00:00:00+09:00")}));
  // The body is compared as text, so the order of the fields counts as well as their values.
  EXPECT_EQ(planRequests().at(0).body.toStdString(),
            R"({"week":"2025-06-02","recordings":[{"id":"R1","title":"定例","start":"2025-06-02T01:00:00Z",)"
            R"("end":"2025-06-02T02:00:00Z"}],"overlays":true})");
  EXPECT_EQ(store.loadedAt(), clock.date());
  EXPECT_EQ(store.loadedAccount(), "user@example.com");
  // "c" was never written by us: hand-edited, left as it stands.
  EXPECT_EQ(store.selection().checked, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(store.selection().handEdited, std::set<std::string>{"c"});
  EXPECT_EQ(store.weekItemCount(), 3);
  EXPECT_EQ(store.weekMinutes(), 60 + 30 + 45);  // "c" counts its calendar, not its 90 planned minutes
  // "a" falls on 2 June, "b" and "c" share 3 June.
  ASSERT_EQ(store.days().size(), 2u);

  // Unchecking records an exclusion; a key that no item has changes nothing.
  store.toggle("b");
  // "b" is already registered, so taking its check mark away means removing it from the calendar,
  // not merely skipping it.
  EXPECT_EQ(store.changes().keys(WorklogEffect::remove), std::vector<std::string>{"b"});
  // A new WorklogMemory has no state from the store, so this shows that the toggle reached the
  // defaults.
  EXPECT_EQ(WorklogMemory(defaults, clock).load(store.week()).excluded, std::set<std::string>{"b"});
  store.toggle("b");
  EXPECT_TRUE(WorklogMemory(defaults, clock).load(store.week()).excluded.empty());
  // A copy, not a reference, so that the comparison would notice a change made by toggle().
  const WorklogSelection before = store.selection();
  store.toggle("nope");
  EXPECT_EQ(store.selection(), before);

  store.registerPlan();
  EXPECT_EQ(store.phase().kind, P::registering);
  store.refresh();  // refused while registering
  store.leave();
  EXPECT_EQ(store.phase().kind, P::registering);
  EXPECT_FALSE(store.canShowNextWeek());
  settle();
  ASSERT_EQ(store.phase().kind, P::done) << store.phase().message;
  // Still the first load: the refresh() made while registering sent nothing.
  EXPECT_EQ(planRequests().size(), 1u);
  const RecordedRequest& registered = backend.requestsTo("/x/api/worklog/register").at(0);
  // "shown" names all items of the plan, "checked" the ones to be written, and "leave" the
  // hand-edited "c", which is to stay as the calendar has it.
  EXPECT_EQ(registered.body.toStdString(),
            R"({"week":"2025-06-02","recordings":[{"id":"R1","title":"定例","start":"2025-06-02T01:00:00Z",)"
            R"("end":"2025-06-02T02:00:00Z"}],"shown":["a","b","c"],"checked":["a","b"],"leave":["c"],"overlays":true})");
  EXPECT_EQ(store.phase().outcome->headline(), "1件を登録しました");
  // The one failure is "z": the reason "partial" is worded as stopped midway, with the advice to
  // register again.
  EXPECT_EQ(store.phase().outcome->failureNote(), "1件は途中で止まりました。もう一度登録すると揃います。");
  // The plan comes from the register reply: one item and no cleanup, where the loaded plan had
  // three items and "z" to clean up.
  EXPECT_EQ(store.phase().plan->items.size(), 1u);
  EXPECT_TRUE(store.phase().plan->cleanup.empty());
  // What was written is remembered: the registered item starts checked.
  EXPECT_EQ(store.selection().checked, std::set<std::string>{"a"});

  // Same day, same account: nothing reloads. The next day in Tokyo reloads the current week,
  // also when an earlier week is shown.
  store.refresh();
  EXPECT_EQ(store.phase().kind, P::done);
  // 27 May is a Tuesday, so the week shown starts on Monday 26 May.
  store.show(WorklogWeek(atWorklogStore("2025-05-27T12:00:00+09:00")));
  settle();
  EXPECT_TRUE(store.canShowNextWeek());
  // The first 20 characters end just after the week's closing quote, which leaves the recordings
  // out of the comparison.
  EXPECT_EQ(planRequests().back().body.toStdString().substr(0, 20), R"({"week":"2025-05-26")");
  clock.advanceSeconds(14 * 3600);  // 00:00 on Wednesday in Tokyo
  store.refresh();
  settle();
  EXPECT_EQ(store.week(), WorklogWeek(clock.date()));
  // The first load, the earlier week and the reload after midnight; the refresh() on the same day
  // added none.
  EXPECT_EQ(planRequests().size(), 3u);
}

// Covers the ways a load comes to nothing: a week that is refused, an answer overtaken by a newer
// load, an answer after leave(), and a body that cannot be decoded.
TEST_F(WorklogStoreTest, FutureWeeksAreRefusedAndStaleAnswersDropped) {
  // 10 June lies in the week of 9 June, one past the current week of 2 June, so show() neither
  // changes the phase nor sends a request.
  store.show(WorklogWeek(atWorklogStore("2025-06-10T12:00:00+09:00")));
  EXPECT_EQ(store.phase().kind, P::idle);
  EXPECT_TRUE(planRequests().empty());

  // A second load replaces the first, whose late answer changes nothing.
  planReply = FakeReply::json(200, R"({"week":"2025-06-02","items":[]})");
  delayNext = 300;
  store.load();
  // The first request must have reached the backend before planReply changes. Otherwise it could
  // pick up the full plan, and the two answers could not be told apart.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return planRequests().size() == 1; }));
  planReply = FakeReply::json(200, kPlan);
  store.load();
  settle();
  ASSERT_EQ(store.phase().kind, P::review);
  // Three items come from the second answer; the delayed first one has none.
  EXPECT_EQ(store.phase().plan->items.size(), 3u);
  EXPECT_FALSE(store.hasRequestInFlight());

  // Leaving while loading: idle, and the answer that comes later is dropped.
  delayNext = 300;
  store.load();
  // Two plan requests were made above, so the third is the one now waiting for its delayed answer.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return planRequests().size() == 3; }));
  store.leave();
  EXPECT_EQ(store.phase().kind, P::idle);
  settle();
  // 400 ms outlasts the 300 ms delay, so a late answer would have had time to change the phase.
  platform::testing::runUntilIdle(std::chrono::milliseconds(400));
  EXPECT_EQ(store.phase().kind, P::idle);
  EXPECT_FALSE(store.hasRequestInFlight());

  // A plan that does not decode.
  planReply = FakeReply::json(200, R"({"week":"2025-06-02"})");
  store.refresh();
  settle();
  EXPECT_EQ(store.phase(), WorklogStore::Phase::failed("工数を集計できませんでした。時間をおいて再度お試しください。"));
}

// The flag of needsConsent tells a first question (false) from one repeated because a granted
// consent did not help (true). The sequence is deny, grant, deny, grant, and ends with a plan that
// loads.
TEST_F(WorklogStoreTest, CalendarWriteConsentRunsOnceAndRemembersADenial) {
  planReply = FakeReply::json(403, R"({"error":"calendar_write_required"})");
  store.refresh();
  settle();
  EXPECT_EQ(store.phase(), WorklogStore::Phase::needsConsent(false));

  // Declined: back to the same question.
  grants = {false};
  platform::testing::awaitTask(store.grantConsent());
  EXPECT_EQ(store.phase(), WorklogStore::Phase::needsConsent(false));

  // Granted, but the backend still refuses: the user is told to tick the calendar box.
  grants = {true};
  platform::testing::awaitTask(store.grantConsent());
  // grantConsent() finishes once the reload has started, not when it is answered, so the phase is
  // loading here and the fresh grant is still noted.
  EXPECT_EQ(store.phase().kind, P::loading);
  EXPECT_TRUE(store.consentJustGranted());
  settle();
  // The same 403 now gives true, because it answers a load made right after a grant. The note is
  // cleared with that answer, so it does not colour later loads.
  EXPECT_EQ(store.phase(), WorklogStore::Phase::needsConsent(true));
  EXPECT_FALSE(store.consentJustGranted());

  grants = {false};
  platform::testing::awaitTask(store.grantConsent());
  // A denial returns to the question as it stood, keeping the hint about the calendar box.
  EXPECT_EQ(store.phase(), WorklogStore::Phase::needsConsent(true));

  // Granted and accepted.
  planReply = FakeReply::json(200, kPlan);
  grants = {true};
  platform::testing::awaitTask(store.grantConsent());
  settle();
  EXPECT_EQ(store.phase().kind, P::review);
  EXPECT_FALSE(store.consentJustGranted());
  EXPECT_EQ(grantCalls, 4);

  // Only from needsConsent.
  platform::testing::awaitTask(store.grantConsent());
  // The phase is review, so the call ends without asking the user: the count stays at 4.
  EXPECT_EQ(grantCalls, 4);
}

// Holds the consent open with a Completion, so that leave() can come between the question and a
// positive answer.
TEST_F(WorklogStoreTest, AConsentThatReturnsAfterTheUserLeftChangesNothing) {
  planReply = FakeReply::json(403, R"({"error":"calendar_write_required"})");
  store.refresh();
  settle();
  ASSERT_EQ(store.phase(), WorklogStore::Phase::needsConsent(false));
  const std::size_t requests = planRequests().size();
  platform::Completion answer;
  // Shares client, session and defaults with the fixture's store but has its own phase and no
  // recordings.
  WorklogStore slowStore{client, session, [](const WorklogWeek::Interval&) { return std::vector<WorklogRecording>(); },
                         [&answer]() -> QCoro::Task<bool> {
                           platform::CompletionAwaiter waiting(answer);
                           co_await waiting;
                           co_return true;
                         },
                         clock, WorklogMemory(defaults, clock)};
  slowStore.refresh();
  settle();
  ASSERT_EQ(slowStore.phase(), WorklogStore::Phase::needsConsent(false));
  // Spawned rather than awaited, since awaiting it here would block: the consent cannot finish
  // until the test completes it further down.
  platform::TaskHandle consent = platform::spawn(nullptr, [&](platform::CancellationToken) -> QCoro::Task<void> {
    auto granting = slowStore.grantConsent();
    co_await granting;
  });
  EXPECT_EQ(slowStore.phase().kind, P::consenting);
  slowStore.leave();
  answer.complete();
  // Waits for grantConsent() to end, so the checks below see what it did with the grant and not a
  // moment before it.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return consent.isDone(); }));
  settle();
  EXPECT_EQ(slowStore.phase().kind, P::idle);
  EXPECT_EQ(planRequests().size(), requests + 1);  // only slowStore's first load
}

// A 401 on a plan request ends the whole session: the token is deleted from the keychain and the
// expiry callback runs once.
TEST_F(WorklogStoreTest, UnauthorisedExpiresTheSessionAndLaterLoadsNeedASignIn) {
  planReply = FakeReply::json(401, "{}");
  store.refresh();
  settle();
  const char* signIn = "サインインが必要です。トレイのアイコンからサインインしてください。";
  EXPECT_EQ(store.phase(), WorklogStore::Phase::failed(signIn));
  EXPECT_EQ(session.state(), BackendSession::State::signedOut());
  EXPECT_TRUE(session.sessionExpired());
  EXPECT_FALSE(readSessionToken(keychain));
  EXPECT_EQ(expiredCalls, 1);

  // Signed out: every refresh reloads and ends at once without a request.
  const std::size_t requests = backend.requests().size();
  store.refresh();
  // Checked without settle(): with no session the failure is set during the call itself.
  EXPECT_EQ(store.phase(), WorklogStore::Phase::failed(signIn));
  EXPECT_EQ(backend.requests().size(), requests);
  EXPECT_EQ(expiredCalls, 1);
}

// An empty e-mail that becomes known is the same account, not a change of account, so the plan
// already loaded stays valid.
TEST_F(WorklogStoreTest, AProvisionalAccountIsLearntWithoutAReload) {
  // A session restored at launch is signed in with an empty e-mail until "api/me" answers.
  BackendSession provisional{defaults, keychain, urlSession, webAuth, [] {}};
  QCoro::waitFor(provisional.restore());
  ASSERT_TRUE(provisional.state().isProvisional());
  BackendWorklogClient provisionalClient{provisional.tokenProvider(), urlSession};
  WorklogStore early{provisionalClient, provisional, [](const WorklogWeek::Interval&) { return std::vector<WorklogRecording>(); },
                     [] () -> QCoro::Task<bool> { co_return false; }, clock, WorklogMemory(defaults, clock)};
  early.refresh();
  // The load records the account known when it starts, here still empty.
  EXPECT_EQ(early.loadedAccount(), "");
  settle();
  ASSERT_EQ(provisional.state(), BackendSession::State::signedIn("user@example.com"));
  ASSERT_EQ(early.phase().kind, P::review);
  const std::size_t requests = planRequests().size();
  early.refresh();
  // refresh() fills in the e-mail and keeps the plan; the unchanged request count below confirms
  // that nothing was loaded.
  EXPECT_EQ(early.loadedAccount(), "user@example.com");
  EXPECT_EQ(early.phase().kind, P::review);
  EXPECT_EQ(planRequests().size(), requests);
}

// Several kinds share a sentence. calendarWriteRequired has the general one, although a load that
// meets it asks for consent instead of failing.
TEST(WorklogStoreMessages, EachErrorHasItsSentence) {
  using K = WorklogError::Kind;
  const char* generic = "工数を集計できませんでした。時間をおいて再度お試しください。";
  struct Case {
    // Takes a WorklogError or a UrlError, so transport errors go through the same function.
    WorklogFailure failure;
    const char* message;
  } cases[] = {
      {WorklogError::unavailable(WorklogSource::calendar), "Google カレンダーを読み込めませんでした。時間をおいて再度お試しください。"},
      {WorklogError::unavailable(WorklogSource::dictionary), "案件の一覧を用意できませんでした。時間をおいて再度お試しください。"},
      {WorklogError::unavailable(WorklogSource::materials),
       "活動の記録（Google ドライブ）を読み込めませんでした。時間をおいて再度お試しください。"},
      {WorklogError::unavailable(std::nullopt), "カレンダーまたは案件辞書を読み込めませんでした。時間をおいて再度お試しください。"},
      {WorklogError::of(K::notSignedIn), "サインインが必要です。トレイのアイコンからサインインしてください。"},
      {WorklogError::of(K::unauthorized), "サインインが必要です。トレイのアイコンからサインインしてください。"},
      {WorklogError::of(K::inProgress), "前の登録がまだ終わっていません。1〜2 分待ってからもう一度お試しください。"},
      {WorklogError::of(K::tooManyWrites), "書き込む予定が多すぎるため登録を止めました。管理者に連絡してください。"},
      {WorklogError::of(K::network), "通信できませんでした。ネットワークを確かめてもう一度お試しください。"},
      {WorklogError::of(K::featureDisabled), "この機能は試験中のため、まだ使えません。"},
      {WorklogError::badRequest("x"), generic},
      {WorklogError::badResponse(200), generic},
      {WorklogError::of(K::server), generic},
      {WorklogError::of(K::calendarWriteRequired), generic},
      {platform::web::UrlError{platform::web::UrlErrorCode::cancelled, "cancelled"}, generic},
  };
  for (const Case& c : cases) EXPECT_EQ(WorklogStore::message(c.failure), c.message);
}

}  // namespace
}  // namespace ostrel
