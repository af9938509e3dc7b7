#include "platform/ui/session_end_watcher.h"

#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>

namespace platform::ui {

SessionEndWatcher::SessionEndWatcher(QObject* parent) : QObject(parent) {
  // The request is answered when the handler returns: the connection must be direct.
  connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &SessionEndWatcher::onCommitDataRequest,
          Qt::DirectConnection);
  qGuiApp->installEventFilter(this);
}

SessionEndWatcher::~SessionEndWatcher() {
  if (qGuiApp) qGuiApp->removeEventFilter(this);
}

void SessionEndWatcher::quit() {
  quitting_ = true;
  QCoreApplication::quit();
}

void SessionEndWatcher::onCommitDataRequest(QSessionManager&) {
  // Nothing is asked and nothing cancelled: the session manager goes on with the logout
  // while the program saves its work.
  Q_EMIT sessionEnds();
}

bool SessionEndWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched != qGuiApp || event->type() != QEvent::Quit || quitting_) return false;
  Q_EMIT sessionEnds();
  return true;
}

}  // namespace platform::ui
