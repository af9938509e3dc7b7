/*
 * Checks how the status label turns its inputs into an image look, a teaser text and a tooltip,
 * and how its icons are drawn. Table-driven tests build a fresh label for each row, feed it
 * through the setters and read the derived values, so no row depends on another. The drawing test
 * samples single pixels of rendered icons. The last two tests cover the guidance token, which
 * works once per value, and the notification that suggests a recording.
 */
#include <gtest/gtest.h>

#include "app/tests/signal_counter.h"

#include "app/status_label.h"
#include "platform/notify/notification_center.h"
#include "platform/testing/qt/await_task.h"

namespace {

using ostrel::RecorderPhase;
using ostrel::StatusLabel;
using Look = StatusLabel::Look;
using SignIn = ostrel::BackendSession::SignInNotice;

// The phase outranks the sign-in notice: an expired sign-in gives the badge while idle but leaves
// the recording look unchanged.
TEST(StatusLabel, TheImageFollowsThePhaseAndTheBadgeOnlyAsksForASignInWhileIdle) {
  struct Case {
    RecorderPhase phase;
    SignIn signIn;
    Look look;
  } cases[] = {
      {RecorderPhase::idle, SignIn::none, Look::plain},          {RecorderPhase::idle, SignIn::expired, Look::badged},
      {RecorderPhase::idle, SignIn::notSignedIn, Look::badged},  {RecorderPhase::recording, SignIn::expired, Look::recording},
      {RecorderPhase::finalizing, SignIn::notSignedIn, Look::finalizing}, {RecorderPhase::recording, SignIn::none, Look::recording},
  };
  for (const auto& c : cases) {
    StatusLabel label;
    label.setPhase(c.phase);
    label.setSignInNotice(c.signIn);
    EXPECT_EQ(label.look(), c.look);
  }
}

TEST(StatusLabel, TheTeaserCutsTheTitleAndCountsDownOnlyWhileIdle) {
  // The expected texts follow from this instant: 900 seconds ahead is still a countdown of 15
  // minutes, and 901 switches to the start time, 21:15. Thirty seconds round up to one minute.
  auto now = platform::Date::fromUnixSeconds(1748779200);  // 21:00 in Tokyo
  // Fourteen characters is the longest title shown whole; a fifteenth is replaced by the ellipsis.
  const std::string fourteen = "一二三四五六七八九十一二三四";
  struct Case {
    std::string title;
    // Seconds from now to the event's start; a negative value means it has already begun.
    double ahead;
    RecorderPhase phase;
    bool enabled;
    // No value means that no teaser is shown, and the tooltip then falls back to the program's
    // name.
    std::optional<std::string> teaser;
  } cases[] = {
      {fourteen, 30, RecorderPhase::idle, true, fourteen + " (あと 1分)"},
      {fourteen + "五", 30, RecorderPhase::idle, true, fourteen + "… (あと 1分)"},
      {"定例", 900, RecorderPhase::idle, true, "定例 (あと 15分)"},
      {"定例", 901, RecorderPhase::idle, true, "定例 21:15"},
      {"定例", -1, RecorderPhase::idle, true, "定例 (進行中)"},
      {"定例", 30, RecorderPhase::recording, true, std::nullopt},
      {"定例", 30, RecorderPhase::finalizing, true, std::nullopt},
      {"定例", 30, RecorderPhase::idle, false, std::nullopt},
  };
  for (const auto& c : cases) {
    StatusLabel label(QTimeZone("Asia/Tokyo"));
    label.setNow(now);
    label.setPhase(c.phase);
    label.setTeaserEnabled(c.enabled);
    label.setNextEvent(StatusLabel::NextEvent{c.title, now.addingSeconds(c.ahead)});
    EXPECT_EQ(label.teaser(), c.teaser) << c.title << " " << c.ahead;
    EXPECT_EQ(label.tooltip(), c.teaser.value_or("ostrel レコーダー"));
  }
  // A label that was never given an event has no teaser either.
  StatusLabel none;
  EXPECT_EQ(none.teaser(), std::nullopt);
}

TEST(StatusLabel, ChangesNotifyOnlyWhenAnInputDiffers) {
  StatusLabel label;
  ostrel::testing::SignalCounter changed(&label, &StatusLabel::changed);
  // Both values are what a new label already holds, so neither call may emit.
  label.setPhase(RecorderPhase::idle);
  label.setTeaserEnabled(true);
  EXPECT_EQ(changed.count(), 0);
  label.setPhase(RecorderPhase::recording);
  label.setNow(platform::Date::fromUnixSeconds(5));
  // One emission for the phase and one for the time.
  EXPECT_EQ(changed.count(), 2);
}

// Pixels at points of the 16 pt icon, drawn at 4 pixels per point.
QColor pixelAt(const QImage& image, double x, double y) {
  // The product is truncated to a pixel index: a point at y = 15.25 lies in row 61.
  return image.pixelColor(static_cast<int>(x * 4), static_cast<int>(y * 4));
}

TEST(StatusLabel, TheImagesCutTheCornerForTheRedDotAndTheBadge) {
  const double w = StatusLabel::kIconWidth;
  const double h = StatusLabel::kIconHeight;
  QColor tint(30, 30, 30);
  QImage plain = StatusLabel::render(Look::plain, tint, 4);
  QImage recording = StatusLabel::render(Look::recording, tint, 4);
  QImage finalizing = StatusLabel::render(Look::finalizing, tint, 4);
  QImage badged = StatusLabel::render(Look::badged, tint, 4);
  // At 4 pixels per point, 63 columns make the icon slightly narrower than its 16 points of
  // height.
  EXPECT_EQ(plain.size(), QSize(63, 64));

  // The frame's bottom edge inside the 9 pt hole but outside the 6 pt dot.
  EXPECT_EQ(pixelAt(plain, w - 6.5, h - 0.75).alpha(), 255);
  // The sample lies 3.5 points left of and 2.25 below the dot's centre at (w - 3, h - 3), about
  // 4.16 away: between the dot's radius of 3 and the hole's of 4.5. The same point is opaque in
  // the plain icon, so the hole was cut there.
  EXPECT_EQ(pixelAt(recording, w - 6.5, h - 0.75).alpha(), 0);
  // The template tint everywhere else.
  EXPECT_EQ(pixelAt(recording, 3, h - 0.75).rgb(), tint.rgb());

  QColor dot = pixelAt(recording, w - 3, h - 3);
  EXPECT_EQ(dot.alpha(), 255);
  EXPECT_EQ(dot.rgb(), QColor(255, 59, 48).rgb());
  // While finalizing, the dot is drawn at about half opacity; the tolerance allows for rounding.
  EXPECT_NEAR(pixelAt(finalizing, w - 3, h - 3).alpha(), 128, 2);

  // The badge: a disc erased 3 pt in from the corner and a dot of the tint inside it.
  EXPECT_EQ(pixelAt(plain, w - 6, h - 0.75).alpha(), 255);
  // This point is 3.75 points from the badge's centre, in the erased ring around the dot.
  EXPECT_EQ(pixelAt(badged, w - 6, h - 0.75).alpha(), 0);
  EXPECT_EQ(pixelAt(badged, w - 3, h - 3).rgb(), tint.rgb());
  EXPECT_EQ(pixelAt(badged, w - 3, h - 3).alpha(), 255);
}

// Zero asks for nothing, a repeated token is refused, and a jump from 1 to 3 is accepted, so the
// values need not be consecutive.
TEST(StatusLabel, EachGuidanceTokenOpensTheWindowOnce) {
  StatusLabel label;
  EXPECT_FALSE(label.takePermissionGuidanceToken(0));
  EXPECT_TRUE(label.takePermissionGuidanceToken(1));
  EXPECT_FALSE(label.takePermissionGuidanceToken(1));
  EXPECT_TRUE(label.takePermissionGuidanceToken(3));
}

TEST(StatusLabel, ARecordSuggestionIsPostedOnlyWhenAllowedAndReplacesTheEarlierOne) {
  platform::notify::FakeNotificationCenter center;
  using platform::notify::AuthorizationStatus;
  for (auto status : {AuthorizationStatus::denied, AuthorizationStatus::notDetermined}) {
    center.setStatus(status);
    // The task has to finish before the centre is inspected, or an empty list would prove nothing.
    platform::testing::awaitTask(ostrel::postRecordSuggestionNotification(center, "定例", "e1"));
  }
  EXPECT_TRUE(center.added().empty());
  // Provisional authorisation is enough to post.
  center.setStatus(AuthorizationStatus::provisional);
  platform::testing::awaitTask(ostrel::postRecordSuggestionNotification(center, "定例", "e1"));
  ASSERT_EQ(center.added().size(), 1u);
  const auto& request = center.added().front();
  // The identifier ends in the event's id, so repeated suggestions for one event carry the same
  // identifier.
  EXPECT_EQ(request.identifier, "ostrel.recordsuggestion.e1");
  EXPECT_EQ(request.title, "録音しますか？");
  EXPECT_EQ(request.body, "『定例』が始まりました。");
  EXPECT_EQ(request.categoryIdentifier, "OSTREL_CAPTION_NOTREC");
  EXPECT_EQ(request.userInfo["recordSuggestionEventID"], "e1");
}

}  // namespace
