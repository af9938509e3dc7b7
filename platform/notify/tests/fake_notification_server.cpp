/*
 * Implements the notification service's D-Bus methods for tests. Notify stores the caller's bus
 * name with each accepted post, and invokeAction later sends its signal to that name. A second
 * connection, spoofer_, sends the same signal from a sender that does not own the service name.
 */
#include "fake_notification_server.h"

#include <QDBusMessage>

namespace {
const char* kPath = "/org/freedesktop/Notifications";
const char* kInterface = "org.freedesktop.Notifications";
}  // namespace

FakeNotificationServer::FakeNotificationServer(QStringList capabilities)
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notification-server")),
      spoofer_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notification-spoofer")),
      capabilities_(std::move(capabilities)) {
  // The object is exported before the name is claimed, so a client that sees the name can call it
  // at once. The result is also false when another process holds the name.
  registered_ = connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                connection_.registerService(kInterface);
}

FakeNotificationServer::~FakeNotificationServer() {
  connection_.unregisterService(kInterface);
  QDBusConnection::disconnectFromBus("fake-notification-server");
  QDBusConnection::disconnectFromBus("fake-notification-spoofer");
}

QStringList FakeNotificationServer::GetCapabilities() { return capabilities_; }

uint FakeNotificationServer::Notify(const QString&, uint replaces, const QString&, const QString& summary,
                                    const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
  // sendErrorReply takes the place of the normal reply, so the 0 is not sent; the post is not
  // recorded and uses up no id.
  if (!failNotifyWith.isEmpty()) {
    sendErrorReply("org.freedesktop.DBus.Error.Failed", failNotifyWith);
    return 0;
  }
  // A replacement keeps its id: a first post, a replacement of it and then a new post get ids 1, 1
  // and 2.
  uint id = replaces != 0 ? replaces : nextId_++;
  posted.push_back({id, replaces, summary, body, actions, hints, message().service()});
  return id;
}

// The entry stays in posted, so invokeAction can still send a click for a closed id.
void FakeNotificationServer::CloseNotification(uint id) {
  closed.push_back(id);
  auto signal = QDBusMessage::createTargetedSignal(message().service(), kPath, kInterface, "NotificationClosed");
  signal << id << 3u;
  connection_.send(signal);
}

// QtDBus sends the return value first and then the reference parameters, which makes the four
// strings of the reply.
QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
  vendor = "ostrel-tests";
  version = "1";
  specVersion = "1.2";
  return "fake";
}

void FakeNotificationServer::invokeAction(uint id, const QString& key) {
  for (const auto& p : posted) {
    if (p.id != id) continue;
    auto signal = QDBusMessage::createTargetedSignal(p.sender, kPath, kInterface, "ActionInvoked");
    signal << id << key;
    connection_.send(signal);
    return;
  }
}

void FakeNotificationServer::spoofAction(uint id, const QString& key) {
  for (const auto& p : posted) {
    if (p.id != id) continue;
    auto signal = QDBusMessage::createTargetedSignal(p.sender, kPath, kInterface, "ActionInvoked");
    signal << id << key;
    spoofer_.send(signal);
    return;
  }
}
