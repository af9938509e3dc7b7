#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <memory>

class QDBusServiceWatcher;

namespace platform::system {

// System sleep and wake through logind: PrepareForSleep(true) emits willSleep and then
// lets go of the delay inhibitor taken at start-up, so that handlers can finish their
// files before the system sleeps; PrepareForSleep(false) emits didWake and takes a new
// inhibitor. A second delay inhibitor holds a shutdown back: PrepareForShutdown(true)
// emits willShutDown and keeps it, so that the quit it starts can save a running
// recording; it goes with the monitor, that is when the process ends (logind waits at
// most its InhibitDelayMaxSec). Only signals from the current owner of logind's name
// count. Main thread; observers connect to the signals and keep the connection as their
// token.
class SleepWakeMonitor : public QObject {
  Q_OBJECT

 public:
  explicit SleepWakeMonitor(QObject* parent = nullptr);
  ~SleepWakeMonitor() override;

  bool holdsInhibitor() const { return inhibitor_ >= 0; }
  bool holdsShutdownInhibitor() const { return shutdownInhibitor_ >= 0; }

 Q_SIGNALS:
  void willSleep();
  void didWake();
  void willShutDown();

 private Q_SLOTS:
  void onPrepareForSleep(const QDBusMessage& message);
  void onPrepareForShutdown(const QDBusMessage& message);

 private:
  bool fromLogind(const QDBusMessage& message) const;
  void takeInhibitor();
  void releaseInhibitor();
  void takeShutdownInhibitor();
  int inhibit(const QString& what, const QString& why);

  QDBusConnection system_;
  QString owner_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  int inhibitor_ = -1;
  int shutdownInhibitor_ = -1;
};

}  // namespace platform::system
