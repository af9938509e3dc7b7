/*
 * Drives a session that opens a URL through an injected opener and then waits for a callback URL,
 * its time limit, or a cancel. The fixture records what was opened and can make the opener report
 * failure, while a manual clock decides when time passes. The tests start a task, feed it events,
 * and check both the task's result and isPending().
 */
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <qcoro/qcorotask.h>

#include "platform/clock/manual_clock.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/web/web_auth_session.h"

namespace platform::web {
namespace {

class WebAuthSessionTest : public ::testing::Test {
 protected:
  WebAuthSessionTest() { platform::testing::pumpPostedEvents(clock); }

  ManualClock clock;
  std::vector<QUrl> opened;
  bool openerWorks = true;
  // Declared last because its opener uses the opened and openerWorks members and it takes the
  // clock; members are destroyed in reverse order, so the session goes first.
  WebAuthSession session{clock, [this](const QUrl& url) {
                           opened.push_back(url);
                           return openerWorks;
                         }};
};

TEST_F(WebAuthSessionTest, TheFirstAcceptedCallbackOfTheSchemeEndsTheSession) {
  auto accept = [](const QUrl& url) { return QUrlQuery(url).queryItemValue("state") == "good"; };
  auto task = session.start(QUrl("https://backend.test/auth/google"), "ostrelrecorder", accept);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(session.isPending());
  // Right state but wrong scheme; the next two have the right scheme, but the accept function
  // refuses a wrong or absent state.
  session.deliver(QUrl("https://elsewhere.test/?state=good"));
  session.deliver(QUrl("ostrelrecorder://auth?session=X&state=bad"));
  session.deliver(QUrl("ostrelrecorder://auth?session=X"));
  platform::testing::runUntilIdle(std::chrono::milliseconds(50));
  EXPECT_FALSE(task.isReady());
  session.deliver(QUrl("OstrelRecorder://auth?session=T&state=good"));
  auto result = QCoro::waitFor(std::move(task));
  ASSERT_TRUE(result);
  EXPECT_EQ(QUrlQuery(*result).queryItemValue("session"), "T");
  EXPECT_FALSE(session.isPending());
  session.deliver(QUrl("ostrelrecorder://auth?session=late&state=good"));  // nothing pending: dropped
}

TEST_F(WebAuthSessionTest, OneSessionAtATime) {
  auto first = session.start(QUrl("https://backend.test/a"));
  auto second = QCoro::waitFor(session.start(QUrl("https://backend.test/b")));
  EXPECT_FALSE(second);
  EXPECT_EQ(opened.size(), 1u);
  session.cancel();
  EXPECT_FALSE(QCoro::waitFor(std::move(first)));
}

TEST_F(WebAuthSessionTest, TheTimeLimitAndABrowserThatCannotOpenEndWithNothing) {
  auto task = session.start(QUrl("https://backend.test/a"));
  // The limit is 600 seconds: at 599 the session still waits, and one second more ends it.
  clock.advanceSeconds(599);
  platform::testing::runUntilIdle(std::chrono::milliseconds(50));
  EXPECT_TRUE(session.isPending());
  clock.advanceSeconds(1);
  EXPECT_FALSE(QCoro::waitFor(std::move(task)));
  EXPECT_FALSE(session.isPending());
  EXPECT_EQ(clock.pendingTimers(), 0u);

  openerWorks = false;
  EXPECT_FALSE(QCoro::waitFor(session.start(QUrl("https://backend.test/b"))));
  EXPECT_FALSE(session.isPending());
}

}  // namespace
}  // namespace platform::web
