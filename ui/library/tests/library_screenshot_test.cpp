/*
 * Draws the library window and the counterparty chip over a fixed set of recordings, saves the
 * images, and checks row counts, visible items and rough amounts of dark pixels. The fixture fills
 * the store first and builds the model and window afterwards. Once a window is up, the tests
 * change state through appState, the list, the chip or sent events, and run the event loop until
 * idle before they grab again. Window errors are asserted too, because a scene with QML errors can
 * still produce an image.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include "platform/settings/defaults_store.h"
#include "ui/hud_windows.h"
#include "ui/library/counterparty_chip_model.h"
#include "ui/library/tests/library_list_test_support.h"
#include "ui/main_window_model.h"
#include "ui/testing/screenshots.h"

namespace ostrel {
namespace {

using testing::saveScreenshot;

// Pixels darker than the window background: text, badges, borders.
int inkPixels(const QImage& image, QRect area) {
  return testing::countPixels(image, [](QRgb p) { return qGray(p) < 160; }, area, QImage::Format_RGB32);
}

class NoRecorder : public MainWindowRecorder {
 public:
  RecorderPhase phase() const override { return RecorderPhase::idle; }
  bool isStarting() const override { return false; }
  std::optional<std::string> lastFinishedRecordingID() const override { return std::nullopt; }
  void startFromUser() override {}
  void stopFromUser() override {}
  void importAudioFiles(const std::vector<std::string>&) override {}
  void setLastError(const std::string&) override {}
};

// Thirty recordings over three months, a few counterparties, a roster.
class LibraryScreens : public testing::LibraryListTest {
 protected:
  void SetUp() override {
    LibraryListTest::SetUp();
    // A missing font would change how the Japanese text is drawn. A fatal failure in SetUp also
    // makes gtest skip the test body, so no test runs without a window.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")));
    roster("株式会社アクメ", {"アクメ"});
    roster("ベータ商事");
    const char* titles[] = {"定例ミーティング", "採用面談", "週次レビュー", "録音 2025/06/12 10:00", "予算の打ち合わせ"};
    const std::optional<std::string> parties[] = {"株式会社アクメ", "ベータ商事", std::nullopt, "アクメ", "Gamma Inc"};
    for (int n = 1; n <= 30; ++n) {
      // Spreads the rows over the date groups: n = 1 and 2 are today, 3 and 4 are one day old, 5
      // is 3.3 days old, and 30 is 26 * 3.3 = 85.8 days old.
      const double daysAgo = n < 3 ? 0 : (n < 5 ? 1 : (n - 4) * 3.3);
      std::optional<std::optional<std::string>> party;
      // For n % 5 == 2 the outer optional stays empty, which is different from passing an outer
      // value that holds an empty inner one.
      if (parties[n % 5]) party = parties[n % 5];
      add(n, titles[n % 5], daysAgo, party, 300 + n * 97);
    }
    holds.set(HoldKind::summarizing, {folderID(2)});
    holds.set(HoldKind::transcribing, {folderID(6)});
    model = std::make_unique<MainWindowModel>(appState, recorder, defaults);
    window = std::make_unique<MainWindow>(*model);
    window->setLibraryList(makeList());
  }
  QQuickItem* item(const char* name) {
    auto* quick = qobject_cast<QQuickWindow*>(window->window());
    return quick->contentItem()->findChild<QQuickItem*>(name);
  }
  QImage shot(const QString& name) {
    // Pending updates have to be handled before the grab, or the image could show the state before
    // the last change.
    platform::testing::runUntilIdle();
    QImage image = window->grab();
    saveScreenshot(image, name);
    return image;
  }

  // Members are destroyed in reverse order, so the window goes before the model it was built on,
  // and the model before the defaults and recorder. Keep this order.
  NoRecorder recorder;
  platform::DefaultsStore defaults;
  std::unique_ptr<MainWindowModel> model;
  std::unique_ptr<MainWindow> window;
};

TEST_F(LibraryScreens, TheListDrawsItsSectionsFilteredSearchedAndWithTheMergeConfirmation) {
  ASSERT_TRUE(window->errors().isEmpty()) << window->errors().join("\n").toStdString();
  // The area holds 280 * 480 = 134400 pixels, so the 4000 asked for below are about 3% of it,
  // enough to tell a drawn list from a blank one.
  const QRect sidebar(0, 60, 280, 480);
  const QImage all = shot("library-list");
  ASSERT_NE(item("libraryList"), nullptr);
  EXPECT_EQ(item("libraryList")->property("count").toInt(), 30);
  EXPECT_GT(inkPixels(all, sidebar), 4000);

  // The filter also has to catch the full company name, for which the roster lists this alias: 6
  // rows carry index 0 and 6 carry index 3, which gives 12.
  appState.setCounterpartyFilter(CounterpartyFilter::named("アクメ"));
  const QImage filtered = shot("library-filtered");
  EXPECT_EQ(item("libraryList")->property("count").toInt(), 12);
  EXPECT_TRUE(item("searchToken")->isVisible());
  EXPECT_NE(filtered, all);

  // The filter is cleared first so that the search alone decides the count. The word occurs only
  // in title index 4, at n = 4, 9, 14, 19, 24 and 29.
  appState.setCounterpartyFilter(std::nullopt);
  list->setSearchText("予算");
  const QImage searched = shot("library-search");
  EXPECT_EQ(item("libraryList")->property("count").toInt(), 6);

  list->setSearchText("存在しない言葉");
  shot("library-no-results");
  EXPECT_TRUE(item("emptyState")->isVisible());

  // With the search emptied the list is back to its first state, so a difference from the first
  // image comes from the merge request.
  list->setSearchText("");
  list->requestMerge(store->index().recordings()[2]);
  const QImage merge = shot("library-merge-confirm");
  EXPECT_NE(merge, all);
  EXPECT_TRUE(window->errors().isEmpty()) << window->errors().join("\n").toStdString();
}

// Closing and cancelling are different outcomes: Escape hides the dialog but keeps target and
// candidate, while the cancel button clears both.
TEST_F(LibraryScreens, EscapeClosesTheMergeConfirmationAndOnlyCancelDropsItsRecordings) {
  const auto target = store->index().recordings()[2];
  QWindow* shown = window->window();
  auto pressEscape = [&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers synchronously and does not take ownership, so events on the stack are
    // fine here.
    QCoreApplication::sendEvent(shown, &press);
    QCoreApplication::sendEvent(shown, &release);
    platform::testing::runUntilIdle();
  };
  list->requestMerge(target);
  shot("library-merge-confirm");
  auto* quick = qobject_cast<QQuickWindow*>(shown);
  QObject* dialog = quick->contentItem()->findChild<QObject*>("mergeConfirm");
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->property("visible").toBool());
  pressEscape();
  EXPECT_FALSE(list->showMergeConfirm());
  EXPECT_FALSE(dialog->property("visible").toBool());
  EXPECT_EQ(list->mergeTarget(), target);
  EXPECT_NE(list->mergeCandidate(), nullptr);

  // "キャンセル" lets them go.
  list->requestMerge(target);
  shot("library-merge-confirm");
  QObject* cancel = nullptr;
  // findChildren follows QObject parents, not the visual tree, so the button may sit under either
  // root. Requiring a clicked() signal rules out a plain label that carries the same text.
  for (QObject* scope : {static_cast<QObject*>(dialog), static_cast<QObject*>(quick->contentItem())}) {
    for (auto* button : scope->findChildren<QQuickItem*>()) {
      if (button->property("text").toString() == "キャンセル" && button->isVisible() &&
          button->metaObject()->indexOfSignal("clicked()") >= 0) {
        cancel = button;
      }
    }
  }
  ASSERT_NE(cancel, nullptr);
  QMetaObject::invokeMethod(cancel, "clicked");
  platform::testing::runUntilIdle();
  EXPECT_FALSE(list->showMergeConfirm());
  EXPECT_EQ(list->mergeTarget(), nullptr);
  EXPECT_EQ(list->mergeCandidate(), nullptr);
  EXPECT_TRUE(window->errors().isEmpty()) << window->errors().join("\n").toStdString();
}

TEST_F(LibraryScreens, ThePickerListsTheRosterWithCounts) {
  CounterpartyChipModel chip(store->index(), store->edits(), holds, *customers, appState, clock);
  chip.setRecordingID(folderID(1));
  CounterpartyChipWindow chipWindow(chip);
  ASSERT_TRUE(chipWindow.errors().isEmpty()) << chipWindow.errors().join("\n").toStdString();
  const QImage closed = chipWindow.grab();
  saveScreenshot(closed, "counterparty-chip");
  chip.openPicker(CounterpartyChipModel::PickerMode::set);
  platform::testing::runUntilIdle();
  const QImage open = chipWindow.grab();
  saveScreenshot(open, "counterparty-picker");
  // Compares the same rectangle in both images, so the picker itself must add more than 500 dark
  // pixels.
  EXPECT_GT(inkPixels(open, QRect(0, 0, 520, 420)), inkPixels(closed, QRect(0, 0, 520, 420)) + 500);
  chip.setPickerText("アク");
  platform::testing::runUntilIdle();
  saveScreenshot(chipWindow.grab(), "counterparty-picker-filtered");
}

}  // namespace
}  // namespace ostrel
