#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class QDBusServiceWatcher;

namespace platform::system {

// Whether the user's session is locked: logind's LockedHint for this process's session
// on the system bus, or an active screen saver (org.freedesktop.ScreenSaver,
// org.gnome.ScreenSaver) on the session bus. A signal counts only when its sender is the
// current owner of the service's name, so no other process can fake the lock state.
// May be made on a worker and moved to the thread that uses it; used on that one only.
class ScreenLockMonitor : public QObject {
  Q_OBJECT

 public:
  // Reads the current state before it returns.
  explicit ScreenLockMonitor(QObject* parent = nullptr);
  ~ScreenLockMonitor() override;

  bool isLocked() const { return locked_; }

 Q_SIGNALS:
  // Only on a real change.
  void lockedChanged(bool locked);

 private Q_SLOTS:
  void onSessionProperties(const QDBusMessage& message);
  void onScreenSaverActive(const QDBusMessage& message);

 private:
  struct Saver {
    QString service;
    QString path;
    QString interface;
    QString owner;
    bool active = false;
  };

  void watch(QDBusConnection& connection, const QString& service, QString* owner, std::function<void()> onNewOwner);
  void readLockedHint();
  void readSaver(Saver& saver);
  void update();

  QDBusConnection system_;
  QDBusConnection session_;
  QString logindOwner_;
  QString sessionPath_;
  bool lockedHint_ = false;
  std::vector<Saver> savers_;
  std::vector<std::unique_ptr<QDBusServiceWatcher>> watchers_;
  bool locked_ = false;
};

}  // namespace platform::system
