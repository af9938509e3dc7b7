// Renders every settings group, the cleanup sheet with its count and its confirmation, the
// usage card with a cleanup result, each setup step and the screen-recording window to PNG
// files (in $OSTREL_SCREENSHOT_DIR, else the temporary folder) and checks what they show.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include "library/tests/library_store_test_support.h"
#include "people/glossary_store.h"
#include "platform/concurrency/serial_executor.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/settings/defaults_store.h"
#include "platform/testing/qt/run_until_idle.h"
#include "ui/app_state.h"
#include "ui/hud_windows.h"
#include "ui/main_window_model.h"
#include "ui/onboarding_state.h"
#include "ui/people/glossary_management_view_model.h"
#include "ui/settings/recording_cleanup_sheet.h"
#include "ui/settings/screen_recording_permission.h"
#include "ui/settings/settings_view_model.h"
#include "ui/settings/setup_steps.h"
#include "ui/settings/testing/fake_settings_environment.h"
#include "ui/settings/testing/fake_setup_environment.h"
#include "ui/settings_views.h"
#include "ui/setup_window_model.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// An unset variable and an empty one both lead to the temporary folder. A folder that could not be
// created is not reported here; it surfaces when save() fails to write the image.
QString screenshotFolder() {
  QString base = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
  if (base.isEmpty()) base = QDir::tempPath() + "/ostrel-screenshots";
  QDir().mkpath(base);
  return base;
}

// The ASSERT returns only from this function, so a caller carries on with its own checks after a
// failed write, though the test is marked as failed. A second image under the same name replaces
// the first.
void save(const QImage& image, const QString& name) {
  const QString path = screenshotFolder() + "/" + name + ".png";
  ASSERT_TRUE(image.save(path)) << path.toStdString();
  std::printf("screenshot: %s\n", path.toUtf8().constData());
}

// Pixels darker than the light background: glyphs, bars and buttons.
int inkPixels(const QImage& image) {
  // One fixed format first, so the pixels are read the same way whatever format the grab came in.
  const QImage img = image.convertToFormat(QImage::Format_ARGB32);
  // Each comparison adds 0 or 1. With Qt's grey weights the blue used below comes to about 100 and
  // counts as ink, while the orange comes to about 162 and does not, so warnings in orange need
  // colouredPixels().
  int ink = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ink += qGray(img.pixel(x, y)) < 160;
  return ink;
}

// Pixels near a colour.
int colouredPixels(const QImage& image, QRgb target) {
  const QImage img = image.convertToFormat(QImage::Format_ARGB32);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      // Each channel may differ by at most 39 from the target. For kBlue that accepts red 0 to 39,
      // green 83 to 161 and blue 216 to 255, so the paler blends at the edges of a glyph drop out
      // and the thresholds in the tests have to allow for that.
      n += std::abs(qRed(p) - qRed(target)) < 40 && std::abs(qGreen(p) - qGreen(target)) < 40 &&
           std::abs(qBlue(p) - qBlue(target)) < 40;
    }
  return n;
}

// Real time for the page's scroll animation.
void letAnimationsRun(std::chrono::milliseconds span) {
  // Measures wall time, which QML animations follow. The fixture's clock does not move here, so a
  // test that also waits for something timed by the view model has to advance that clock itself.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// An item by its object name in the visual tree: the cards' delegates have no QObject parent.
QQuickItem* findVisualItem(QQuickItem* item, const QString& name) {
  // Accepting null lets callers pass the result of findItem() straight in. The search goes depth
  // first and returns the first match, or null when the name is nowhere below the item.
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findVisualItem(child, name)) return found;
  return nullptr;
}

// Accent colours the tests look for in the grabs: orange for warnings, blue for selection and
// primary buttons, red for failures and deletion. colouredPixels() compares with a tolerance, so
// slight shifts in drawing do not matter.
constexpr QRgb kOrange = qRgb(255, 149, 0);
constexpr QRgb kBlue = qRgb(0, 122, 255);
constexpr QRgb kRed = qRgb(255, 59, 48);

// Combines the library fixture's store, clock and folders with what a settings view model needs.
// GoogleTest makes a new fixture for each test, so defaults written by one test are gone in the
// next.
class SettingsScreenshots : public testing::LibraryStoreTest {
 protected:
  void SetUp() override {
    // Comes before the rest of the setup: a fatal failure in SetUp keeps the test body from
    // running. Without the font the Japanese text would be drawn with substitute glyphs or boxes,
    // and the pixel counts would say little about the screen.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")))
        << "fonts-noto-cjk is not installed";
    LibraryStoreTest::SetUp();
    platform::testing::pumpPostedEvents(clock);
  }
  // Drains the work still queued while the queue and the defaults exist, since members are
  // destroyed only after TearDown.
  void TearDown() override { platform::testing::runUntilIdle(); }

