// The anchor of the launch benchmark: a Qt program with nothing but a window and a tray icon.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(320, 200);
  window.show();
  QPixmap image(22, 22);
  image.fill(Qt::red);
  QSystemTrayIcon tray{QIcon(image)};
  tray.show();
  return application.exec();
}
