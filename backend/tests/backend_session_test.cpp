/*
 * Drives the sign-in session through whole flows: browser sign-in, restoring a stored token,
 * expiry, sign-out and the calendar write grant. The fake backend plays both the sign-in page and
 * the profile endpoint, and browse() plays the browser by fetching the page and returning the
 * callback URL, which the test then hands to webAuth. Much of the checking is about order: answers
 * from the network or the keyring may arrive after the session has moved on, and must then change
 * nothing. Tests therefore call settle() before they look at a final state, or hold the keyring to
 * force a late answer.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <qcoro/qcorotask.h>

#include <thread>

#include "backend/backend_session.h"
#include "backend/session_token_store.h"
#include "backend/tests/fake_backend.h"
#include "platform/clock/manual_clock.h"
#include "platform/secrets/testing/held_keychain.h"
#include "platform/qt/task_handle.h"
#include "platform/testing/qt/await_task.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/web/single_instance.h"

namespace ostrel {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;
using Kind = BackendSession::State::Kind;

class BackendSessionTest : public ::testing::Test {
 protected:
  BackendSessionTest() {
    platform::testing::pumpPostedEvents(clock);
    // The handler reads the fixture's fields when a request arrives, so a test can change the
    // issued token or a status between two requests.
    backend.setHandler([this](const RecordedRequest& r) { return answer(r); });
  }

  // The sign-in path redirects with the issued token, the profile path answers by bearer, and
  // everything else is a 404.
  FakeReply answer(const RecordedRequest& r) {
    if (r.path == "/x/auth/google") return FakeBackend::signInRedirect(r, issuedToken);
    if (r.path == "/x/api/me") {
      std::string bearer = FakeBackend::bearer(r);
      // The map is keyed by the whole header value, such as "Bearer OLD". A bearer without an
      // entry gets a normal profile.
      if (auto it = meStatus.find(bearer); it != meStatus.end() && it->second != 200) {
        FakeReply reply = FakeReply::json(it->second, "{}");
        // The delay applies to failing replies alone; it lets a 401 for an old token arrive after
        // a newer sign-in.
        if (bearer == slowBearer) reply.delayMs = 300;
        return reply;
      }
      std::string email = bearer.substr(7) + "@example.com";
      return FakeReply::json(200, QByteArray::fromStdString("{\"email\":\"" + email +
                                                            "\",\"features\":[\"worklog\",\"summary\"]}"));
    }
    return FakeReply::json(404, "{}");
  }

  // What the browser would do with the sign-in page: follow it to our scheme's callback.
  QUrl browse(const QUrl& url) {
    platform::web::UrlRequest request;
    request.url = url;
    auto reply = platform::testing::awaitTask(urlSession.data(request));
    // The redirect itself is the wanted result, so it must not be followed. Any other outcome
    // gives an empty URL.
    if (!reply || reply->status != 302) return {};
    return QUrl::fromEncoded(reply->header("Location").value_or(QByteArray()));
  }

  // Until every request and keyring call has its answer and the answers have been applied.
  void settle() {
    // Requests come first because applying their answers can start new keyring calls, as a 401
    // does when it removes the token. A failed ASSERT leaves just this helper, not the calling
    // test.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return urlSession.inFlight() == 0; }));
    ASSERT_TRUE(platform::testing::runUntilIdle());
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !session.waitingForKeyring(); }));
  }

  void expireNotifies() {
    // The count goes up at once, while the notification is posted by a task that still needs the
    // event loop to run.
    expiredCalls++;
    platform::spawn(nullptr, [this](platform::CancellationToken) -> QCoro::Task<void> {
      auto posting = BackendSession::postExpiredNotification(notifications);
      co_await posting;
    });
  }

  platform::ManualClock clock;
  FakeBackend backend;
  platform::web::UrlSession urlSession{clock};
  std::vector<QUrl> opened;
  // No browser is started: the URL is recorded, and returning true reports that it was opened.
  platform::web::WebAuthSession webAuth{clock, [this](const QUrl& url) {
                                          opened.push_back(url);
                                          return true;
                                        }};
  platform::secrets::InMemoryKeychain keychain;
  platform::DefaultsStore defaults;
  platform::notify::FakeNotificationCenter notifications;
  int expiredCalls = 0;
  // Declared after everything it is built from, so it is destroyed before those objects.
  BackendSession session{defaults, keychain, urlSession, webAuth, [this] { expireNotifies(); }};
  QString issuedToken = "T";
  std::map<std::string, int> meStatus;
  std::string slowBearer;
};

TEST_F(BackendSessionTest, BrowserSignInAcceptsOnlyItsOwnCallbackThenLoadsTheProfile) {
  // The call runs as far as opening the browser before it returns its task, which is why the state
  // and the opened URL can be checked right away.
  auto signingIn = session.signIn();
  EXPECT_EQ(session.state().kind, Kind::signingIn);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].path(), "/x/auth/google");
  const QString state = QUrlQuery(opened[0]).queryItemValue("state");
  // The state is 32 bytes in URL-safe base64; a callback has to bring back exactly this value.
  EXPECT_EQ(QByteArray::fromBase64(state.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);

  QUrl callback = browse(opened[0]);
  ASSERT_EQ(QUrlQuery(callback).queryItemValue("state"), state);
  // Forged callbacks: no state, and another state. Neither installs a session.
  webAuth.deliver(QUrl("ostrelrecorder://auth?session=EVIL"));
  webAuth.deliver(QUrl("ostrelrecorder://auth?session=EVIL&state=" + state + "x"));
  // A short run of the event loop gives a wrongly accepted callback the time to take effect, so
  // the checks below would notice it.
  platform::testing::runUntilIdle(std::chrono::milliseconds(50));
  EXPECT_EQ(session.state().kind, Kind::signingIn);
  EXPECT_FALSE(session.token());

  // The real callback arrives the way a second launch hands it over.
  platform::web::SingleInstance instance(QStringLiteral("ostrel-recorder-session-test-%1").arg(::getpid()));
  ASSERT_TRUE(instance.listen());
  QObject::connect(&instance, &platform::web::SingleInstance::urlReceived, &webAuth,
                   &platform::web::WebAuthSession::deliver);
  // Forwarding runs on a second thread because this one has to keep the event loop going to
  // receive the URL. The process id in the name keeps test runs side by side apart.
  std::thread launch([&] { platform::web::SingleInstance::forward(QStringLiteral("ostrel-recorder-session-test-%1").arg(::getpid()), {callback.toString()}); });
  QCoro::waitFor(std::move(signingIn));
  // A std::thread that is still joinable when destroyed ends the program, so the join is needed.
  launch.join();

  EXPECT_EQ(session.state(), BackendSession::State::signedIn("T@example.com"));
  EXPECT_EQ(session.features(), (std::set<std::string>{"summary", "worklog"}));
  EXPECT_EQ(session.token(), "T");
  EXPECT_EQ(readSessionToken(keychain), "T");
  EXPECT_TRUE(session.pendingPostSignInSetup());
  // Together with the next check this shows that the flag was written as false and not just left
  // unset.
  EXPECT_TRUE(defaults.hasPersistentValue(BackendSession::kSessionExpiredKey));
  EXPECT_FALSE(defaults.boolForKey(BackendSession::kSessionExpiredKey));
  EXPECT_FALSE(defaults.boolForKey(BackendSession::kUserSignedOutKey));
  // Exactly one profile request also proves that the forged callbacks led to none.
  auto me = backend.requestsTo("/x/api/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].method, "GET");
  EXPECT_EQ(me[0].header("Authorization"), QByteArray("Bearer T"));

  // The used state is gone: replaying the callback into a later sign-in changes nothing.
  issuedToken = "U";
  auto again = session.signIn();
  webAuth.deliver(callback);
  platform::testing::runUntilIdle(std::chrono::milliseconds(50));
  EXPECT_EQ(session.state().kind, Kind::signingIn);
  EXPECT_EQ(session.token(), "T");
  session.cancelSignIn();
  QCoro::waitFor(std::move(again));
  EXPECT_EQ(session.state().kind, Kind::signedOut);
  EXPECT_EQ(session.token(), "T");  // a cancelled sign-in leaves the token as it was
}

TEST_F(BackendSessionTest, ALateKeyringAnswerAtLaunchNeverUndoesASignOut) {
  platform::secrets::testing::HeldKeychain held;
  // The token goes straight into the inner store, past the hold, as if an earlier run had saved
  // it.
  ASSERT_TRUE(saveSessionToken(held.inner, "OLD"));
  BackendSession slow{defaults, held, urlSession, webAuth, [] {}};
  // The hold must be in place before restore(), or the read could finish before the sign-out.
  held.hold();
  auto restoring = slow.restore();
  // The main thread goes on while the keyring asks; nothing is claimed about the session yet.
  EXPECT_TRUE(slow.waitingForKeyring());
  EXPECT_EQ(slow.signInNotice(), BackendSession::SignInNotice::none);
  // The sign-out overtakes the pending read. When the read then delivers "OLD", the session must
  // ignore it, and the stored copy must go as well.
  slow.signOut();
  held.release();
  QCoro::waitFor(std::move(restoring));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !slow.waitingForKeyring(); }));
  EXPECT_EQ(slow.state().kind, Kind::signedOut);
  EXPECT_FALSE(slow.token());
  EXPECT_FALSE(readSessionToken(held.inner));
  EXPECT_TRUE(backend.requestsTo("/x/api/me").empty());
  // The keyring may wait for the user to answer a prompt, so calling it on the main thread would
  // freeze the program.
  EXPECT_FALSE(held.calledOnMainThread());
}

TEST_F(BackendSessionTest, TheQuitGivesUpTheKeyringCallsNobodyAnswers) {
  platform::secrets::testing::HeldKeychain held;
  ASSERT_TRUE(saveSessionToken(held.inner, "OLD"));
  // Held by pointer so that the test can destroy the session while its keyring calls are still
  // open.
  auto slow = std::make_unique<BackendSession>(defaults, held, urlSession, webAuth, [] {});
  held.hold();
  // One call waits for the user's answer and one is queued behind it.
  auto restoring = slow->restore();
  slow->signOut();
  ASSERT_TRUE(slow->waitingForKeyring());
  slow.reset();
  // The restoring task must still come to an end after its session is gone; otherwise this wait
  // would hang.
  QCoro::waitFor(std::move(restoring));
  // Neither call reached the store, and the teardown did not wait for the held one.
  EXPECT_EQ(held.givenUpCalls(), 2);
  // The removal asked for by signOut() was given up too, so the old token is still stored.
  EXPECT_EQ(readSessionToken(held.inner), "OLD");
}

TEST_F(BackendSessionTest, ASignInDoesNotWaitForTheKeyringAndAnExpiryMeanwhileLeavesNoToken) {
  platform::secrets::testing::HeldKeychain held;
  BackendSession slow{defaults, held, urlSession, webAuth, [] {}};
  // This restore finds an empty keyring and has to finish before the hold begins, or it would be
  // stuck itself.
  QCoro::waitFor(slow.restore());
  EXPECT_EQ(slow.signInNotice(), BackendSession::SignInNotice::notSignedIn);
  held.hold();
  auto signingIn = slow.signIn();
  ASSERT_EQ(opened.size(), 1u);
  webAuth.deliver(browse(opened[0]));
  // The session counts as signed in before the token has been stored; until then it works from
  // memory.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return slow.state().isSignedIn(); }));
  EXPECT_EQ(slow.token(), "T");
  EXPECT_TRUE(slow.waitingForKeyring());
  // The backend rejects the token while the keyring still has it to store.
  slow.markExpired();
  // The pending save now runs after the token was already rejected. The removal has to win over
  // it, or the next start would restore a dead token.
  held.release();
  QCoro::waitFor(std::move(signingIn));
  ASSERT_TRUE(platform::testing::waitUntil([&] { return !slow.waitingForKeyring(); }));
  EXPECT_EQ(slow.state().kind, Kind::signedOut);
  EXPECT_FALSE(readSessionToken(held.inner));
  EXPECT_FALSE(held.calledOnMainThread());
}

TEST_F(BackendSessionTest, AnEmptySessionInTheCallbackEndsSignedOut) {
  issuedToken = "";
  auto signingIn = session.signIn();
  ASSERT_EQ(opened.size(), 1u);
  auto second = session.signIn();  // ignored while the first runs
  QCoro::waitFor(std::move(second));
  // The second call returned without opening another browser page, so there is still just one
  // state to match.
  EXPECT_EQ(opened.size(), 1u);
  webAuth.deliver(browse(opened[0]));
  QCoro::waitFor(std::move(signingIn));
  EXPECT_EQ(session.state().kind, Kind::signedOut);
  EXPECT_FALSE(session.token());
  EXPECT_FALSE(readSessionToken(keychain));
  // An empty token is not tried against the backend at all.
  EXPECT_TRUE(backend.requestsTo("/x/api/me").empty());
}

TEST_F(BackendSessionTest, A401FromTheProfileExpiresTheSessionOnce) {
  ASSERT_TRUE(saveSessionToken(keychain, "OLD"));
  meStatus["Bearer OLD"] = 401;
  QCoro::waitFor(session.restore());
  // restore() returns before the profile has been loaded, so the session is provisional until the
  // 401 is applied by settle().
  EXPECT_TRUE(session.state().isProvisional());
  settle();
  EXPECT_EQ(session.state().kind, Kind::signedOut);
  EXPECT_FALSE(session.token());
  EXPECT_FALSE(readSessionToken(keychain));
  EXPECT_TRUE(defaults.boolForKey(BackendSession::kSessionExpiredKey));
  // Expiry also writes the signed-out flag as false, which keeps it apart from a sign-out by the
  // user.
  EXPECT_TRUE(defaults.hasPersistentValue(BackendSession::kUserSignedOutKey));
  EXPECT_FALSE(defaults.boolForKey(BackendSession::kUserSignedOutKey));
  EXPECT_EQ(session.signInNotice(), BackendSession::SignInNotice::expired);
  ASSERT_EQ(notifications.added().size(), 1u);
  EXPECT_EQ(notifications.added()[0].identifier, "ostrel.session.expired");
  EXPECT_EQ(notifications.added()[0].title, "サインインが切れています");
  EXPECT_EQ(notifications.added()[0].body,
            "要約・Drive 格納・カレンダー連携が止まっています。トレイのアイコンから再サインインしてください。");

  session.markExpired();  // a second 401 of a parallel request
  platform::testing::runUntilIdle(std::chrono::milliseconds(50));
  // The token was already gone at the second call, so neither the callback nor the notification is
  // repeated.
  EXPECT_EQ(expiredCalls, 1);
  EXPECT_EQ(notifications.added().size(), 1u);

  // A re-sign-in after the expiry does not repeat the post-sign-in set-up.
  auto signingIn = session.signIn();
  webAuth.deliver(browse(opened.back()));
  QCoro::waitFor(std::move(signingIn));
  EXPECT_EQ(session.state(), BackendSession::State::signedIn("T@example.com"));
  EXPECT_FALSE(session.pendingPostSignInSetup());
  EXPECT_FALSE(session.sessionExpired());
  EXPECT_EQ(session.signInNotice(), BackendSession::SignInNotice::none);
}

TEST_F(BackendSessionTest, TheExpiryNotificationNeedsPermission) {
  notifications.setStatus(platform::notify::AuthorizationStatus::denied);
  // Denied permission drops the message silently, while provisional permission is enough to post
  // it.
  QCoro::waitFor(BackendSession::postExpiredNotification(notifications));
  EXPECT_TRUE(notifications.added().empty());
  notifications.setStatus(platform::notify::AuthorizationStatus::provisional);
  QCoro::waitFor(BackendSession::postExpiredNotification(notifications));
  EXPECT_EQ(notifications.added().size(), 1u);
}

TEST_F(BackendSessionTest, AnAnswerForAnOlderSessionIsDropped) {
  ASSERT_TRUE(saveSessionToken(keychain, "A"));
  QCoro::waitFor(session.restore());  // its api/me request is on its way
  // The request for "A" would succeed, but its answer arrives after the sign-out. Neither the
  // address nor the features may be taken from it.
  session.signOut();
  settle();
  ASSERT_EQ(backend.requestsTo("/x/api/me").size(), 1u);
  EXPECT_EQ(session.state().kind, Kind::signedOut);
  EXPECT_TRUE(session.features().empty());
  EXPECT_TRUE(session.userSignedOut());
  // A sign-out the user asked for shows no notice, unlike a missing token or an expiry.
  EXPECT_EQ(session.signInNotice(), BackendSession::SignInNotice::none);

  // A 401 meant for the old token must not end the new session.
  backend.clearRequests();
  meStatus["Bearer A"] = 401;
  // The delayed 401 for "A" is meant to arrive once "T" is signed in, where it must not expire the
  // new session.
  slowBearer = "Bearer A";
  ASSERT_TRUE(saveSessionToken(keychain, "A"));
  QCoro::waitFor(session.restore());
  auto signingIn = session.signIn();
  webAuth.deliver(browse(opened.back()));
  QCoro::waitFor(std::move(signingIn));
  settle();
  // One request was made for each token, so the late 401 really did arrive and was dropped.
  EXPECT_EQ(backend.requestsTo("/x/api/me").size(), 2u);
  EXPECT_EQ(session.state(), BackendSession::State::signedIn("T@example.com"));
  EXPECT_EQ(expiredCalls, 0);
  EXPECT_EQ(readSessionToken(keychain), "T");
}

TEST_F(BackendSessionTest, WithoutATokenNothingIsSent) {
  QCoro::waitFor(session.restore());
  EXPECT_EQ(session.state().kind, Kind::signedOut);
  EXPECT_EQ(session.signInNotice(), BackendSession::SignInNotice::notSignedIn);
  // Refreshing, granting and expiring all do nothing without a token: no request, no browser page
  // and no expiry callback.
  QCoro::waitFor(session.refreshIfProvisional());
  EXPECT_FALSE(QCoro::waitFor(session.grantCalendarWrite()));
  session.markExpired();
  platform::testing::runUntilIdle(std::chrono::milliseconds(50));
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_EQ(expiredCalls, 0);
  EXPECT_TRUE(opened.empty());
}

TEST_F(BackendSessionTest, AFailedProfileLoadStaysProvisionalUntilARefresh) {
  ASSERT_TRUE(saveSessionToken(keychain, "P"));
  // A 503 says nothing about the token, so it is kept and the session stays provisional instead of
  // expiring.
  meStatus["Bearer P"] = 503;
  QCoro::waitFor(session.restore());
  settle();
  ASSERT_EQ(backend.requestsTo("/x/api/me").size(), 1u);
  EXPECT_TRUE(session.state().isProvisional());
  // With the entry gone, the fake backend answers this bearer with a normal profile.
  meStatus.erase("Bearer P");
  QCoro::waitFor(session.refreshIfProvisional());
  EXPECT_EQ(session.state(), BackendSession::State::signedIn("P@example.com"));
}

TEST_F(BackendSessionTest, CalendarWriteKeepsTheTokenWhenTheAccountChangedMeanwhile) {
  ASSERT_TRUE(saveSessionToken(keychain, "A"));
  QCoro::waitFor(session.restore());
  settle();
  ASSERT_EQ(session.state(), BackendSession::State::signedIn("A@example.com"));

  issuedToken = "W";
  // The grant is a second browser sign-in with calendar=write in its URL, and it brings back a new
  // token.
  auto granting = session.grantCalendarWrite();
  ASSERT_EQ(opened.size(), 1u);
  QUrlQuery query(opened[0]);
  EXPECT_EQ(query.queryItemValue("calendar"), "write");
  EXPECT_FALSE(query.queryItemValue("state").isEmpty());
  EXPECT_FALSE(QCoro::waitFor(session.grantCalendarWrite()));  // one browser session at a time
  webAuth.deliver(browse(opened[0]));
  EXPECT_TRUE(QCoro::waitFor(std::move(granting)));
  EXPECT_EQ(session.token(), "W");
  EXPECT_EQ(readSessionToken(keychain), "W");
  // The state is already up to date without settle(), so the grant returns after the new profile
  // has been loaded.
  EXPECT_EQ(session.state(), BackendSession::State::signedIn("W@example.com"));

  // While the browser is open the user signs out and in as someone else.
  issuedToken = "X";
  auto second = session.grantCalendarWrite();
  // The callback is fetched now, so it carries the right state and the token "X". Its refusal
  // below is therefore due to the changed account alone.
  QUrl grantCallback = browse(opened.back());
  session.signOut();
  // The removal started by the sign-out must reach the keyring before "B" is saved; a late removal
  // would delete "B" instead.
  settle();
  ASSERT_TRUE(saveSessionToken(keychain, "B"));
  QCoro::waitFor(session.restore());
  webAuth.deliver(grantCallback);
  // The grant began under another session, so it reports failure and "X" replaces neither the
  // token in memory nor the stored one.
  EXPECT_FALSE(QCoro::waitFor(std::move(second)));
  EXPECT_EQ(session.token(), "B");
  EXPECT_EQ(readSessionToken(keychain), "B");
}

}  // namespace
}  // namespace ostrel
