#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

// Owns org.freedesktop.Notifications on the private bus and records what it is asked;
// answers with targeted signals for any action key.
class FakeNotificationServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Posted {
    uint id;
    uint replaces;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    QString sender;
  };

  explicit FakeNotificationServer(QStringList capabilities = {"actions", "body", "body-markup"});
  ~FakeNotificationServer() override;
  bool registered() const { return registered_; }

  void invokeAction(uint id, const QString& key);
  // The same signal from a connection that does not own the service name.
  void spoofAction(uint id, const QString& key);

  std::vector<Posted> posted;
  std::vector<uint> closed;
  QString failNotifyWith;

 public Q_SLOTS:
  QStringList GetCapabilities();
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout);
  void CloseNotification(uint id);
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

 private:
  QDBusConnection connection_;
  QDBusConnection spoofer_;
  QStringList capabilities_;
  uint nextId_ = 1;
  bool registered_ = false;
};