  // Puts one finished recording into the store as the cleanup would find it: a folder, a database
  // row dated the given number of days before now, a status and two audio tracks. For 120 days the
  // date lies 120 * 86400 = 10,368,000 seconds back.
  std::string addOld(int n, double days, RecordingStatus status) {
    const std::string id = folderID(n);
    // The folder has to be there before the tracks are written into it further down.
    std::filesystem::create_directories(recordingFolderURL(id));
    store->edits().insertRecording(id, "定例", platform::Date::fromUnixSeconds(now.unixSeconds() - days * 86400), 60);
    store->edits().restoreStatus(id, status);
    // Both tracks are written so that the cleanup has real bytes to add up and files to delete.
    writeTrack(id, recording_files::kMic, 2);
    writeTrack(id, recording_files::kSpeaker, 2);
    return id;
  }

  // Runs each job inside post(), on the caller's thread and before post() returns. Tests therefore
  // need no waiting for this queue, but a job that posts another runs it nested and not
  // afterwards. As a fixture member it outlives the environments that the test bodies hand it to.
  struct ImmediateQueue final : platform::SerialExecutor {
    void post(std::function<void()> job) override { job(); }
  } queue;
  platform::DefaultsStore defaults;
};

// Fills the environment so that each page has something particular to draw, then jumps through the
// groups, saving a picture of each and checking that the picker follows.
TEST_F(SettingsScreenshots, EveryGroupOfTheSettingsScreen) {
  testing::FakeSettingsEnvironment environment(clock, queue);
  environment.signIn_ = SettingsCards::SignIn::signedIn;
  environment.email_ = "sato@ostrel.jp";
  environment.backfillStatus = "相手の推定: 12 件中 9 件 完了";
  environment.backfillResumable = true;
  SpeechJobStatus labels;
  labels.kind = SpeechJobStatus::Kind::installing;
  labels.bytesDone = 379;
  labels.bytesTotal = 1000;
  environment.speech[platform::speech::SpeechJob::speakerLabels] = labels;
  // A failed shortcut gives the display page its orange line, which is counted after the loop.
  environment.hotkeyFailed = true;
  environment.loginItem = true;
  environment.storage = {3'400'000'000, 12};
  environment.pendingVersion = "1.5.0";
  SettingsViewModel settings(environment, defaults, clock);
  auto view = makeSettingsScreenView(settings, QSize(760, 1250));
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  // The first grab makes the scene lay itself out and build its cards; the work they start is then
  // run to its end, so the pictures below do not catch half-loaded cards.
  view->grab();
  platform::testing::runUntilIdle();

  // Paired by index with kSettingsGroups, so the names must follow that order, and a new group
  // needs a name here or the loop reads past the array.
  const char* names[] = {"settings-account", "settings-recording", "settings-permissions", "settings-display",
                         "settings-app"};
  for (std::size_t i = 0; i < kSettingsGroups.size(); ++i) {
    SCOPED_TRACE(names[i]);
    settings.jumpToGroup(kSettingsGroups[i]);
    letAnimationsRun(450ms);
    // Two clocks are involved: the scroll animation needs the real 450 ms above, while whatever
    // the view model times runs on the injected clock and sees time pass only through this call.
    clock.advance(500ms);
    const QImage shot = view->grab();
    save(shot, names[i]);
    // A page that loaded but drew blank would pass the error check; this count is what catches it.
    EXPECT_GT(inkPixels(shot), 3000);
    // The picker keeps the chosen group, drawn in blue.
    EXPECT_EQ(settings.selectedGroup(), kSettingsGroups[i]);
    EXPECT_GT(colouredPixels(shot, kBlue), 200);
  }
  // The notification warning and the hot-key failure are orange, shown on their pages.
  settings.jumpToGroup(SettingsGroup::display);
  letAnimationsRun(450ms);
  EXPECT_GT(colouredPixels(view->grab(), kOrange), 40);
  EXPECT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();

  // Scrolling by hand to the end selects the app group.
  settings.jumpToGroup(SettingsGroup::account);
  letAnimationsRun(450ms);
  // Lets the jump to the top finish on both clocks, so that the selection checked below comes from
  // the new position and not from the jump.
  clock.advance(500ms);
  auto* page = view->findItem("settingsPage");
  ASSERT_NE(page, nullptr);
  // Sets the largest position the page can scroll to, the content height less the visible height:
  // 3000 of content in a page of 1250 would give 1750. Writing the property moves there at once,
  // without an animation.
  page->setProperty("contentY", page->property("contentHeight").toDouble() - page->height());
  QCoreApplication::processEvents();
  EXPECT_EQ(settings.selectedGroup(), SettingsGroup::app);
}

// The first opening builds the cards it shows and starts nothing of those further down: the
// usage card's measuring, which here never ends, and its spinner, which had the window drawn
// anew at every frame out of sight. A jump builds the sections up to its group and lands on it.
TEST_F(SettingsScreenshots, TheFirstOpeningBuildsWhatItShowsAndTheRestWhenScrolledTo) {
  testing::FakeSettingsEnvironment environment(clock, queue);
  // Measuring takes an hour on the injected clock, which this test never advances.
  environment.measureTakes = 3600s;
  SettingsViewModel settings(environment, defaults, clock);
  // Lower than in the other tests, so that the usage card lies well below the visible part at
  // first.
  auto view = makeSettingsScreenView(settings, QSize(760, 700));
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  view->grab();
  auto* window = qobject_cast<QQuickWindow*>(view->window());
  ASSERT_NE(window, nullptr);
  // Counting starts after the first grab, so frames drawn for the opening itself are not included.
  int frames = 0;
  QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });
  letAnimationsRun(300ms);
  // Looks the card up anew on each call, because a jump may create items that were not there
  // before. A card with no item yet counts as not built, just like one whose property is false.
  auto built = [&](const char* card) {
    QQuickItem* item = findVisualItem(view->findItem("settingsPage"), card);
    return item && item->property("built").toBool();
  };
  EXPECT_TRUE(built("card-account"));
  EXPECT_FALSE(built("card-recordingUsage"));
  EXPECT_EQ(environment.measurements, 0);
  // Leaves room for a late redraw or two. A spinner running out of sight at 60 frames a second
  // would add about 18 in these 300 ms.
  EXPECT_LE(frames, 2);

  settings.jumpToGroup(SettingsGroup::app);
  letAnimationsRun(450ms);
  // Includes cards of sections between the first and the last group: those above the target must
  // be built too, or the target's position would shift when they appear later.
  for (const char* card : {"card-account", "card-permissions", "card-dockIcon", "card-recordingUsage"})
    EXPECT_TRUE(built(card)) << card;
  // Exactly one: the usage card, once built, starts measuring a single time even though it keeps
  // being drawn.
  EXPECT_EQ(environment.measurements, 1);
  QQuickItem* page = view->findItem("settingsPage");
  QQuickItem* app = findVisualItem(page, "section-app");
  ASSERT_NE(app, nullptr);
  // The section's top relative to the page's visible area, so 0 means that it sits at the upper
  // edge.
  const double top = app->mapToItem(page, QPointF(0, 0)).y();
  // How far the page could still scroll. The last section may be shorter than the visible area and
  // then cannot reach the upper edge, so a value near 0 is accepted in its place.
  const double end = page->property("contentHeight").toDouble() - page->height() - page->property("contentY").toDouble();
  // At the top of the page, or the page at its end.
  EXPECT_TRUE(std::abs(top) < 1 || std::abs(end) < 1) << "top " << top << ", end " << end << " contentY " << page->property("contentY").toDouble() << " contentHeight " << page->property("contentHeight").toDouble() << " height " << page->height() << " appY " << app->y();
}

