#include "platform/system/sleep_wake_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>

#include <atomic>

#include "platform/log/logger.h"
#include "platform/system/logind_names.h"

namespace platform::system {
namespace {

constexpr int kSleepWakeMonitorCallTimeoutMs = 2000;

const log::Logger& sleepWakeMonitorLog() {
  static const log::Logger instance("SleepWake");
  return instance;
}

QString connectionNameSleepWakeMonitor() {
  static std::atomic<int> counter{0};
  return QStringLiteral("ostrel-sleepwake-%1").arg(counter.fetch_add(1));
}

void closeInhibitor(int& fd) {
  if (fd < 0) return;
  ::close(fd);
  fd = -1;
}

}  // namespace

SleepWakeMonitor::SleepWakeMonitor(QObject* parent)
    : QObject(parent), system_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionNameSleepWakeMonitor())) {
  if (!system_.isConnected()) {
    sleepWakeMonitorLog().warning("no system bus: " + system_.lastError().message().toStdString());
    return;
  }
  watcher_ = std::make_unique<QDBusServiceWatcher>(logind::service, system_, QDBusServiceWatcher::WatchForOwnerChange);
  connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            owner_ = newOwner;
            releaseInhibitor();
            closeInhibitor(shutdownInhibitor_);
            if (!owner_.isEmpty()) {
              takeInhibitor();
              takeShutdownInhibitor();
            }
          });
  if (auto owner = system_.interface()->serviceOwner(logind::service); owner.isValid()) owner_ = owner.value();
  system_.connect(QString(), logind::managerPath, logind::managerInterface, "PrepareForSleep", this, SLOT(onPrepareForSleep(QDBusMessage)));
  system_.connect(QString(), logind::managerPath, logind::managerInterface, "PrepareForShutdown", this,
                  SLOT(onPrepareForShutdown(QDBusMessage)));
  if (!owner_.isEmpty()) {
    takeInhibitor();
    takeShutdownInhibitor();
  }
}

SleepWakeMonitor::~SleepWakeMonitor() {
  releaseInhibitor();
  closeInhibitor(shutdownInhibitor_);
  watcher_.reset();
  QDBusConnection::disconnectFromBus(system_.name());
}

bool SleepWakeMonitor::fromLogind(const QDBusMessage& message) const {
  if (!owner_.isEmpty() && message.service() == owner_) return true;
  sleepWakeMonitorLog().warning("ignored " + message.member().toStdString() + " from " + message.service().toStdString());
  return false;
}

void SleepWakeMonitor::onPrepareForSleep(const QDBusMessage& message) {
  if (!fromLogind(message) || message.arguments().isEmpty()) return;
  if (message.arguments().at(0).toBool()) {
    Q_EMIT willSleep();
    // The handlers ran; the system may sleep now.
    releaseInhibitor();
  } else {
    Q_EMIT didWake();
    takeInhibitor();
  }
}

void SleepWakeMonitor::onPrepareForShutdown(const QDBusMessage& message) {
  if (!fromLogind(message) || message.arguments().isEmpty()) return;
  if (message.arguments().at(0).toBool()) {
    // The inhibitor stays until the quit this starts has ended the process.
    Q_EMIT willShutDown();
  } else {
    // The shutdown was called off.
    takeShutdownInhibitor();
  }
}

void SleepWakeMonitor::takeInhibitor() {
  if (inhibitor_ < 0) inhibitor_ = inhibit(QStringLiteral("sleep"), QStringLiteral("finishing audio files"));
}

void SleepWakeMonitor::takeShutdownInhibitor() {
  if (shutdownInhibitor_ < 0) {
    shutdownInhibitor_ = inhibit(QStringLiteral("shutdown"), QStringLiteral("saving a running recording"));
  }
}

int SleepWakeMonitor::inhibit(const QString& what, const QString& why) {
  auto call = QDBusMessage::createMethodCall(logind::service, logind::managerPath, logind::managerInterface, "Inhibit");
  call << what << QStringLiteral("OstrelRecorder") << why << QStringLiteral("delay");
  QDBusReply<QDBusUnixFileDescriptor> reply = system_.call(call, QDBus::Block, kSleepWakeMonitorCallTimeoutMs);
  if (!reply.isValid() || !reply.value().isValid()) {
    sleepWakeMonitorLog().warning("no " + what.toStdString() + " inhibitor: " + reply.error().message().toStdString());
    return -1;
  }
  // The descriptor object closes its copy; keep one of our own.
  return ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

void SleepWakeMonitor::releaseInhibitor() { closeInhibitor(inhibitor_); }

}  // namespace platform::system
