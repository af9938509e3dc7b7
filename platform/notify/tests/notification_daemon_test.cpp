/*
 * Drives DBusNotificationCenter against a running notification server, with dunstctl standing in
 * for the user's click. One notification is posted and clicked so its response comes back through
 * the signal; a second is posted and withdrawn.
 */
#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <optional>

#include "platform/notify/dbus_notification_center.h"
#include "platform/testing/qt/run_until_idle.h"

namespace platform::notify {
namespace {

TEST(NotificationDaemon, ARealServerShowsClicksAndCloses) {
  DBusNotificationCenter center;
  ASSERT_EQ(QCoro::waitFor(center.authorizationStatus()), AuthorizationStatus::authorized);
  std::optional<NotificationResponse> response;
  QObject::connect(&center, &NotificationCenter::responseReceived, [&](const auto& r) { response = r; });

  NotificationRequest request{"ostrel.meetingend", "会議が終わりました", "録音を停止しますか？", "OSTREL_MEETINGEND",
                              {{"recordingID", "20250601-093000-AbCd"}}, true};
  ASSERT_TRUE(QCoro::waitFor(center.add(request)));
  // A server id of 0 stands for no notification on the server, so a posted one must have another
  // value.
  EXPECT_NE(center.serverId("ostrel.meetingend"), 0u);

  // dunst's own control tool clicks the notification it shows first.
  QProcess::execute("dunstctl", {"action", "0"});
  // The click comes back as an event, so the test waits for it before it reads the optional.
  ASSERT_TRUE(testing::waitUntil([&] { return response.has_value(); }));
  EXPECT_EQ(response->requestIdentifier, "ostrel.meetingend");
  EXPECT_EQ(response->actionIdentifier, kDefaultActionIdentifier);
  EXPECT_EQ(response->userInfo["recordingID"], "20250601-093000-AbCd");

  request.identifier = "ostrel.autostop";
  ASSERT_TRUE(QCoro::waitFor(center.add(request)));
  // Without this check, the 0 expected after removal would also pass if the notification had never
  // been registered.
  ASSERT_NE(center.serverId("ostrel.autostop"), 0u);
  center.removeDeliveredNotifications({"ostrel.autostop"});
  EXPECT_EQ(center.serverId("ostrel.autostop"), 0u);
  ASSERT_TRUE(testing::runUntilIdle());
}

}  // namespace
}  // namespace platform::notify
