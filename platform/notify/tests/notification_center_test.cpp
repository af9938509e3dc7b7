/*
 * Drives DBusNotificationCenter against FakeNotificationServer over a real session bus, then
 * checks the centre without a service and the in-memory fake. Server and centre share one thread,
 * so replies and signals need a running event loop; the tests wait with QCoro::waitFor, waitUntil
 * and runUntilIdle. The fixture claims the service name, so nothing else on the bus may own it.
 */
#include <gtest/gtest.h>

#include <optional>

#include "fake_notification_server.h"
#include "platform/notify/dbus_notification_center.h"
#include "platform/testing/qt/run_until_idle.h"

namespace platform::notify {
namespace {

// The body holds <, & and > so that escaping shows in the posted text.
NotificationRequest stopRequest() {
  NotificationRequest request;
  request.identifier = "ostrel.autostop";
  request.title = "録音を停止しました";
  request.body = "会議 <A&B> が終わりました";
  request.categoryIdentifier = "OSTREL_STOPPED";
  request.userInfo = {{"recordingID", "20250601-093000-AbCd"}};
  return request;
}

std::vector<NotificationCategory> categories() {
  return {{"OSTREL_STOPPED", {{"open", "開く", false}, {"discard", "破棄", true}}}};
}

class NotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.registered());
    center.setNotificationCategories(categories());
    QObject::connect(&center, &NotificationCenter::responseReceived,
                     [this](const NotificationResponse& response) { responses.push_back(response); });
  }

  // Runs the event loop until add completes, which lets the server in the same thread answer.
  Result<void, Error> post(NotificationRequest request) { return QCoro::waitFor(center.add(std::move(request))); }

  // Declared before center so that the name is owned when the centre's constructor looks it up,
  // and is released after the centre is destroyed.
  FakeNotificationServer server;
  DBusNotificationCenter center;
  std::vector<NotificationResponse> responses;
};

TEST_F(NotificationCenterTest, PostsWithActionsHintsAndEscapedBody) {
  ASSERT_TRUE(post(stopRequest()));
  ASSERT_EQ(server.posted.size(), 1u);
  const auto& posted = server.posted[0];
  EXPECT_EQ(posted.summary, QStringLiteral("録音を停止しました"));
  EXPECT_EQ(posted.body, QStringLiteral("会議 &lt;A&amp;B&gt; が終わりました"));
  // The default pair, then the two actions of the category as identifier and title.
  EXPECT_EQ(posted.actions, (QStringList{"default", "開く", "open", "開く", "discard", "破棄"}));
  EXPECT_EQ(posted.hints.value("x-ostrel-category").toString(), "OSTREL_STOPPED");
  EXPECT_EQ(posted.hints.value("sound-name").toString(), "message-new-instant");
  EXPECT_EQ(posted.hints.value("desktop-entry").toString(), "com.ostrel.recorder");
  EXPECT_EQ(center.serverId("ostrel.autostop"), posted.id);
  EXPECT_EQ(QCoro::waitFor(center.authorizationStatus()), AuthorizationStatus::authorized);
}

TEST_F(NotificationCenterTest, ActionsRouteByOurIdentifierWithUserInfo) {
  ASSERT_TRUE(post(stopRequest()));
  uint id = center.serverId("ostrel.autostop");
  server.invokeAction(id + 100, "default");  // not ours
  server.invokeAction(id, "discard");
  ASSERT_TRUE(testing::waitUntil([&] { return !responses.empty(); }));
  // Lets a second, unexpected response arrive before the count is checked.
  ASSERT_TRUE(testing::runUntilIdle());
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].requestIdentifier, "ostrel.autostop");
  EXPECT_EQ(responses[0].actionIdentifier, "discard");
  EXPECT_EQ(responses[0].categoryIdentifier, "OSTREL_STOPPED");
  EXPECT_EQ(responses[0].userInfo["recordingID"], "20250601-093000-AbCd");
}

TEST_F(NotificationCenterTest, SignalsFromAnotherSenderAreIgnored) {
  ASSERT_TRUE(post(stopRequest()));
  uint id = center.serverId("ostrel.autostop");
  // Uses the right id and a known key, so only the sender check can reject it.
  server.spoofAction(id, "discard");
  // A genuine signal after the spoofed one shows that both have been delivered.
  server.invokeAction(id, "default");
  ASSERT_TRUE(testing::waitUntil([&] { return !responses.empty(); }));
  ASSERT_TRUE(testing::runUntilIdle());
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].actionIdentifier, "default");
}

