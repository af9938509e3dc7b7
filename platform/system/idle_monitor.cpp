#include "platform/system/idle_monitor.h"

#include <time.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <atomic>

#include "platform/system/logind_names.h"

namespace platform::system {
namespace {

constexpr int kIdleMonitorCallTimeoutMs = 500;

QString connectionNameIdleMonitor() {
  static std::atomic<int> counter{0};
  return QStringLiteral("ostrel-idle-%1").arg(counter.fetch_add(1));
}

class SystemIdleMonitor final : public IdleMonitor {
 public:
  explicit SystemIdleMonitor(std::function<std::optional<double>()> x11Idle)
      : x11Idle_(std::move(x11Idle)),
        bus_(QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionNameIdleMonitor())) {}
  ~SystemIdleMonitor() override { QDBusConnection::disconnectFromBus(bus_.name()); }

  double secondsSinceLastInput() override {
    if (x11Idle_) {
      if (const auto seconds = x11Idle_()) return *seconds;
    }
    if (const auto seconds = logindIdle()) return *seconds;
    return 0;
  }

 private:
  std::optional<QVariant> sessionProperty(const QString& name) {
    auto call = QDBusMessage::createMethodCall(logind::service, sessionPath_, logind::propertiesInterface, "Get");
    call << logind::sessionInterface << name;
    QDBusReply<QDBusVariant> reply = bus_.call(call, QDBus::Block, kIdleMonitorCallTimeoutMs);
    if (!reply.isValid()) return std::nullopt;
    return reply.value().variant();
  }

  std::optional<double> logindIdle() {
    if (!bus_.isConnected()) return std::nullopt;
    if (sessionPath_.isEmpty()) {
      auto call = QDBusMessage::createMethodCall(logind::service, logind::managerPath, logind::managerInterface, "GetSessionByPID");
      call << quint32(::getpid());
      QDBusReply<QDBusObjectPath> reply = bus_.call(call, QDBus::Block, kIdleMonitorCallTimeoutMs);
      if (!reply.isValid()) return std::nullopt;
      sessionPath_ = reply.value().path();
    }
    const auto hint = sessionProperty(QStringLiteral("IdleHint"));
    if (!hint) return std::nullopt;
    if (!hint->toBool()) return 0.0;
    const auto since = sessionProperty(QStringLiteral("IdleSinceHintMonotonic"));
    if (!since) return std::nullopt;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const double nowMicros = double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
    const double sinceMicros = double(since->toULongLong());
    return nowMicros > sinceMicros ? (nowMicros - sinceMicros) / 1e6 : 0.0;
  }

  std::function<std::optional<double>()> x11Idle_;
  QDBusConnection bus_;
  QString sessionPath_;
};

}  // namespace

std::unique_ptr<IdleMonitor> IdleMonitor::system(std::function<std::optional<double>()> x11Idle) {
  return std::make_unique<SystemIdleMonitor>(std::move(x11Idle));
}

}  // namespace platform::system