// The microphone test at the scripted engine's level of 0.25: three quarters of the bar green,
// three times the level as the recording card's meters show it.
TEST_F(SettingsScreenshots, TheMicrophoneTestsBarFillsThreeTimesTheLevel) {
  testing::FakeSettingsEnvironment environment(clock, queue);
  SettingsViewModel settings(environment, defaults, clock);
  auto view = makeSettingsScreenView(settings, QSize(760, 860));
  view->grab();
  settings.jumpToGroup(SettingsGroup::permissions);
  letAnimationsRun(450ms);
  settings.toggleMicTest();
  // Moves the clock by 200 ms in ten small steps and delivers what became due after each one, so
  // levels reach the model one after another as they would during a live test.
  for (int i = 0; i < 10; ++i) {
    clock.advance(20ms);
    ASSERT_TRUE(platform::testing::runUntilIdle());
  }
  ASSERT_TRUE(settings.permissions().value("micTestActive").toBool());
  // The bar is drawn by QML, so its change of width needs real time on top of the clock steps
  // above.
  letAnimationsRun(150ms);
  const QImage shot = view->grab();
  save(shot, "settings-microphone-test");
  QQuickItem* bar = findVisualItem(view->findItem("settingsPage"), "micLevelBar");
  ASSERT_NE(bar, nullptr);
  // Scene coordinates are used as pixel positions in the grab, which holds as long as one unit is
  // one pixel. The check on the width that follows also fixes the 90 used in the expected count.
  const QRect track = bar->mapRectToScene(bar->boundingRect()).toRect();
  ASSERT_EQ(track.width(), 90);
  // Along the bar's middle line.
  const int green = colouredPixels(shot.copy(track.x(), track.center().y(), track.width(), 1), qRgb(52, 199, 89));
  // 0.25 * 3 = 0.75 of 90 pixels is 67.5, so 65 to 70 green pixels pass. The margin covers the
  // rounded ends and the blended edge of the fill.
  EXPECT_NEAR(green, 0.75 * 90, 3);
  // Ends the test it started, so the microphone is not still running when the view and the model
  // are destroyed.
  settings.toggleMicTest();
}

