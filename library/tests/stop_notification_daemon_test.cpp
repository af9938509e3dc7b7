/*
 * Sends a stop notification through a D-Bus notification server and follows it until the click
 * comes back as a response. Two earlier prompts are posted first, so that the stop notification
 * has something to withdraw, and the click can then reach just one notification. The test needs a
 * running dunst with its dunstctl tool, and it waits through the event loop wherever the server
 * has to answer.
 */
#include <gtest/gtest.h>

#include <QProcess>

#include <optional>

#include "library/stop_notification.h"
#include "platform/notify/dbus_notification_center.h"
#include "platform/testing/qt/run_until_idle.h"

namespace ostrel {
namespace {

using platform::notify::NotificationRequest;
using platform::notify::NotificationResponse;

TEST(StopNotificationDaemon, PostsWithdrawsThePromptsAndRoutesTheClick) {
  platform::notify::DBusNotificationCenter center;
  center.setNotificationCategories({StopNotification::category()});
  auto status = QCoro::waitFor(center.authorizationStatus());
  ASSERT_EQ(status, platform::notify::AuthorizationStatus::authorized);
  std::optional<NotificationResponse> response;
  QObject::connect(&center, &platform::notify::NotificationCenter::responseReceived,
                   [&](const NotificationResponse& r) { response = r; });

  for (const char* prompt : {"ostrel.autostop", "ostrel.meetingend"}) {
    ASSERT_TRUE(QCoro::waitFor(center.add(NotificationRequest{prompt, "録音中", "まだ録音しますか？", "OSTREL_AUTOSTOP"})));
    // A server id of 0 stands for a notification that is not shown. Checking for nonzero here
    // gives the zero checks after the post their meaning.
    ASSERT_NE(center.serverId(prompt), 0u);
  }

  auto decision = StopNotification::decide(StopReason::meetLeave, StopSaveOutcome::saved, "定例",
                                           "20250601-090000-AAAA", "20250601-080000-BBBB");
  ASSERT_TRUE(decision);
  StopNotification::post(status, *decision, "20250601-090000-AAAA", center);
  const std::string identifier = "ostrel.recording.stopped.20250601-090000-AAAA";
  // The identifier gets its server id some time after post returns, so the test polls for it
  // before it looks at the prompts.
  ASSERT_TRUE(platform::testing::waitUntil([&] { return center.serverId(identifier) != 0; }));
  EXPECT_EQ(center.serverId("ostrel.autostop"), 0u);
  EXPECT_EQ(center.serverId("ostrel.meetingend"), 0u);

  // dunst's control tool clicks the notification it shows first: only ours is left.
  QProcess::execute("dunstctl", {"action", "0"});
  ASSERT_TRUE(platform::testing::waitUntil([&] { return response.has_value(); }));
  EXPECT_EQ(response->requestIdentifier, identifier);
  EXPECT_EQ(response->categoryIdentifier, "OSTREL_STOPPED");
  EXPECT_EQ(response->actionIdentifier, platform::notify::kDefaultActionIdentifier);
  EXPECT_EQ(response->userInfo["recordingID"], "20250601-090000-AAAA");
  EXPECT_EQ(response->userInfo["mergeTargetID"], "20250601-080000-BBBB");
}

}  // namespace
}  // namespace ostrel
