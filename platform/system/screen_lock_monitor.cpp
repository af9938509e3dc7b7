#include "platform/system/screen_lock_monitor.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <atomic>

#include "platform/log/logger.h"
#include "platform/system/logind_names.h"

namespace platform::system {
namespace {

constexpr int kCallTimeoutMs = 2000;

const log::Logger& logger() {
  static const log::Logger instance("ScreenLock");
  return instance;
}

QString connectionName(const char* bus) {
  static std::atomic<int> counter{0};
  return QStringLiteral("ostrel-screenlock-%1-%2").arg(bus).arg(counter.fetch_add(1));
}

QString ownerOf(QDBusConnection& connection, const QString& service) {
  if (!connection.isConnected()) return {};
  auto owner = connection.interface()->serviceOwner(service);
  return owner.isValid() ? owner.value() : QString();
}

}  // namespace

ScreenLockMonitor::ScreenLockMonitor(QObject* parent)
    : QObject(parent),
      system_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName("system"))),
      session_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName("session"))) {
  if (system_.isConnected()) {
    watch(system_, logind::service, &logindOwner_, [this] {
      readLockedHint();
      update();
    });
    logindOwner_ = ownerOf(system_, logind::service);
    readLockedHint();
  } else {
    logger().warning("no system bus: " + system_.lastError().message().toStdString());
  }

  savers_ = {{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", {}, false},
             {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver", {}, false},
             {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", {}, false}};
  if (session_.isConnected()) {
    for (std::size_t i = 0; i < savers_.size(); ++i) {
      Saver& saver = savers_[i];
      watch(session_, saver.service, &saver.owner, [this, i] {
        readSaver(savers_[i]);
        update();
      });
      saver.owner = ownerOf(session_, saver.service);
      readSaver(saver);
      // No service filter: the sender is checked against the name's owner in the slot.
      session_.connect(QString(), saver.path, saver.interface, "ActiveChanged", this,
                       SLOT(onScreenSaverActive(QDBusMessage)));
    }
  }
  locked_ = lockedHint_;
  for (const auto& saver : savers_) locked_ = locked_ || saver.active;
}

ScreenLockMonitor::~ScreenLockMonitor() {
  watchers_.clear();
  QDBusConnection::disconnectFromBus(system_.name());
  QDBusConnection::disconnectFromBus(session_.name());
}

void ScreenLockMonitor::watch(QDBusConnection& connection, const QString& service, QString* owner,
                              std::function<void()> onNewOwner) {
  // A child, so that it moves with the monitor to another thread.
  auto watcher =
      std::make_unique<QDBusServiceWatcher>(service, connection, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
          [owner, onNewOwner](const QString&, const QString&, const QString& newOwner) {
            *owner = newOwner;
            onNewOwner();
          });
  watchers_.push_back(std::move(watcher));
}

void ScreenLockMonitor::readLockedHint() {
  lockedHint_ = false;
  if (logindOwner_.isEmpty()) return;
  if (sessionPath_.isEmpty()) {
    auto call = QDBusMessage::createMethodCall(logind::service, logind::managerPath, logind::managerInterface, "GetSessionByPID");
    call << quint32(::getpid());
    QDBusReply<QDBusObjectPath> reply = system_.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) {
      logger().warning("no login session: " + reply.error().message().toStdString());
      return;
    }
    sessionPath_ = reply.value().path();
    system_.connect(QString(), sessionPath_, logind::propertiesInterface, "PropertiesChanged", this,
                    SLOT(onSessionProperties(QDBusMessage)));
  }
  auto get = QDBusMessage::createMethodCall(logind::service, sessionPath_, logind::propertiesInterface, "Get");
  get << logind::sessionInterface << QStringLiteral("LockedHint");
  QDBusReply<QDBusVariant> reply = system_.call(get, QDBus::Block, kCallTimeoutMs);
  if (reply.isValid()) lockedHint_ = reply.value().variant().toBool();
}

void ScreenLockMonitor::readSaver(Saver& saver) {
  saver.active = false;
  if (saver.owner.isEmpty()) return;
  auto call = QDBusMessage::createMethodCall(saver.service, saver.path, saver.interface, "GetActive");
  QDBusReply<bool> reply = session_.call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.isValid()) saver.active = reply.value();
}

void ScreenLockMonitor::onSessionProperties(const QDBusMessage& message) {
  if (logindOwner_.isEmpty() || message.service() != logindOwner_) {
    logger().warning("ignored a session property change from " + message.service().toStdString());
    return;
  }
  const auto arguments = message.arguments();
  if (arguments.size() < 3 || arguments.at(0).toString() != logind::sessionInterface) return;
  const auto changed = qdbus_cast<QVariantMap>(arguments.at(1));
  const auto invalidated = qdbus_cast<QStringList>(arguments.at(2));
  if (auto found = changed.find("LockedHint"); found != changed.end()) {
    lockedHint_ = found->toBool();
  } else if (invalidated.contains("LockedHint")) {
    readLockedHint();
  } else {
    return;
  }
  update();
}

void ScreenLockMonitor::onScreenSaverActive(const QDBusMessage& message) {
  const auto arguments = message.arguments();
  if (arguments.isEmpty()) return;
  for (auto& saver : savers_) {
    if (saver.path != message.path() || saver.interface != message.interface()) continue;
    if (saver.owner.isEmpty() || message.service() != saver.owner) {
      logger().warning("ignored ActiveChanged from " + message.service().toStdString());
      return;
    }
    saver.active = arguments.at(0).toBool();
    update();
    return;
  }
}

void ScreenLockMonitor::update() {
  bool locked = lockedHint_;
  for (const auto& saver : savers_) locked = locked || saver.active;
  if (locked == locked_) return;
  locked_ = locked;
  Q_EMIT lockedChanged(locked);
}

}  // namespace platform::system
