/*
 * Filters the application's events: a Quit that arrives before quit() was called is swallowed and
 * announced through sessionEnds().
 */
#include "platform/ui/session_end_watcher.h"

#include <QEvent>
#include <QGuiApplication>

namespace platform::ui {

SessionEndWatcher::SessionEndWatcher(QObject* parent) : QObject(parent) { qGuiApp->installEventFilter(this); }

SessionEndWatcher::~SessionEndWatcher() {
  if (qGuiApp) qGuiApp->removeEventFilter(this);
}

void SessionEndWatcher::quit() {
  // Set before the call, since the Quit it causes passes through the same filter.
  quitting_ = true;
  QCoreApplication::quit();
}

bool SessionEndWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched != qGuiApp || event->type() != QEvent::Quit || quitting_) return false;
  Q_EMIT sessionEnds();
  return true;
}

}  // namespace platform::ui
