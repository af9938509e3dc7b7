/*
 * Puts the menu panel and the status icons into known states, draws them to images and checks the
 * pixels, saving screenshots along the way. The panel tests share one fixture state,
 * `idleState()`; each variant is a copy with a few fields changed, passed through
 * `model.setState()` and then read back with `window.grab()`, so a state has to be set before the
 * grab that shows it. Checks compare sizes, ink and differences between images, not stored
 * reference pictures.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QQuickView>

#include <filesystem>

#include "app/status_label.h"
#include "platform/clock/manual_clock.h"
#include "platform/ui/interface_font.h"
#include "ui/menu_panel_model.h"
#include "ui/menu_panel_window.h"
#include "ui/testing/quick_items.h"
#include "ui/testing/screenshots.h"

namespace {

// The screens in the font the program gives its interface.
class InterfaceFont : public ::testing::Environment {
  // Runs before the first test; a fatal failure here keeps googletest from running the tests, so
  // no screenshot is taken in a fallback font.
  void SetUp() override { ASSERT_TRUE(platform::ui::useJapaneseInterfaceFont()); }
};
// Registered during static initialisation, because an environment must be added before the tests
// start. Googletest takes ownership of the object and deletes it.
const auto* const interfaceFont = ::testing::AddGlobalTestEnvironment(new InterfaceFont);

using ostrel::CalendarEvent;
using ostrel::MenuPanelViewModel;
using ostrel::testing::saveScreenshot;
using ostrel::RecorderPhase;

// Pixels that differ from the top-left corner's colour (the background).
int inkPixels(const QImage& image) {
  // Converted so that the corner pixel keeps its alpha and compares as a plain 32-bit value. The
  // image must not be null, which the caller asserts first.
  const QRgb background = image.convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
  return ostrel::testing::countPixels(image, [background](QRgb p) { return p != background; });
}

CalendarEvent event(const std::string& title, platform::Date start, double minutes, bool meet) {
  CalendarEvent e;
  e.title = title;
  e.start = start;
  // Dates advance in seconds: 30 minutes become 1800.
  e.end = start.addingSeconds(minutes * 60);
  if (meet) e.hangoutLink = "https://meet.google.com/abc-defg-hij";
  e.rooms = {"会議室A"};
  return e;
}

MenuPanelViewModel::State idleState() {
  // The events below are offsets from this instant: 600 seconds gives 10:10 and 18000 gives 15:00
  // the same day, while 86400 and 90000 fall at 10:00 and 11:00 the next day in Tokyo.
  auto now = platform::Date::fromUnixSeconds(1748739600);  // 2025-06-01 10:00 in Tokyo
  MenuPanelViewModel::State s;
  s.signedIn = true;
  s.features = {"worklog"};
  s.now = now;
  s.mic = ostrel::MenuPanel::MicAuthorization::denied;
  s.today = {event("週次定例ミーティング", now.addingSeconds(600), 30, true), event("顧客打ち合わせ", now.addingSeconds(7200), 60, false),
             event("設計レビュー", now.addingSeconds(10800), 60, true), event("1on1", now.addingSeconds(14400), 30, false),
             event("振り返り", now.addingSeconds(18000), 30, false)};
  s.tomorrow = {event("朝会", now.addingSeconds(86400), 15, true), event("採用面接", now.addingSeconds(90000), 60, false)};
  ostrel::NoticeSources sources;
  sources.lastError = "録音を開始できませんでした。マイクが見つかりません。";
  sources.diskSpaceNotice = "ディスクの空き容量が少なくなっています";
  s.notices = ostrel::buildNotices(sources, false, ostrel::BackendSession::SignInNotice::none);
  ostrel::MenuPanel::NewestRecording newest;
  newest.id = "20250601-093000-abcd";
  newest.title = "プロジェクト進捗確認ミーティング（第3回）";
  newest.busy.transcribing = true;
  s.newest = newest;
  return s;
}

TEST(ShellScreenshots, ThePanelDrawsItsMainStatesWithJapaneseGlyphs) {
  // Without this font the Japanese text could be drawn as identical boxes, and the glyph
  // comparison at the end would fail for a reason that is harder to see.
  ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")))
      << "fonts-noto-cjk is not installed";
  platform::ManualClock clock;
  MenuPanelViewModel model(clock, QTimeZone("Asia/Tokyo"));
  ostrel::MenuPanelWindow window(model);
  // Loading errors are reported here, before a panel that failed to load can give puzzling images.
  ASSERT_TRUE(window.errors().isEmpty()) << window.errors().join("\n").toStdString();

  auto idle = idleState();
  model.setState(idle);
  QImage idleImage = window.grab();
  saveScreenshot(idleImage, "panel-idle");

  // The copy keeps the idle state's notices and newest recording. The shorter panel expected below
  // therefore comes from the phase, not from missing data.
  auto recording = idle;
  recording.phase = RecorderPhase::recording;
  recording.recordingTitle = "週次定例ミーティング";
  recording.elapsedText = "12:34";
  model.setState(recording);
  QImage recordingImage = window.grab();
  saveScreenshot(recordingImage, "panel-recording");

  auto finalizing = recording;
  finalizing.phase = RecorderPhase::finalizing;
  model.setState(finalizing);
  QImage finalizingImage = window.grab();
  saveScreenshot(finalizingImage, "panel-finalizing");

  auto signedOut = idle;
  signedOut.signedIn = false;
  // The copied notices are replaced, so this panel carries only what an empty set of sources and
  // the missing sign-in produce.
  signedOut.notices = ostrel::buildNotices({}, false, ostrel::BackendSession::SignInNotice::notSignedIn);
  model.setState(signedOut);
  QImage signedOutImage = window.grab();
  saveScreenshot(signedOutImage, "panel-signed-out");

  for (const QImage* image : {&idleImage, &recordingImage, &finalizingImage, &signedOutImage}) {
    ASSERT_FALSE(image->isNull());
    EXPECT_EQ(image->width(), 300);
    // At least 2% of the panel must differ from the background: for 300 by 400 pixels that is more
    // than 2400. A blank panel has none.
    EXPECT_GT(inkPixels(*image), image->width() * image->height() / 50);
  }
  // Seven events collapse to three rows and an expander: the idle panel is taller than the
  // recording one, which has no notices and no recent row.
  EXPECT_GT(idleImage.height(), recordingImage.height());
  EXPECT_NE(recordingImage, finalizingImage);

  // Tofu boxes look alike whatever the character; real glyphs do not. Two titles of the
  // same length must draw differently.
  auto other = recording;
  // Ten characters, as many as in the title it replaces.
  other.recordingTitle = "顧客打ち合わせ資料確";
  model.setState(other);
  QImage otherImage = window.grab();
  // Images of different sizes also compare as unequal, so equal sizes are required first; only
  // then does the next check speak about the glyphs.
  ASSERT_EQ(otherImage.size(), recordingImage.size());
  EXPECT_NE(otherImage, recordingImage);
}

TEST(ShellScreenshots, APanelWithoutNoticesLeavesNoGapWhereTheyWouldBe) {
  platform::ManualClock clock;
  MenuPanelViewModel model(clock, QTimeZone("Asia/Tokyo"));
  ostrel::MenuPanelWindow window(model);
  // The items are looked up through the view's root object, so the window has to be a
  // `QQuickView`; the cast gives null for any other type.
  auto* view = qobject_cast<QQuickView*>(window.window());
  ASSERT_NE(view, nullptr);
  auto quiet = idleState();
  quiet.notices = {};
  model.setState(quiet);
  saveScreenshot(window.grab(), "panel-without-notices");
  // Finding a neighbouring block shows that the lookup works on this panel, which gives the null
  // result for the notices its meaning.
  EXPECT_NE(ostrel::testing::findVisibleChild(view->rootObject(), "panelBlock_recentProcessing"), nullptr);
  EXPECT_EQ(ostrel::testing::findVisibleChild(view->rootObject(), "panelBlock_notices"), nullptr);

  // With the notices restored in the same window the block appears, so its absence above came from
  // the state and not from a mistyped name.
  model.setState(idleState());
  EXPECT_NE(ostrel::testing::findVisibleChild(view->rootObject(), "panelBlock_notices"), nullptr);
}

TEST(ShellScreenshots, TheStatusImagesAreDrawnForEveryLook) {
  using Look = ostrel::StatusLabel::Look;
  // Four cells of 70 by 70 pixels. An icon drawn at scale 4 is 63 by 64, so a margin of 3 keeps it
  // inside its cell: it ends at 66 and 67.
  QImage strip(4 * 70, 70, QImage::Format_ARGB32_Premultiplied);
  // A new `QImage` holds uninitialised pixels, and the blending below reads what is already there.
  strip.fill(Qt::white);
  int i = 0;
  for (Look look : {Look::plain, Look::badged, Look::recording, Look::finalizing}) {
    QImage icon = ostrel::StatusLabel::render(look, QColor(20, 20, 20), 4);
    QImage flat = icon.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < flat.height(); ++y) {
      for (int x = 0; x < flat.width(); ++x) opaque += qAlpha(flat.pixel(x, y)) > 0;
    }
    // For 63 by 64 pixels this asks for more than 403 that are not fully transparent.
    EXPECT_GT(opaque, flat.width() * flat.height() / 10);
    QImage device = icon;
    device.setDevicePixelRatio(1);
    for (int y = 0; y < device.height(); ++y) {
      for (int x = 0; x < device.width(); ++x) {
        QColor c = device.pixelColor(x, y);
        if (c.alpha() == 0) continue;
        QColor under = strip.pixelColor(i * 70 + 3 + x, 3 + y);
        double a = c.alphaF();
        // Source-over blending done by hand. A channel of 0.08 at alpha 0.5 over white gives 0.08
        // * 0.5 + 1 * 0.5 = 0.54.
        strip.setPixelColor(i * 70 + 3 + x, 3 + y,
                            QColor::fromRgbF(c.redF() * a + under.redF() * (1 - a), c.greenF() * a + under.greenF() * (1 - a),
                                             c.blueF() * a + under.blueF() * (1 - a)));
      }
    }
    ++i;
  }
  saveScreenshot(strip, "status-images");
}

}  // namespace