// Combines two waiting states in one environment: a sign-in in progress with the keyring not yet
// answering, and an activity log that cannot record. Each is checked on its own page.
TEST_F(SettingsScreenshots, APendingSignInOffersItsCancelWhileTheKeyringIsAwaited) {
  testing::FakeSettingsEnvironment environment(clock, queue);
  environment.signIn_ = SettingsCards::SignIn::signingIn;
  environment.keyringWaiting = true;
  environment.activityBlocked = "活動ログを記録できません（Wayland のセッションで、X11 のウィンドウを読めません）";
  SettingsViewModel settings(environment, defaults, clock);
  auto view = makeSettingsScreenView(settings, QSize(760, 1250));
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  view->grab();
  platform::testing::runUntilIdle();
  const QImage account = view->grab();
  save(account, "settings-account-signing-in");
  QQuickItem* cancel = findVisualItem(view->findItem("settingsPage"), "cancelSignIn");
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(cancel->isVisible());
  // Being visible is only a flag on the item; counting ink inside its rectangle shows that a label
  // was really drawn there.
  EXPECT_GT(inkPixels(account.copy(cancel->mapRectToScene(cancel->boundingRect()).toRect())), 50);
  settings.jumpToGroup(SettingsGroup::permissions);
  letAnimationsRun(450ms);
  clock.advance(500ms);
  const QImage permissions = view->grab();
  save(permissions, "settings-permissions-activity-blocked");
  QQuickItem* blocked = findVisualItem(view->findItem("settingsPage"), "activityBlocked");
  ASSERT_NE(blocked, nullptr);
  EXPECT_TRUE(blocked->isVisible());
  // Counted within the message's own rectangle, so orange elsewhere on the page, such as a
  // permission badge, cannot satisfy it.
  EXPECT_GT(colouredPixels(permissions.copy(blocked->mapRectToScene(blocked->boundingRect()).toRect()), kOrange), 20);
  EXPECT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
}

// Opens the settings with a real glossary store behind the editor, checks that the terms are
// drawn, and then adds one while the screen is open.
TEST_F(SettingsScreenshots, TheGlossaryCardHoldsTheGlossaryEditor) {
  GlossaryStore glossary(container->database(), clock);
  glossary.add("株式会社アクメ", "取引先");
  glossary.add("山田 太郎");
  glossary.add("プロジェクト北斗", "2025 年度の新規案件");
  GlossaryManagementViewModel editor(glossary);
  testing::FakeSettingsEnvironment environment(clock, queue);
  environment.signIn_ = SettingsCards::SignIn::signedIn;
  environment.email_ = "sato@ostrel.jp";
  SettingsViewModel settings(environment, defaults, clock);
  // Passes a plain pointer. The editor is declared before the settings model and so is destroyed
  // after it, and the pointer stays valid for as long as the model lives.
  settings.setGlossary(&editor);
  auto view = makeSettingsScreenView(settings, QSize(760, 1250));
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  const QImage shot = view->grab();
  save(shot, "settings-glossary");
  QQuickItem* card = findVisualItem(view->findItem("settingsPage"), "glossaryEditor");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisible());
  EXPECT_GT(inkPixels(shot.copy(card->mapRectToScene(card->boundingRect()).toRect())), 1500);

  // The card grows with the store's terms instead of cutting them off.
  const double before = card->height();
  // Goes through the editor's own input field and add action, as the screen does, so the path from
  // the editor to the store and back to the card is covered.
  editor.setNewTerm("北斗システム");
  editor.addTerm();
  ASSERT_EQ(glossary.terms().size(), 4u);
  // Grabbing makes the scene lay itself out again; without it the height read next could still be
  // the old one.
  view->grab();
  EXPECT_GT(card->height(), before);
  EXPECT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
}

