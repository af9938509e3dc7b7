#pragma once

#include <QObject>

class QEvent;

namespace platform::ui {

// The end of the desktop session as the X session manager tells it. Its request to save
// comes for a save of the session that goes on as well as for a logout, and Qt does not say
// which: only the manager's Die, which reaches Qt as a Quit event the program did not send,
// ends the session. That Quit is held back, so that the event loop does not end before the
// work is saved, and emits sessionEnds(); the process ends through quit() once it is done.
// The logout itself is never cancelled. Main thread; one per application.
class SessionEndWatcher : public QObject {
  Q_OBJECT

 public:
  explicit SessionEndWatcher(QObject* parent = nullptr);
  ~SessionEndWatcher() override;

  // Ends the application's event loop: the one Quit that is let through.
  void quit();

 Q_SIGNALS:
  void sessionEnds();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool quitting_ = false;
};

}  // namespace platform::ui
