#pragma once

#include <QObject>

class QEvent;
class QSessionManager;

namespace platform::ui {

// The end of the desktop session as the X session manager tells it: its request to commit
// the application's data before a logout emits sessionEnds(). The manager's Die that follows
// reaches Qt as a Quit event, which would end the event loop before that work is saved: a
// Quit the program did not ask for is held back and emits sessionEnds() as well, so that
// the process ends through quit() once it is done. The logout itself is never cancelled.
// Main thread; one per application.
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
  void onCommitDataRequest(QSessionManager& manager);

  bool quitting_ = false;
};

}  // namespace platform::ui