// Follows one cleanup from start to end: count the old recordings, show the confirmation, delete,
// and show the outcome on the usage card. The sheet and the settings model are the same objects
// throughout, so the result shown last comes from the deletion run here.
TEST_F(SettingsScreenshots, TheCleanupSheetWithItsCountConfirmationAndResult) {
  // The three ages decide the expected count: the recordings of 120 and 200 days are targets and
  // the one of 10 days is not, hence 2 in the sheet and in the result.
  addOld(1, 120, RecordingStatus::summarized);
  addOld(2, 200, RecordingStatus::summarized);
  addOld(3, 10, RecordingStatus::summarized);
  testing::FakeSettingsEnvironment environment(clock, queue);
  // Runs when openCleanup() asks for a sheet, so each opening would get a new one working on the
  // fixture's store. The empty Busy value means that no recording is held back as being in use.
  environment.cleanupFactory = [this] {
    return std::make_unique<RecordingCleanupSheet>(store->index(), store->deletion(),
                                                   [] { return CleanupFilter::Busy{}; }, clock,
                                                   platform::ThreadPool::shared());
  };
  SettingsViewModel settings(environment, defaults, clock);
  // Called by hand because no settings screen exists yet whose usage card could appear and trigger
  // it.
  settings.usageCardShown();
  settings.openCleanup();
  // The sheet gets the shared thread pool for its work, so the count is complete only once
  // everything has gone idle.
  ASSERT_TRUE(platform::testing::runUntilIdle());
  RecordingCleanupSheet* sheet = settings.cleanupSheet();
  ASSERT_NE(sheet, nullptr);
  auto view = makeCleanupSheetView(*sheet);
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  const QImage counted = view->grab();
  save(counted, "cleanup-sheet");
  EXPECT_EQ(sheet->countText().toStdString(),
            "対象 2 件・音声 合計 " + RecordingCleanupSheet::sizeText(sheet->targetBytes()));
  auto* count = view->findItem("countText");
  ASSERT_NE(count, nullptr);
  // Compares the drawn text with the model's, so a binding that shows an older count would be
  // noticed.
  EXPECT_EQ(count->property("text").toString(), sheet->countText());
  EXPECT_TRUE(view->findItem("deleteButton")->isEnabled());

  // Opens the confirmation by setting the property behind it instead of clicking, so the picture
  // can be taken without the deletion starting.
  view->findItem("confirmation")->parentItem()->setProperty("confirming", true);
  const QImage confirming = view->grab();
  save(confirming, "cleanup-sheet-confirmation");
  EXPECT_TRUE(view->findItem("confirmation")->isVisible());
  EXPECT_GT(colouredPixels(confirming, kRed), 20);

  // Called on the sheet directly; the confirmation above was opened only for its picture.
  sheet->performDelete();
  ASSERT_TRUE(platform::testing::runUntilIdle());
  // The sheet's view goes first, and the outcome is then read from a newly made settings screen.
  view.reset();
  auto screen = makeSettingsScreenView(settings);
  settings.jumpToGroup(SettingsGroup::app);
  letAnimationsRun(450ms);
  const QImage result = screen->grab();
  save(result, "cleanup-result");
  EXPECT_EQ(settings.appCards().value("cleanupResultText").toString(), "2 件中 2 件の音声を削除しました。");
  EXPECT_GT(colouredPixels(result, kBlue), 200);
  EXPECT_TRUE(screen->errors().isEmpty()) << screen->errors().join("\n").toStdString();
}

