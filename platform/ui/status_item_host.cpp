/*
 * Wraps a tray icon with its menu and works out where the panel goes. A click flips presented_
 * through setPresented(), which emits presentedChanged() only on a real change, so a listener can
 * hand the same value back without a loop. The menu entry only emits quitRequested(); ending the
 * program is left to the listener.
 */
#include "platform/ui/status_item_host.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include <algorithm>
#include <QScreen>
#include <QSystemTrayIcon>

namespace platform::ui {

StatusItemHost::StatusItemHost(QObject* parent)
    : QObject(parent), tray_(std::make_unique<QSystemTrayIcon>()), menu_(std::make_unique<QMenu>()) {
  QAction* quit = menu_->addAction(QStringLiteral("ostrel レコーダーを終了"));
  connect(quit, &QAction::triggered, this, &StatusItemHost::quitRequested);
  // The tray icon does not take ownership of its context menu; menu_ keeps it alive.
  tray_->setContextMenu(menu_.get());
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) performClick();
  });
}

StatusItemHost::~StatusItemHost() = default;

bool StatusItemHost::isTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void StatusItemHost::setImage(const QImage& image) { tray_->setIcon(QIcon(QPixmap::fromImage(image))); }

void StatusItemHost::setToolTip(const QString& text) { tray_->setToolTip(text); }

void StatusItemHost::show() { tray_->show(); }

bool StatusItemHost::isVisible() const { return tray_->isVisible(); }

QRect StatusItemHost::buttonFrame() const { return tray_->geometry(); }

QRect StatusItemHost::panelGeometry(const QSize& panelSize) const {
  QRect frame = buttonFrame();
  QScreen* screen = QGuiApplication::primaryScreen();
  QRect area = screen ? screen->availableGeometry() : QRect(0, 0, panelSize.width(), panelSize.height());
  QRect panel(QPoint(0, 0), panelSize);
  // On an area from 0 to 1919, a panel 300 wide under an icon centred at 1900 would start at 1750;
  // the limit 1919 - 300 + 1 = 1620 holds it back. A panel wider than the area starts at its left
  // edge.
  if (frame.isValid() && !frame.isEmpty()) {
    // Hanging from the icon, kept inside the screen.
    int x = std::clamp(frame.center().x() - panelSize.width() / 2, area.left(),
                       std::max(area.left(), area.right() - panelSize.width() + 1));
    int y = frame.bottom() + 1;
    // With the tray at the bottom edge there is no room below, so the panel goes above the icon.
    if (y + panelSize.height() > area.bottom()) y = std::max(area.top(), frame.top() - panelSize.height());
    panel.moveTo(x, y);
  } else {
    panel.moveTopRight(QPoint(area.right() - 8, area.top() + 8));
  }
  return panel;
}

void StatusItemHost::setPresented(bool presented) {
  if (presented_ == presented) return;
  presented_ = presented;
  Q_EMIT presentedChanged(presented);
}

}  // namespace platform::ui
