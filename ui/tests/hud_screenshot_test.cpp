/*
 * Renders the HUD panels and the main window offscreen or on the test desktop, saves each picture,
 * and checks sizes, positions and how much is drawn. A test builds a controller and view model
 * over fakes, hands them to a panel, changes the fake recorder, lets the event queue settle and
 * then grabs an image. Controller time comes from a manual clock, so a test moves it by hand,
 * while hover effects are waited for. The images are compared with expected sizes and with rough
 * pixel counts rather than with stored pictures, so a change of font rendering does not fail them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>

#include <cstdlib>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "platform/clock/manual_clock.h"
#include "platform/ui/window_registry.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "platform/testing/support/temporary_directory.h"
#include "ui/floating_indicator_controller.h"
#include "ui/hud_view_model.h"
#include "ui/hud_windows.h"
#include "ui/main_window_model.h"
#include "ui/notch_overlay_controller.h"
#include "ui/testing/fake_hud_recorder.h"
#include "ui/testing/fake_screen_provider.h"
#include "ui/testing/screenshots.h"
#include "ui/testing/quick_items.h"

namespace {

using ostrel::testing::findVisibleChild;
using ostrel::testing::findVisualChild;
using ostrel::testing::FakeScreenProvider;
using ostrel::testing::saveScreenshot;
using ostrel::RecorderPhase;

// Opaque pixels that differ from the panel's black background: glyphs, dots, buttons.
int inkPixels(const QImage& image) {
  // A pixel counts when one channel is above 60: (61, 0, 0) is ink, while (60, 60, 60) and fully
  // transparent pixels are not. The margin keeps near-black background shades out of the count.
  return ostrel::testing::countPixels(
      image, [](QRgb p) { return qAlpha(p) > 0 && (qRed(p) > 60 || qGreen(p) > 60 || qBlue(p) > 60); });
}

// Holds the fakes shared by the indicator and notch tests. Controllers and panels are locals of
// each test, so they are destroyed before the clock, settings, screens and recorder they were
// built on.
class HudScreenshots : public ::testing::Test {
 protected:
  HudScreenshots() {
    platform::testing::pumpPostedEvents(clock);
    // The indicator depends on this setting: the X11 tests turn it off and the panel hides.
    defaults.registerDefaults({{"showRecordingHUD", true}});
    // One 1920x1080 screen at the origin; a test that needs another layout replaces the list
    // before it builds its controller.
    screens.screens_ = {FakeScreenProvider::plain(1, {0, 0, 1920, 1080})};
  }
  // Posted work is delivered first, so timers it starts exist before the clock moves; the second
  // run delivers what the advance set off. With 0 the clock stays where it is.
  void settle(double seconds = 0) {
    platform::testing::runUntilIdle();
    if (seconds > 0) clock.advanceSeconds(seconds);
    platform::testing::runUntilIdle();
  }
  platform::ManualClock clock;
  platform::DefaultsStore defaults;
  FakeScreenProvider screens;
  ostrel::testing::FakePointerSource pointer;
  ostrel::testing::FakeHudRecorder recorder;
};

// The panels' views share one QML engine: each still reads its own context objects, and a
// panel's errors are only what its own QML caused.
TEST(SharedQmlEngine, EachPanelReadsItsOwnObjectsAndGetsOnlyItsOwnErrors) {
  platform::testing::TemporaryDirectory dir;
  // The QFile is destroyed as the lambda returns, which flushes and closes it, so the QML is on
  // disk before a panel loads the returned URL.
  const auto write = [&dir](const char* name, const char* qml) {
    QFile file(QString::fromStdString((dir.path() / name).string()));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(qml);
    return QUrl::fromLocalFile(file.fileName()).toString();
  };
  const QString measured = write("Measured.qml", "import QtQuick\nItem { implicitWidth: source.objectName.length }\n");
  // No context object is called "missing", so evaluating this binding raises a QML error that
  // names it.
  const QString broken = write("Broken.qml", "import QtQuick\nItem { implicitWidth: missing.length }\n");
  // Declared before the panels, so both objects outlive the QML that reads them.
  QObject shortName, longName;
  shortName.setObjectName(QStringLiteral("ab"));
  longName.setObjectName(QStringLiteral("abcdefg"));
  ostrel::FloatingPanel first(measured, {{QStringLiteral("source"), &shortName}});
  ostrel::FloatingPanel second(measured, {{QStringLiteral("source"), &longName}});
  ostrel::FloatingPanel third(broken, {});
  // The engine must really be shared, or the checks below would prove nothing about keeping panels
  // apart.
  ASSERT_EQ(static_cast<QQuickView*>(first.window())->engine(), static_cast<QQuickView*>(second.window())->engine());
  ASSERT_EQ(static_cast<QQuickView*>(first.window())->engine(), static_cast<QQuickView*>(third.window())->engine());
  // Both panels load the same URL, yet "ab" gives width 2 and "abcdefg" gives 7: each resolves
  // "source" in its own context.
  EXPECT_EQ(ostrel::fittingSize(first).first, 2);
  EXPECT_EQ(ostrel::fittingSize(second).first, 7);
  // Stops the test on an empty list, on which front() below would be invalid.
  ASSERT_EQ(third.errors().size(), 1);
  EXPECT_TRUE(third.errors().front().contains(QStringLiteral("missing"))) << third.errors().front().toStdString();
  EXPECT_EQ(first.errors(), QStringList());
  EXPECT_EQ(second.errors(), QStringList());
}

TEST_F(HudScreenshots, TheIndicatorDrawsItsStatesWithJapaneseGlyphs) {
  // The split title used below is Japanese; without this font its picture would depend on whatever
  // fallback the machine has.
  ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP"))) << "fonts-noto-cjk is not installed";
  ostrel::FloatingRecordingIndicatorController controller(recorder, nullptr, defaults, screens, pointer, clock);
  ostrel::HudViewModel hud(recorder, clock);
  hud.setIndicator(&controller);
  // The panel is declared after the controller and the view model it draws from, so it is
  // destroyed before them. Keep this order of locals.
  auto panel = ostrel::makeFloatingIndicatorPanel(controller, hud);
  ASSERT_TRUE(panel->errors().isEmpty()) << panel->errors().join("\n").toStdString();
  controller.start(panel.get());
  // 725 s is 12 min 5 s. The elapsed time is a plain field, so it is filled in before the phase
  // change that brings the panel up.
  recorder.elapsed_ = 725;
  recorder.setPhase(RecorderPhase::recording);
  settle();
  ASSERT_TRUE(panel->isVisible());
  QImage pill = panel->grab();
  saveScreenshot(pill, "indicator-pill");

  // The middle of the pill: 1920 / 2 = 960 across and 32 / 2 = 16 down. The click itself carries
  // no position.
  pointer.moveTo(960, 16);
  panel->click();
  recorder.setMute({true, false, false}, {});
  settle(0.5);
  QImage expanded = panel->grab();
  saveScreenshot(expanded, "indicator-expanded");

  recorder.setCountdown(27);
  settle(0.5);
  QImage countdown = panel->grab();
  saveScreenshot(countdown, "indicator-countdown");

  // The countdown and split cards have the same size, so the size check cannot tell them apart;
  // clearing the countdown first leaves the split as the one question to draw.
  recorder.setCountdown(std::nullopt);
  ostrel::SplitSuggestion split;
  split.title = "顧客定例ミーティング";
  split.token = 2;
  recorder.setSplit(split);
  settle(0.5);
  QImage splitCard = panel->grab();
  saveScreenshot(splitCard, "indicator-split");

  // Checked after all four saves, so a wrong size still leaves every picture to look at.
  EXPECT_EQ(pill.size(), QSize(124, 32));
  EXPECT_EQ(expanded.size(), QSize(228, 32));
  EXPECT_EQ(countdown.size(), QSize(324, 64));
  EXPECT_EQ(splitCard.size(), QSize(324, 64));
  for (const QImage* image : {&pill, &expanded, &countdown, &splitCard}) {
    ASSERT_FALSE(image->isNull());
    // One pixel in forty must be ink. For the pill that is 124 * 32 / 40 = 99, for the expanded
    // form 182 and for the cards 518, enough to catch a panel drawn as bare background.
    EXPECT_GT(inkPixels(*image), image->width() * image->height() / 40);
  }
  // The expanded form draws more (mute toggles and the stop button) than the pill.
  EXPECT_GT(inkPixels(expanded), inkPixels(pill));
}

// The visible, drawn item reading `text` in any shown Qt Quick window, and that window.
std::pair<QQuickWindow*, QQuickItem*> shownText(const QString& text) {
  // Walks each window's items depth first with an explicit stack and returns the first match, or
  // two nulls when nothing matches. A hidden item ends the walk of its branch, while an item
  // without size is not matched but its children are still visited.
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (!quick || !quick->isVisible()) continue;
    std::vector<QQuickItem*> items{quick->contentItem()};
    while (!items.empty()) {
      QQuickItem* item = items.back();
      items.pop_back();
      if (!item->isVisible()) continue;
      const bool drawn = item->width() > 0 && item->height() > 0;
      // An item without a "text" property reads as an empty string, so `text` must not be empty or
      // it would match the first such item.
      if (drawn && item->property("text").toString() == text) return {quick, item};
      for (QQuickItem* child : item->childItems()) items.push_back(child);
    }
  }
  return {nullptr, nullptr};
}

// Follows the hint through its life: absent before the hover, shown whole and clear of the badge
// during it, gone once the pointer leaves the badge.
TEST_F(HudScreenshots, TheContinuationBadgeShowsItsHelpWholeBelowItWhileHovered) {
  const QString help = QStringLiteral("前回の録音の続きか確認待ちです。クリックでメニューを開いて選ぶ");
  const QRect desktop = QGuiApplication::primaryScreen()->geometry();
  // The fake screen copies the real primary screen, because the hint's window is checked against
  // the real desktop and the indicator must be placed by the same geometry.
  screens.screens_ = {FakeScreenProvider::plain(1, {double(desktop.x()), double(desktop.y()), double(desktop.width()),
                                                    double(desktop.height())})};
  ostrel::FloatingRecordingIndicatorController controller(recorder, nullptr, defaults, screens, pointer, clock);
  ostrel::HudViewModel hud(recorder, clock);
  hud.setIndicator(&controller);
  auto panel = ostrel::makeFloatingIndicatorPanel(controller, hud);
  controller.start(panel.get());
  recorder.elapsed_ = 725;
  recorder.setPhase(RecorderPhase::recording);
  recorder.setContinuation(true, ostrel::ContinuationMode::provisional);
  settle();
  ASSERT_TRUE(panel->isVisible());
  ASSERT_TRUE(panel->errors().isEmpty()) << panel->errors().join("\n").toStdString();
  auto* indicator = static_cast<QQuickView*>(panel->window());
  QImage badged = panel->grab();
  saveScreenshot(badged, "indicator-badge");
  QQuickItem* hint = findVisibleChild(indicator->rootObject(), QStringLiteral("continuationBadgeHint"));
  ASSERT_NE(hint, nullptr);
  // The hint's parent is the item to hover, and its rectangle is what the hint must not cover.
  QQuickItem* badge = hint->parentItem();
  // Shows that the text is absent beforehand; otherwise the wait after the mouse move could
  // succeed without any hover.
  EXPECT_EQ(shownText(help).second, nullptr);

  // mouseMove takes window coordinates, so the centre of the badge is mapped from the item to the
  // scene first.
  QTest::mouseMove(indicator, badge->mapToScene(QPointF(badge->width() / 2, badge->height() / 2)).toPoint());
  ASSERT_TRUE(platform::testing::waitUntil([&] { return shownText(help).second != nullptr; }));
  settle();
  // Looked up again after settling, so the window and item measured are the ones shown now.
  const auto [hintWindow, text] = shownText(help);
  // Whole: the text inside its window, the window on the screen, just below the badge and
  // not over it.
  const QRectF textInWindow = text->mapRectToScene(text->boundingRect());
  EXPECT_TRUE(QRectF(QPointF(0, 0), hintWindow->size()).contains(textInWindow))
      << textInWindow.x() << "," << textInWindow.y() << " " << textInWindow.width() << "x" << textInWindow.height();
  const QRect onScreen = hintWindow->geometry();
  EXPECT_TRUE(desktop.contains(onScreen));
  // Goes from item to scene to screen, the coordinates in which the hint window's geometry is
  // given.
  const QRect badgeOnScreen(indicator->mapToGlobal(badge->mapToScene(QPointF(0, 0)).toPoint()), badge->size().toSize());
  EXPECT_FALSE(onScreen.intersects(badgeOnScreen));
  EXPECT_GE(onScreen.top(), badgeOnScreen.bottom());
  // QRect::bottom() is the last row inside the rectangle. With a badge on rows 0 to 31, a hint
  // starting at row 32 touches it and gives 1; row 40 gives 9 and is the furthest allowed.
  EXPECT_LT(onScreen.top() - badgeOnScreen.bottom(), 10);
  const QImage hintImage = hintWindow->grabWindow();
  EXPECT_GT(inkPixels(hintImage), hintImage.width() * hintImage.height() / 20);
  // The indicator and its hint as they sit on the screen, for a look.
  QImage both(onScreen.united(indicator->geometry()).size(), QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, and the two windows need not cover the whole united
  // rectangle.
  both.fill(Qt::darkGray);
  {
    // The inner scope ends the painter before the image is saved.
    QPainter painter(&both);
    // Subtracting the united top left turns screen positions into image positions. With the
    // indicator at (898, 0) and the hint at (850, 36), the origin is (850, 0), so they are drawn
    // at (48, 0) and (0, 36).
    const QPoint origin = onScreen.united(indicator->geometry()).topLeft();
    painter.drawImage(indicator->position() - origin, badged);
    painter.drawImage(onScreen.topLeft() - origin, hintImage);
  }
  saveScreenshot(both, "indicator-badge-hint");

  // Off the badge, still on the indicator: the hint goes.
  QTest::mouseMove(indicator, QPoint(4, 4));
  EXPECT_TRUE(platform::testing::waitUntil([&] { return shownText(help).second == nullptr; }));
}

// Grabs the notch panel three times, as a band, expanded, and with three questions pending, each
// state built on the one before.
TEST_F(HudScreenshots, TheNotchBandAndItsExpandedArea) {
  screens.screens_ = {FakeScreenProvider::notched(1, {0, 0, 1512, 982}, 185)};
  ostrel::NotchOverlayController controller(recorder, defaults, screens, pointer, clock);
  ostrel::HudViewModel hud(recorder, clock);
  auto panel = ostrel::makeNotchPanel(controller, hud);
  ASSERT_TRUE(panel->errors().isEmpty()) << panel->errors().join("\n").toStdString();
  controller.start(panel.get());
  // 3723 s is 1 h 2 min 3 s, past the hour, unlike the 725 s of the indicator tests.
  recorder.elapsed_ = 3723;
  recorder.title_ = "週次定例ミーティング";
  recorder.setPhase(RecorderPhase::recording);
  settle();
  QImage band = panel->grab();
  saveScreenshot(band, "notch-band");
  // The middle of the 1512 wide screen, 10 pixels down and so inside the 32 pixel band. The click
  // then goes straight to the controller.
  pointer.moveTo(756, 10);
  controller.handleClick(false);
  settle(0.5);
  QImage open = panel->grab();
  saveScreenshot(open, "notch-expanded");
  EXPECT_EQ(band.size(), QSize(313, 32));
  EXPECT_EQ(open.size(), QSize(420, 132));
  EXPECT_GT(inkPixels(band), 100);
  EXPECT_GT(inkPixels(open), inkPixels(band));

  // Its questions: the Meet-mute prompt, the split suggestion and the pending continuation.
  ostrel::SplitSuggestion split;
  split.title = "顧客定例ミーティング";
  split.token = 4;
  recorder.setSplit(split);
  recorder.setMeetMute(ostrel::MeetMutePrompt{ostrel::MeetMutePrompt::Kind::recording, 5, true});
  recorder.setContinuation(true, ostrel::ContinuationMode::provisional);
  settle(0.5);
  QImage asking = panel->grab();
  saveScreenshot(asking, "notch-prompts");
  // The width stays and each of the three questions adds its own row to the expanded height: 132 +
  // 34 + 34 + 28 = 228.
  EXPECT_EQ(asking.size(), QSize(420, 132 + 34 + 34 + 28));
  EXPECT_GT(inkPixels(asking), inkPixels(open));
}

TEST(BalloonScreenshots, TheBalloonIsDrawnAtItsFittingSize) {
  auto panel = ostrel::makeBalloonPanel();
  ASSERT_TRUE(panel->errors().isEmpty()) << panel->errors().join("\n").toStdString();
  auto [w, h] = ostrel::fittingSize(*panel);
  // Lower bounds, as the fitting size follows from the text and its font; a collapsed layout fails
  // here before it is used as the frame.
  ASSERT_GT(w, 200);
  ASSERT_GT(h, 40);
  // Far off the desktop, so the balloon is shown and can be grabbed without covering other
  // windows.
  panel->setFrame({-10000, -10000, w, h});
  panel->orderFront();
  QImage image = panel->grab();
  saveScreenshot(image, "balloon");
  EXPECT_GT(inkPixels(image), image.width() * image.height() / 4);
}

// An idle recorder for the main window: the commands do nothing, and notice actions are written
// down for the test to read.
class FakeWindowRecorder : public ostrel::MainWindowRecorder {
 public:
  RecorderPhase phase() const override { return RecorderPhase::idle; }
  bool isStarting() const override { return false; }
  std::optional<std::string> lastFinishedRecordingID() const override { return std::nullopt; }
  void startFromUser() override {}
  void stopFromUser() override {}
  void importAudioFiles(const std::vector<std::string>&) override {}
  void setLastError(const std::string&) override {}
  std::vector<ostrel::Notice> notices() const override { return notices_; }
  void performNoticeAction(const ostrel::Notice::Action& action, ostrel::Notice::Kind kind) override {
    performed.emplace_back(action.type, kind);
  }
  // A plain field: after changing it a test must emit noticesChanged itself, or the model is not
  // told.
  std::vector<ostrel::Notice> notices_;
  std::vector<std::pair<ostrel::Notice::Action::Type, ostrel::Notice::Kind>> performed;
};

// findChild goes through the QObject tree by object name and also finds hidden items, which is how
// the notice stack is reached before it has any notice. Returns null if the name is not found or
// the window is not a Qt Quick one.
QQuickItem* windowItem(ostrel::MainWindow& window, const QString& name) {
  auto* quick = qobject_cast<QQuickWindow*>(window.window());
  return quick ? quick->contentItem()->findChild<QQuickItem*>(name) : nullptr;
}

TEST(MainWindowScreenshots, TheNoticeBannerSitsAboveTheDetailAreaAndItsButtonsReachTheRecorder) {
  using ostrel::Notice;
  ostrel::AppState state;
  FakeWindowRecorder recorder;
  platform::DefaultsStore defaults;
  ostrel::MainWindowModel model(state, recorder, defaults);
  ostrel::MainWindow window(model);
  ASSERT_TRUE(window.errors().isEmpty()) << window.errors().join("\n").toStdString();
  // The image is dropped; rendering once lays the window out, so the positions read below are real
  // ones.
  window.grab();
  QQuickItem* stack = windowItem(window, "mainNotices");
  QQuickItem* detail = windowItem(window, "detailArea");
  ASSERT_NE(stack, nullptr);
  ASSERT_NE(detail, nullptr);
  // Without notices the stack leaves no gap above the detail area.
  EXPECT_FALSE(stack->isVisible());
  const qreal bareTop = detail->mapToScene({0, 0}).y();

  ostrel::NoticeSources sources;
  sources.lastError = "録音を開始できませんでした: マイクが見つかりません";
  sources.stopNotice = "会議が終わったため録音を停止しました";
  sources.micSuspendedNotice = "マイクが一時停止しています";
  recorder.notices_ = ostrel::buildNotices(sources, false, ostrel::BackendSession::SignInNotice::notSignedIn);
  Q_EMIT recorder.noticesChanged();
  // This grab also lays the window out again, which the geometry checks below rely on.
  QImage banner = window.grab();
  saveScreenshot(banner, "main-window-notices");
  EXPECT_TRUE(stack->isVisible());
  // The error, the stop and the sign-in; the microphone belongs to the live screen.
  EXPECT_EQ(model.notices().size(), 3);
  // More than the stack's own height, so a gap must lie between them: a stack 100 high has to push
  // the detail area down by over 100.
  EXPECT_GT(detail->mapToScene({0, 0}).y(), bareTop + stack->height());
  EXPECT_GT(stack->width(), 600);

  // The first action found belongs to the error notice, as the recorded kind confirms further
  // down.
  QQuickItem* dismiss = findVisualChild(stack, "noticeAction");
  ASSERT_NE(dismiss, nullptr);
  EXPECT_EQ(dismiss->property("text").toString(), "閉じる");
  // Emits the signal directly, so this covers the path from button to recorder and not pointer
  // handling.
  QMetaObject::invokeMethod(dismiss, "clicked");
  ASSERT_EQ(recorder.performed.size(), 1u);
  EXPECT_EQ(recorder.performed[0], std::make_pair(Notice::Action::Type::dismiss, Notice::Kind::error));
  EXPECT_TRUE(window.errors().isEmpty()) << window.errors().join("\n").toStdString();
}

TEST(MainWindowScreenshots, PlaceholderAndSelectedRecording) {
  ostrel::AppState state;
  FakeWindowRecorder recorder;
  platform::DefaultsStore defaults;
  ostrel::MainWindowModel model(state, recorder, defaults);
  ostrel::MainWindow window(model);
  ASSERT_TRUE(window.errors().isEmpty()) << window.errors().join("\n").toStdString();
  model.setScreenRecordingState(false, false);
  QImage placeholder = window.grab();
  saveScreenshot(placeholder, "main-window-placeholder");
  state.setSelection(ostrel::AppState::Selection::recording("20250601-093000-abcd"));
  QImage detail = window.grab();
  saveScreenshot(detail, "main-window-detail");
  EXPECT_EQ(placeholder.size(), QSize(1040, 560));
  // Any differing pixel is enough: the selection reached the drawing. What the window says about
  // it is checked in the next test.
  EXPECT_NE(placeholder, detail);
}

TEST(MainWindowScreenshots, OpensByIdentifierShowsTheSelectedIdAndClosesWithoutQuitting) {
  // Closing the one open window would otherwise ask the application to quit. The setting holds for
  // the whole process.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  ostrel::AppState state;
  FakeWindowRecorder recorder;
  platform::DefaultsStore defaults;
  ostrel::MainWindowModel model(state, recorder, defaults);
  ostrel::MainWindow window(model);
  platform::ui::WindowRegistry registry;
  // The registry gets a function that returns the existing window and captures it by reference, so
  // the window must outlive the registry; the order of these locals sees to that.
  registry.registerScene("main", {QStringLiteral("ostrel レコーダー"), QSize(1040, 560), [&] { return window.window(); }});
  // A notice's "open" selects the recording in the library and opens the window.
  state.setMode(ostrel::AppState::WindowMode::settings);
  state.setMode(ostrel::AppState::WindowMode::library);
  state.setSelection(ostrel::AppState::Selection::recording("20250601-093000-abcd"));
  QWindow* opened = registry.open("main");
  ASSERT_EQ(opened, window.window());
  ASSERT_TRUE(opened->isVisible());
  auto* quick = qobject_cast<QQuickWindow*>(opened);
  ASSERT_NE(quick, nullptr);
  auto* id = quick->contentItem()->findChild<QQuickItem*>("detailRecordingID");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->property("text").toString(), "20250601-093000-abcd");
  EXPECT_TRUE(id->isVisible());

  // Leaves the library first, so that finding the library mode after the close proves the close
  // reset it.
  state.setMode(ostrel::AppState::WindowMode::settings);
  opened->close();
  platform::testing::runUntilIdle();
  EXPECT_FALSE(opened->isVisible());
  EXPECT_EQ(state.mode(), ostrel::AppState::WindowMode::library);
  // Opening again raises the same window.
  EXPECT_EQ(registry.open("main"), opened);
  EXPECT_TRUE(opened->isVisible());
}

}  // namespace