// Steps through the setup window from first to last, goes back to the sign-in step to show it
// waiting, and finally draws the separate window about the screen recording permission.
TEST_F(SettingsScreenshots, EachSetupStepAndTheScreenRecordingWindow) {
  OnboardingState onboarding(defaults);
  SetupWindowModel setup(onboarding);
  testing::FakeSetupEnvironment environment(clock, queue);
  // Starts with nothing granted and nobody signed in, so the steps show their requests and not
  // their finished state.
  environment.micStatus = 0;
  environment.screenGranted = false;
  environment.email_ = "";
  SetupStepsModel steps(setup, environment, defaults);
  SetupWindow window(setup);
  window.setSteps(steps);
  ASSERT_TRUE(window.errors().isEmpty()) << window.errors().join("\n").toStdString();
  window.grab();
  const char* names[] = {"setup-welcome", "setup-permissions", "setup-signin", "setup-meet-extension",
                         "setup-finish"};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(names[i]);
    // Ties the picture's name to the step really shown; an advance that did nothing would
    // otherwise save the same page under two names.
    ASSERT_EQ(setup.step(), i);
    const QImage shot = window.grab();
    save(shot, names[i]);
    EXPECT_GT(inkPixels(shot), 2500);
    // Only the current dot is blue among the five; the primary button is blue too.
    EXPECT_GT(colouredPixels(shot, kBlue), 20);
    // No advance after the last step, which leaves the window open on step 4 for what follows.
    if (i < 4) setup.advance();
  }
  EXPECT_TRUE(window.errors().isEmpty()) << window.errors().join("\n").toStdString();

  // The sign-in step while the browser is out, with its cancel and the keyring's wait.
  setup.goBack();
  // Two steps back, from 4 to 2, the sign-in page.
  setup.goBack();
  ASSERT_EQ(setup.step(), 2);
  environment.signIn_ = SettingsCards::SignIn::signingIn;
  environment.keyringWaiting = true;
  // The fields above are set directly, which tells nobody; the page changes only once the
  // environment announces it.
  environment.notify();
  const QImage signingIn = window.grab();
  save(signingIn, "setup-signin-pending");
  EXPECT_GT(inkPixels(signingIn), 2500);
  EXPECT_TRUE(window.errors().isEmpty()) << window.errors().join("\n").toStdString();

  // Answers the window's questions with fixed values: permission refused and a recording start
  // still waiting. Its actions are empty because the test presses no button.
  class Permission : public ScreenRecordingPermissionEnvironment {
   public:
    bool permissionGranted() const override { return false; }
    void setPermissionGranted(bool) override {}
    bool screenRecordingIneffective() const override { return false; }
    bool preflightScreenCaptureAccess() const override { return false; }
    // The waiting start is what the microphone-only button would carry on with, so the checks
    // below expect that button both visible and enabled.
    bool hasActionablePendingStartRequest() const override { return true; }
    void clearPendingStartRequest() override {}
    void startPendingRecordingMicOnly() override {}
    void openSettings() override {}
    void revealBundle() override {}
    std::optional<std::string> bundleDisplayName() const override { return std::nullopt; }
    std::string bundlePath() const override { return "/usr/bin/ostrel-recorder"; }
  } permissionEnvironment;
  ScreenRecordingPermissionModel permission(permissionEnvironment);
  auto view = makeScreenRecordingPermissionView(permission);
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  const QImage shot = view->grab();
  save(shot, "screen-recording-permission");
  EXPECT_TRUE(view->findItem("micOnlyButton")->isVisible());
  EXPECT_TRUE(view->findItem("micOnlyButton")->isEnabled());
  EXPECT_GT(colouredPixels(shot, kOrange), 20);  // the "未許可" badge
}

// A recorder that is idle for good and ignores its commands, so a main window can be built without
// audio capture or an import ever starting.
class IdleWindowRecorder : public MainWindowRecorder {
 public:
  RecorderPhase phase() const override { return RecorderPhase::idle; }
  bool isStarting() const override { return false; }
  std::optional<std::string> lastFinishedRecordingID() const override { return std::nullopt; }
  void startFromUser() override {}
  void stopFromUser() override {}
  void importAudioFiles(const std::vector<std::string>&) override {}
  void setLastError(const std::string&) override {}
};

