#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace platform::ui {

// The application's tray icon: an image drawn by the caller, the tooltip, clicks that
// toggle the panel, and the geometry the panel hangs from.
class StatusItemHost : public QObject {
  Q_OBJECT

 public:
  explicit StatusItemHost(QObject* parent = nullptr);
  ~StatusItemHost() override;

  static bool isTrayAvailable();

  void setImage(const QImage& image);
  void setToolTip(const QString& text);
  void show();
  bool isVisible() const;

  // The icon's place on screen; empty when the tray does not tell.
  QRect buttonFrame() const;
  // Where a panel of `panelSize` goes: under the icon, else at the top right of the primary
  // screen's available area, inset by 8 pixels.
  QRect panelGeometry(const QSize& panelSize) const;

  // The panel's presented state, two-way: a click toggles it.
  bool isPresented() const { return presented_; }
  void setPresented(bool presented);
  void performClick() { setPresented(!presented_); }

 Q_SIGNALS:
  void presentedChanged(bool presented);
  void quitRequested();

 private:
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu> menu_;
  bool presented_ = false;
};

}  // namespace platform::ui
