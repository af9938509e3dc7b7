#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QSystemTrayIcon>

#include "platform/testing/qt/run_until_idle.h"
#include "platform/ui/status_item_host.h"

namespace {

using platform::testing::waitUntil;

// A tray host of the test's own on the test X server, started and ended by its process id.
class TrayHost {
 public:
  void start() {
    process_.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    ASSERT_TRUE(process_.waitForStarted(5000)) << process_.errorString().toStdString();
  }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(2000);
    }
  }
  ~TrayHost() { stop(); }

 private:
  QProcess process_;
};

QImage dot() {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::red);
  return image;
}

TEST(StatusItemTray, TheIconIsDockedAgainWhenTheTrayHostComesBack) {
  TrayHost tray;
  tray.start();
  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "no tray host";

  platform::ui::StatusItemHost item;
  item.setImage(dot());
  item.show();
  ASSERT_TRUE(waitUntil([&] { return !item.buttonFrame().isEmpty(); }));

  // The host goes away: the icon has no place; it comes back: the icon is docked again.
  tray.stop();
  ASSERT_TRUE(waitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
  EXPECT_TRUE(waitUntil([&] { return item.buttonFrame().isEmpty(); }));
  tray.start();
  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  EXPECT_TRUE(waitUntil([&] { return !item.buttonFrame().isEmpty(); }));
  EXPECT_TRUE(item.isVisible());
}

}  // namespace