// Checks the lifetime of the settings model inside the main window: made on entering the settings,
// destroyed on leaving them, and made anew on the next visit.
TEST_F(SettingsScreenshots, TheMainWindowShowsAFreshSettingsScreenOnEveryVisit) {
  AppState state;
  IdleWindowRecorder recorder;
  MainWindowModel model(state, recorder, defaults);
  MainWindow window(model);
  testing::FakeSettingsEnvironment environment(clock, queue);
  // These pointers own nothing and turn null when their object is destroyed, which is how the test
  // sees a model go away.
  std::vector<QPointer<SettingsViewModel>> made;
  // The window takes ownership of the returned model; the test keeps just the watching pointer,
  // taken before the model is handed over.
  window.setSettingsFactory([&] {
    auto settings = std::make_unique<SettingsViewModel>(environment, defaults, clock);
    made.emplace_back(settings.get());
    return settings;
  });
  ASSERT_TRUE(window.errors().isEmpty()) << window.errors().join("\n").toStdString();
  window.grab();
  // Drawing the window in its first mode must not create a settings model, as its cards could then
  // start work nobody has asked to see.
  EXPECT_TRUE(made.empty());

  state.setMode(AppState::WindowMode::settings);
  const QImage shot = window.grab();
  save(shot, "main-window-settings");
  ASSERT_EQ(made.size(), 1u);
  ASSERT_TRUE(made[0]);
  // Moves the first visit off its starting group, so that finding the account group on the second
  // visit proves a new state and not merely an unchanged one.
  made[0]->jumpToGroup(SettingsGroup::display);

  // Leaving drops the screen; the next visit starts at the top with the first group.
  state.setMode(AppState::WindowMode::library);
  window.grab();
  // Objects given to deleteLater() go only when their deferred-delete event is handled, which
  // processing events at this level does not do by itself. Sending these events now makes the
  // deletion visible to the next check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(made[0]);
  state.setMode(AppState::WindowMode::settings);
  window.grab();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1]->selectedGroup(), SettingsGroup::account);
  EXPECT_TRUE(window.errors().isEmpty()) << window.errors().join("\n").toStdString();
  EXPECT_GT(colouredPixels(shot, kBlue), 200);
}

// Every item below `root` named `name`, in the visual tree's order.
void collectNamed(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& out) {
  // Adds to the vector without clearing it, so the caller passes an empty one or collects over
  // several roots. Unlike findVisualItem() it goes on below a match and finds nested items of the
  // same name.
  if (!root) return;
  if (root->objectName() == name) out.push_back(root);
  for (QQuickItem* child : root->childItems()) collectNamed(child, name, out);
}

