/*
 * Sends real Qt drag events to a shown window and follows the files from the drop to the import
 * request. The window needs the xcb platform and must be exposed before the events are sent. The
 * fixture supplies the list and the fake environment, where accepted paths and the error text end
 * up.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include "platform/settings/defaults_store.h"
#include "ui/hud_windows.h"
#include "ui/library/tests/library_list_test_support.h"
#include "ui/main_window_model.h"

namespace ostrel {
namespace {

// An idle recorder that ignores every command, there so that the window model can be built.
// Imports are checked on the fixture's environment instead.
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

// Drops files onto the list of a real window on the test X server, as a file manager would.
using LibraryDrop = testing::LibraryListTest;

TEST_F(LibraryDrop, AnAudioFileDroppedOnTheListIsImportedAndATextFileIsRefused) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  add(1, "定例");
  NoRecorder recorder;
  platform::DefaultsStore defaults;
  MainWindowModel model(appState, recorder, defaults);
  MainWindow window(model);
  window.setLibraryList(makeList());
  window.window()->show();
  ASSERT_TRUE(platform::testing::waitUntil([&] { return window.window()->isExposed(); }));
  auto* quick = qobject_cast<QQuickWindow*>(window.window());
  auto* listView = quick->contentItem()->findChild<QQuickItem*>("libraryList");
  ASSERT_NE(listView, nullptr);
  // Events go to the window and not to the item, so the middle of the list is converted to scene
  // coordinates.
  const QPointF inside = listView->mapToScene(QPointF(listView->width() / 2, listView->height() / 2));

  // Plays one whole drag: enter, move, then drop at the same point. `sendEvent` delivers
  // synchronously, so the local mime data outlives each handler.
  auto drop = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(inside.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(quick, &enter);
    QDragMoveEvent move(inside.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(quick, &move);
    // Has to be read before the drop, which ends the highlight.
    const bool highlighted = list->isDropTargeted();
    QDropEvent dropped(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(quick, &dropped);
    platform::testing::runUntilIdle();
    return std::pair{highlighted, dropped.isAccepted()};
  };

  const std::string audio = (home.path() / "会議 録音.m4a").string();
  writeText(audio, "m4a");
  // A mixed drop is accepted as a whole, but just the audio path is handed on. The space and the
  // Japanese characters in its name must survive the trip through a URL.
  const auto [highlighted, accepted] = drop({QUrl::fromLocalFile(QString::fromStdString(audio)),
                                             QUrl::fromLocalFile(QString::fromStdString((home.path() / "memo.txt").string()))});
  EXPECT_TRUE(highlighted) << "the highlight shows while the drag hovers";
  EXPECT_TRUE(accepted);
  EXPECT_FALSE(list->isDropTargeted());
  EXPECT_EQ(environment.imports, (std::vector<std::vector<std::string>>{{audio}}));

  // Forgets the first import, so the check below speaks about the text file alone.
  environment.imports.clear();
  drop({QUrl::fromLocalFile(QString::fromStdString((home.path() / "memo.txt").string()))});
  EXPECT_TRUE(environment.imports.empty());
  EXPECT_EQ(environment.lastError, LibraryListViewModel::kUnsupportedDrop);
}

}  // namespace
}  // namespace ostrel
