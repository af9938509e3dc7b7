#pragma once

#include <QDBusConnection>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/notify/notification_center.h"

class QDBusMessage;
class QDBusServiceWatcher;

namespace platform::notify {

// Notifications through the desktop notification service (org.freedesktop.Notifications)
// on the session bus. The service's signals reach only the connection that posted, so
// the centre keeps one private connection for its lifetime; it accepts signals only from
// the service's current owner and only for notifications it posted itself.
class DBusNotificationCenter : public NotificationCenter {
  Q_OBJECT

 public:
  explicit DBusNotificationCenter(QObject* parent = nullptr);
  ~DBusNotificationCenter() override;

  QCoro::Task<AuthorizationStatus> authorizationStatus() override;
  QCoro::Task<bool> requestAuthorization() override;
  void setNotificationCategories(std::vector<NotificationCategory> categories) override;
  QCoro::Task<Result<void, Error>> add(NotificationRequest request) override;
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;

  // For tests: report this status instead of asking the service.
  void overrideAuthorizationStatus(std::optional<AuthorizationStatus> status) { statusOverride_ = status; }
  // The service's id of a delivered notification, 0 when none.
  uint serverId(const std::string& identifier) const;

 private Q_SLOTS:
  void onActionInvoked(const QDBusMessage& message);
  void onNotificationClosed(const QDBusMessage& message);

 private:
  struct Delivered {
    uint serverId = 0;
    std::string category;
    json::Json userInfo;
  };
  QCoro::Task<std::optional<QStringList>> capabilities();
  bool fromService(const QDBusMessage& message) const;
  std::optional<std::string> identifierFor(uint serverId) const;

  QDBusConnection connection_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  QString serviceOwner_;
  std::optional<AuthorizationStatus> statusOverride_;
  std::optional<QStringList> capabilities_;
  std::map<std::string, NotificationCategory> categories_;
  std::map<std::string, Delivered> delivered_;
  // Posts whose Notify call is still in flight, with a count per identifier.
  std::map<std::string, int> inFlight_;
  std::set<std::string> withdrawnInFlight_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::notify