// The transcription card's rows and the speaker-label card, one job in each state, drawn; an
// install's progress changes its own row in place and remakes none of them.
TEST_F(SettingsScreenshots, TheModelCardsShowEachJobAndAnInstallsProgressKeepsItsRow) {
  using Job = platform::speech::SpeechJob;
  using K = SpeechJobStatus::Kind;
  // Gives the five jobs different states: one installed, two installing, one refused by the hub
  // and one that cannot run. Drawn together, they show badges, progress and red lines in a single
  // picture.
  testing::FakeSettingsEnvironment environment(clock, queue);
  const std::vector<std::pair<std::string, std::string>> options = {{"whisper-tiny", "Whisper tiny"}, {"whisper-base", "Whisper base"}};
  const ModelSetName tiny{"whisper-tiny", "Whisper tiny", "OpenAI", "Apache-2.0", {}, {}, 75'500'000};
  const ModelSetName base{"whisper-base", "Whisper base", "OpenAI", "Apache-2.0", {}, {}, 290'400'000};
  const ModelSetName small{"whisper-small", "Whisper small", "OpenAI", "Apache-2.0", {}, {}, 151'100'000};
  const ModelSetName silero{"silero-vad", "Silero VAD", "Silero", "MIT", {}, {}, 2'300'000};
  const ModelSetName pyannote{"pyannote-community-1", "pyannote speaker-diarization community-1", "pyannote", "CC-BY-4.0",
                              "speaker-diarization-community-1 by pyannote, licensed under CC BY 4.0", {}, 0};
  environment.speech[Job::japaneseLive] = {.kind = K::installed, .set = base, .options = options, .chosenSet = "whisper-base"};
  // While the small set is being fetched the tiny one goes on serving, so this row has both a
  // progress text and a line naming the set used until then.
  environment.speech[Job::japaneseStored] = {.kind = K::installing, .set = small, .serving = tiny, .bytesDone = 12'300'000,
                                             .bytesTotal = 151'100'000, .step = SpeechJobStatus::Step::downloading,
                                             .options = options};
  environment.speech[Job::english] = {.kind = K::notInstalled, .set = tiny,
                                      .why = "ハブが配布を断りました（HTTP 403）。トークンや利用条件への同意が必要な場合があります",
                                      .failed = true, .passedOver = {{"Parakeet TDT 0.6B v2", "このコンピューターには重すぎます"}},
                                      .options = options, .chosenFolder = "/home/sato/models/whisper"};
  // Separate from the job's own failure: the chosen folder was turned down as well, so the row has
  // two problems to show at once.
  environment.folderProblems[Job::english] = "選んだフォルダは Whisper base のものです";
  environment.speech[Job::voiceActivity] = {.kind = K::unusable, .set = silero, .why = "使えません（読み込めません）", .failed = true};
  environment.speech[Job::speakerLabels] = {.kind = K::installing, .set = pyannote, .bytesDone = 379, .bytesTotal = 1000};
  // The speaker-label card describes its model from this manifest, so its name, maker and licence
  // are copied from the set used in the job's status to keep the two in step.
  environment.diarizationSource.source = SettingsCards::ModelManifest::Source::configured;
  environment.diarizationSource.host = "models.example.org";
  environment.diarizationSource.bytes = 32'000'000;
  environment.diarizationSource.setName = pyannote.name;
  environment.diarizationSource.maker = pyannote.maker;
  environment.diarizationSource.licence = pyannote.licence;
  environment.diarizationSource.attribution = pyannote.attribution;
  SettingsViewModel settings(environment, defaults, clock);
  // Tall enough to draw the model cards in one picture without scrolling between them.
  auto view = makeSettingsScreenView(settings, QSize(760, 2600));
  ASSERT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
  view->grab();
  platform::testing::runUntilIdle();
  settings.jumpToGroup(SettingsGroup::recording);
  letAnimationsRun(450ms);
  clock.advance(500ms);
  const QImage shot = view->grab();
  save(shot, "model-cards");
  // The refusal, the model that does not run and the folder refused are red.
  EXPECT_GT(colouredPixels(shot, kRed), 300);

  QQuickItem* page = view->findItem("settingsPage");
  std::vector<QQuickItem*> rows;
  collectNamed(page, "speechModelRow", rows);
  // All five jobs have a row in the tree, the speaker labels' included; that one is hidden, which
  // leaves the four visible rows counted next.
  ASSERT_EQ(rows.size(), 5u);
  // The speaker labels' row is their own card's.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](QQuickItem* row) { return row->isVisible(); }), 4);

  // Starts from the status already set and changes the bytes alone, as a progress report would, so
  // the row has no other reason to change.
  SpeechJobStatus further = environment.speech[Job::japaneseStored];
  further.bytesDone = 75'500'000;
  environment.setJob(Job::japaneseStored, further);
  const SpeechJobStatus failed{.kind = K::notInstalled, .set = pyannote, .why = "モデルの検証に失敗しました（plda/plda.npz）", .failed = true};
  environment.setJob(Job::speakerLabels, failed);
  letAnimationsRun(100ms);
  save(view->grab(), "model-cards-failed");
  std::vector<QQuickItem*> after;
  collectNamed(page, "speechModelRow", after);
  // Compares addresses: a row that had been remade would be another item, even if it looked the
  // same, and a list reset on each progress report would fail here.
  EXPECT_EQ(after, rows);
  QStringList texts;
  for (QQuickItem* item : after) {
    std::vector<QQuickItem*> lines;
    collectNamed(item, "speechModelHeader", lines);
    for (QQuickItem* line : lines) {
      // The texts sit two levels below the header. They are recognised by class name because the
      // class behind QML's Text is private to Qt.
      for (QQuickItem* child : line->childItems()) {
        for (QQuickItem* inner : child->childItems()) {
          if (inner->inherits("QQuickText")) texts << inner->property("text").toString();
        }
      }
    }
  }
  // The kept row must also have moved on, from 12.3 MB to 75.5 MB; a row that merely stayed as it
  // was would pass the address check alone.
  EXPECT_TRUE(texts.contains(QStringLiteral("ダウンロード中… 75.5 MB / 151.1 MB"))) << texts.join(" | ").toStdString();
  std::vector<QQuickItem*> labelStatus;
  collectNamed(page, "diarizationStatus", labelStatus);
  QString labelText;
  for (QQuickItem* item : labelStatus) {
    // The name can occur on more than one item, so hidden ones are skipped and the text of the
    // visible one is taken.
    if (item->isVisible()) labelText = item->property("text").toString();
  }
  // The card puts its own words about the failed download before the reason; the reason given in
  // the status holds only the part after the colon.
  EXPECT_EQ(labelText, QStringLiteral("ダウンロードに失敗しました: モデルの検証に失敗しました（plda/plda.npz）"));
  EXPECT_TRUE(view->errors().isEmpty()) << view->errors().join("\n").toStdString();
}

}  // namespace
}  // namespace ostrel
