#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/core/memory.h"

namespace {

// A window redrawn every frame: translucent panels over the whole of it, then pictures, each its
// own texture, so that a frame's drawing fills several of the rasteriser's blocks and its
// textures are listed in the later ones, as a recording's main window and HUD with its text.
QByteArray busyWindow(const QString& pictures, int x) {
  return QStringLiteral(R"(
import QtQuick
import QtQuick.Window
Window {
  x: %2; y: 0; width: 640; height: 480; visible: true
  property real t: 0
  NumberAnimation on t { from: 0; to: 100; duration: 1000; loops: Animation.Infinite }
  Repeater {
    model: 80
    Rectangle { x: (index * 5 + t) %% 320; y: (index * 3) %% 240; width: 320; height: 240; radius: 6
                opacity: 0.3; color: Qt.hsla(index / 80, 0.6, 0.5, 1) }
  }
  Repeater {
    model: 12
    Image { source: "file://%1/" + index + ".png"; x: (index * 50 + t) %% 600; y: 240 + (index %% 4) * 50 }
  }
}
)")
      .arg(pictures)
      .arg(x)
      .replace("%%", "%")
      .toUtf8();
}

// The recorder draws its main window and its recording HUDs at once. Whichever thread draws one
// of them, the software rasteriser reads, at each of that window's frames, the lists of textures
// of every window's frames still drawn, and frees those lists as it ends a frame. Drawn on threads
// of their own, one window read what the other's had just freed; with one heap for every thread
// that memory went at once to a decode's buffers, and the read faulted.
TEST(WindowsDrawnAtOnce, TwoWindowsRedrawnEveryFrameNeverReadWhatTheOthersDrawingFreed) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the test X server";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Memory freed is filled, so that a read of it faults at once rather than find what it held.
  ::setenv("MALLOC_PERTURB_", "165", 1);
  EXPECT_EXIT(
      {
        platform::keepFreedMemoryForReuse();
        QTemporaryDir pictures;
        for (int i = 0; i < 12; ++i) {
          QImage picture(48, 48, QImage::Format_ARGB32);
          picture.fill(QColor::fromHsv(i * 30, 200, 220));
          picture.save(QDir(pictures.path()).filePath(QString::number(i) + ".png"));
        }
        QQmlEngine engine;
        std::vector<std::unique_ptr<QObject>> windows;
        for (int x : {0, 660}) {
          QQmlComponent component(&engine);
          component.setData(busyWindow(pictures.path(), x), QUrl("file:///busy.qml"));
          windows.emplace_back(component.create());
          if (!qobject_cast<QQuickWindow*>(windows.back().get())) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(2);
          }
        }
        QElapsedTimer drawing;
        drawing.start();
        while (drawing.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
