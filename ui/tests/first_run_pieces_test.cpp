/*
 * Checks the onboarding steps, the setup window that walks through them, the popover fitting
 * arithmetic, the next-event texts and the menu bar balloon. The setup window test shares one
 * defaults store between the state and the model, so the mark of a completed run can be read back
 * from it. The balloon tests work on a manual clock, with screens and a pointer that change only
 * by hand. After the balloon's time is up, the event loop runs until idle before the panel is
 * expected to be gone.
 */
#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/menu_bar_balloon_controller.h"
#include "ui/next_event_detail.h"
#include "ui/onboarding_state.h"
#include "ui/setup_window_model.h"
#include "ui/testing/fake_hud_panel_host.h"
#include "ui/testing/fake_screen_provider.h"

namespace {

using ostrel::ScreenRect;
using ostrel::testing::FakeScreenProvider;
namespace Fit = ostrel::PopoverWindowFitter;

TEST(OnboardingState, StepsAndUnchangedWritesAreSilent) {
  platform::DefaultsStore defaults;
  ostrel::OnboardingState state(defaults);
  int changes = 0;
  QObject::connect(&state, &ostrel::OnboardingState::stepChanged, [&] { ++changes; });
  EXPECT_EQ(state.step(), ostrel::OnboardingState::SetupStep::welcome);
  // A fresh store already reads as welcome, so this write changes nothing and must not emit.
  state.setStep(ostrel::OnboardingState::SetupStep::welcome);
  EXPECT_EQ(changes, 0);
  state.setStep(ostrel::OnboardingState::SetupStep::signIn);
  EXPECT_EQ(changes, 1);
  // Raw values outside the steps give nothing and are not clamped: 4 is the last step, so 5 and -1
  // are both refused.
  EXPECT_EQ(ostrel::OnboardingState::stepFromRaw(5), std::nullopt);
  EXPECT_EQ(ostrel::OnboardingState::stepFromRaw(-1), std::nullopt);
  EXPECT_EQ(ostrel::OnboardingState::stepFromRaw(4), ostrel::OnboardingState::SetupStep::finish);
  EXPECT_EQ(ostrel::OnboardingState::kAllSteps.front(), ostrel::OnboardingState::SetupStep::welcome);
  EXPECT_EQ(ostrel::OnboardingState::kAllSteps.back(), ostrel::OnboardingState::SetupStep::finish);
}

TEST(SetupWindowModel, StepsOneAtATimeAndOnlyTheLastStepCompletes) {
  platform::DefaultsStore defaults;
  ostrel::OnboardingState state(defaults);
  ostrel::SetupWindowModel setup(state);
  int completed = 0;
  QObject::connect(&setup, &ostrel::SetupWindowModel::completed, [&] { ++completed; });

  // Going back on the first step stays at 0.
  setup.goBack();
  EXPECT_EQ(setup.step(), 0);
  struct Row {
    const char* title;
    const char* primary;
    bool back;
  };
  const std::vector<Row> rows{{"ostrel レコーダーへようこそ", "はじめる", false},
                              {"権限の設定", "次へ", true},
                              {"Google でサインイン（任意）", "次へ", true},
                              {"Meet 拡張（発言者名の記録）", "次へ", true},
                              {"セットアップ完了", "完了", true}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(setup.step(), static_cast<int>(i));
    EXPECT_EQ(setup.title().toStdString(), rows[i].title);
    EXPECT_EQ(setup.primaryTitle().toStdString(), rows[i].primary);
    EXPECT_EQ(setup.backVisible(), rows[i].back);
    // The last row does not advance, because advancing from step 4 completes the setup. The loop
    // so ends on the last step with nothing completed and no mark written.
    if (i + 1 < rows.size()) setup.advance();
  }
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(defaults.integerForKey("setupCompletedVersion"), 0);
  setup.goBack();
  EXPECT_EQ(setup.step(), 3);
  // This only returns from step 3 to step 4; reaching the last step a second time does not
  // complete either.
  setup.advance();

  // Completing writes the mark once per completion; showing again starts over.
  setup.advance();
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(defaults.integerForKey("setupCompletedVersion"), 1);
  setup.shown();
  EXPECT_EQ(setup.step(), 0);
}

TEST(PopoverWindowFitter, OnlyShrinksByMoreThanOnePointKeepingTheTop) {
  EXPECT_FALSE(Fit::queuesFit(0));
  EXPECT_FALSE(Fit::queuesFit(1));
  // The height has to drop by more than one point. From 300.5 to 300 is half a point and gives
  // nothing; from 300.5 to 299 is 1.5 points and gives a new frame.
  EXPECT_EQ(Fit::fitted({10, 20, 300, 300.5}, 300), std::nullopt);
  EXPECT_EQ(Fit::fitted({10, 20, 300, 300.5}, 299), (Fit::Frame{10, 20, 300, 299}));
  // Top at 100 stays, bottom moves from 500 to 350.
  EXPECT_EQ(Fit::fitted({40, 100, 320, 400}, 250), (Fit::Frame{40, 100, 320, 250}));
  // Content of 480 in a frame 400 high would need growth, so no frame is returned.
  EXPECT_EQ(Fit::fitted({40, 100, 320, 400}, 480), std::nullopt);
}

ostrel::CalendarParticipant person(const std::string& email, ostrel::CalendarResponseStatus status) {
  return {email, std::nullopt, status};
}

TEST(NextEventDetail, RoomsPlaceOrganizerAndParticipants) {
  ostrel::CalendarEvent e;
  e.rooms = {"A", "B", "C", "D", "E", "F"};
  e.location = "東京本社";
  // Five rooms are listed at most, and the sixth becomes the remainder text. While there are
  // rooms, the location is not given as the place.
  auto d = ostrel::NextEventDetail::of(e);
  EXPECT_EQ(d.rooms.size(), 5u);
  EXPECT_EQ(d.roomsMore, "ほか 1");
  EXPECT_EQ(d.place, std::nullopt);
  e.rooms.pop_back();
  EXPECT_EQ(ostrel::NextEventDetail::of(e).roomsMore, std::nullopt);

  // Blank rooms still make the block; no rooms and a blank location make no place.
  e.rooms = {"  ", ""};
  d = ostrel::NextEventDetail::of(e);
  EXPECT_EQ(d.rooms.size(), 2u);
  EXPECT_EQ(d.place, std::nullopt);
  e.rooms.clear();
  e.location = "   ";
  EXPECT_EQ(ostrel::NextEventDetail::of(e).place, std::nullopt);
  // The location is trimmed before use, which is also why the one made of spaces counted as empty.
  e.location = " 大会議室 ";
  EXPECT_EQ(ostrel::NextEventDetail::of(e).place, "大会議室");

  // The second field is blank, so the organizer's text falls back to the address up to the @, here
  // "tanaka".
  e.organizer = ostrel::CalendarPerson{"tanaka@example.com", "  "};
  using S = ostrel::CalendarResponseStatus;
  // Participants 0 to 2 declined and 3 to 9 accepted. The attendance line counts all ten, but the
  // list stops at eight, with accepted ones moved ahead: seven accepted and one declined are
  // listed, and two are left for the remainder text.
  for (int i = 0; i < 10; ++i) e.participants.push_back(person("p" + std::to_string(i) + "@x.jp", i < 3 ? S::declined : S::accepted));
  d = ostrel::NextEventDetail::of(e);
  EXPECT_EQ(d.organizer, "tanaka");
  EXPECT_EQ(d.attendance, "参加 7 · 未回答 0 · 欠席 3");
  ASSERT_EQ(d.participants.size(), 8u);
  EXPECT_EQ(d.participants.front().symbol, "checkmark.circle.fill");
  EXPECT_EQ(d.participants.back().symbol, "xmark.circle.fill");
  EXPECT_EQ(d.participantsMore, "ほか 2 人");

  // An unknown status counts as unanswered.
  e.participants = {person("a@x", S::unknown), person("b@x", S::unknown), person("c@x", S::unknown)};
  d = ostrel::NextEventDetail::of(e);
  EXPECT_EQ(d.attendance, "参加 0 · 未回答 3 · 欠席 0");
  EXPECT_EQ(d.participants[0].symbol, "circle");
  EXPECT_EQ(d.participantsMore, std::nullopt);
  e.participants.clear();
  EXPECT_EQ(ostrel::NextEventDetail::of(e).attendance, std::nullopt);
}

// The balloon is declared last because it is built from the screens, pointer and clock, which must
// exist first. Members are destroyed in reverse order, so the panel also outlives it.
class BalloonFixture : public ::testing::Test {
 protected:
  BalloonFixture() : balloon(screens, pointer, clock) {
    platform::testing::pumpPostedEvents(clock);
    screens.screens_ = {FakeScreenProvider::plain(1, {0, 0, 1920, 1080}), FakeScreenProvider::plain(2, {1920, 0, 1280, 1024})};
    balloon.setPanel(&panel, [] { return std::pair<double, double>{400, 90}; });
  }
  platform::ManualClock clock;
  FakeScreenProvider screens;
  ostrel::testing::FakePointerSource pointer;
  ostrel::testing::FakeHudPanelHost panel;
  ostrel::MenuBarBalloonController balloon;
};

TEST_F(BalloonFixture, WithoutATrayIconFrameNothingIsShownOrLeftBehind) {
  // The first call has no status item source at all, the second has one that yields no frame. Both
  // must return before a timer starts or the pointer is retained.
  balloon.show();
  balloon.setStatusItem([] { return std::optional<ScreenRect>{}; });
  balloon.show();
  EXPECT_FALSE(panel.visible);
  EXPECT_EQ(pointer.retained, 0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(BalloonFixture, PlacedUnderTheIconClampedEightPointsInsideAndGoneAfterTenSeconds) {
  // An icon near the right end of the second screen's panel.
  balloon.setStatusItem([] { return std::optional<ScreenRect>{ScreenRect{3170, 0, 24, 32}}; });
  balloon.show();
  ASSERT_TRUE(panel.visible);
  // The second screen ends at x 3200. The icon starts at 3170, so a panel 400 wide below it has to
  // move left until it ends at 3192, which puts its origin at 2792.
  EXPECT_EQ(panel.frame(), (ScreenRect{3200 - 400 - 8, 20, 400, 90}));
  clock.advanceSeconds(9.9);
  EXPECT_TRUE(panel.visible);
  clock.advanceSeconds(0.1);
  platform::testing::runUntilIdle();
  EXPECT_FALSE(panel.visible);
  EXPECT_EQ(pointer.retained, 0);
  // Left edge: 8 points inside the visible frame.
  EXPECT_EQ(ostrel::MenuBarBalloonController::origin({5, 0, 24, 32}, {0, 32, 1920, 1048}, 400, 90),
            (ostrel::ScreenPoint{8, 20}));
}

TEST_F(BalloonFixture, AClickAnywhereDismissesAndASecondDismissChangesNothing) {
  balloon.setStatusItem([] { return std::optional<ScreenRect>{ScreenRect{900, 0, 24, 32}}; });
  balloon.show();
  ASSERT_TRUE(balloon.isShown());
  // The fake emits a press only while it is retained, so this dismissal also shows that the
  // balloon retained the pointer when it was shown.
  pointer.press();
  EXPECT_FALSE(panel.visible);
  EXPECT_EQ(pointer.retained, 0);
  // A second release would take the fake's counter to -1, so dismissing a hidden balloon must not
  // release again.
  balloon.dismiss();
  EXPECT_EQ(pointer.retained, 0);
  platform::testing::runUntilIdle();
  // An early dismissal also cancels the ten-second timer.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