TEST_F(NotificationCenterTest, ReplacingAndWithdrawing) {
  ASSERT_TRUE(post(stopRequest()));
  uint first = center.serverId("ostrel.autostop");
  auto again = stopRequest();
  again.sound = false;
  ASSERT_TRUE(post(again));
  ASSERT_EQ(server.posted.size(), 2u);
  // The server keeps the id on replacement, so the one id closed below is still first.
  EXPECT_EQ(server.posted[1].replaces, first);
  EXPECT_TRUE(server.posted[1].hints.value("suppress-sound").toBool());

  // The second identifier was never posted and is skipped, so only one id shows up in closed.
  center.removeDeliveredNotifications({"ostrel.autostop", "ostrel.meetleave"});
  ASSERT_TRUE(testing::waitUntil([&] { return !server.closed.empty(); }));
  EXPECT_EQ(server.closed, (std::vector<uint>{first}));
  EXPECT_EQ(center.serverId("ostrel.autostop"), 0u);
  server.invokeAction(first, "default");
  // Expected to run out after 300 ms: the signal is sent, but its id is no longer in delivered_,
  // so nothing is emitted.
  testing::waitUntil([&] { return !responses.empty(); }, std::chrono::milliseconds(300));
  EXPECT_TRUE(responses.empty());
}

TEST_F(NotificationCenterTest, APendingRequestWithdrawnInFlightIsClosedOnArrival) {
  auto task = center.add(stopRequest());
  // The task has already started and is suspended in its first call, so the identifier is counted
  // in inFlight_ and the withdrawal is noted.
  center.removePendingNotificationRequests({"ostrel.autostop"});
  ASSERT_TRUE(QCoro::waitFor(std::move(task)));
  ASSERT_TRUE(testing::waitUntil([&] { return !server.closed.empty(); }));
  ASSERT_EQ(server.posted.size(), 1u);
  EXPECT_EQ(server.closed, (std::vector<uint>{server.posted[0].id}));
  // Closed on arrival, so it was not recorded as delivered.
  EXPECT_EQ(center.serverId("ostrel.autostop"), 0u);
}

TEST_F(NotificationCenterTest, AServiceErrorIsTheCompletionError) {
  server.failNotifyWith = "quota";
  auto result = post(stopRequest());
  ASSERT_FALSE(result);
  // dbusError puts the server's message after the error name.
  EXPECT_NE(result.error().description.find("quota"), std::string::npos);
}

// With no fixture there is no service, so the method calls come back as errors: the status becomes
// denied and add returns a failure.
TEST(NotificationCenterWithoutService, IsDeniedAndFailsToPost) {
  DBusNotificationCenter center;
  EXPECT_EQ(QCoro::waitFor(center.authorizationStatus()), AuthorizationStatus::denied);
  EXPECT_FALSE(QCoro::waitFor(center.requestAuthorization()));
  EXPECT_FALSE(QCoro::waitFor(center.add(stopRequest())));
  // Returned without a bus call, so it works with no service.
  center.overrideAuthorizationStatus(AuthorizationStatus::provisional);
  EXPECT_EQ(QCoro::waitFor(center.authorizationStatus()), AuthorizationStatus::provisional);
}

TEST(FakeNotificationCenter, RecordsAndResponds) {
  FakeNotificationCenter center;
  std::optional<NotificationResponse> response;
  QObject::connect(&center, &NotificationCenter::responseReceived, [&](const auto& r) { response = r; });
  ASSERT_TRUE(QCoro::waitFor(center.add(stopRequest())));
  center.respond("ostrel.autostop", kDefaultActionIdentifier);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->actionIdentifier, "default");
  center.removeDeliveredNotifications({"ostrel.autostop"});
  EXPECT_EQ(center.find("ostrel.autostop"), nullptr);
  center.failNextAdd(Error{"d", 1, "x", {}});
  EXPECT_FALSE(QCoro::waitFor(center.add(stopRequest())));
}

}  // namespace
}  // namespace platform::notify
