/*
 * Declares the interface for posting local notifications and a test double that implements it in
 * memory. Queries and posts are coroutines, while removals and category changes return at once. A
 * request's identifier ties the steps together: it selects what add replaces, what a removal takes
 * away and which request a response names.
 */
#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/result.h"
#include "platform/notify/notification_types.h"

namespace platform::notify {

// Local notifications with categories and actions. Responses (a click or an action button)
// arrive on the main thread through `responseReceived`.
class NotificationCenter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual QCoro::Task<AuthorizationStatus> authorizationStatus() = 0;
  virtual QCoro::Task<bool> requestAuthorization() = 0;
  // Replaces the whole set; categories from an earlier call are dropped.
  virtual void setNotificationCategories(std::vector<NotificationCategory> categories) = 0;
  // Posting an identifier that is already delivered replaces that notification. Failure comes back
  // in the Result.
  virtual QCoro::Task<Result<void, Error>> add(NotificationRequest request) = 0;
  // Concerns posts whose add has not completed; delivered notifications stay.
  virtual void removePendingNotificationRequests(const std::vector<std::string>& identifiers) = 0;
  virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;

 Q_SIGNALS:
  // The type is fully qualified because moc records the parameter type as written, and
  // string-based connections compare that text.
  void responseReceived(const platform::notify::NotificationResponse& response);
};

// Records what is posted and lets tests answer with any action.
class FakeNotificationCenter : public NotificationCenter {
  Q_OBJECT

 public:
  using NotificationCenter::NotificationCenter;

  QCoro::Task<AuthorizationStatus> authorizationStatus() override;
  QCoro::Task<bool> requestAuthorization() override;
  void setNotificationCategories(std::vector<NotificationCategory> categories) override;
  QCoro::Task<Result<void, Error>> add(NotificationRequest request) override;
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;

  // Test controls.
  void setStatus(AuthorizationStatus status) { status_ = status; }
  // Armed for one add only; the request is still recorded in added(), but not in delivered().
  void failNextAdd(Error error) { nextError_ = std::move(error); }
  // Does nothing unless the identifier is in delivered_, so add must have succeeded first.
  void respond(const std::string& identifier, const std::string& actionIdentifier);

  const std::vector<NotificationRequest>& delivered() const { return delivered_; }
  const std::vector<NotificationRequest>& added() const { return added_; }
  const std::vector<std::string>& removedDelivered() const { return removedDelivered_; }
  const std::vector<std::string>& removedPending() const { return removedPending_; }
  const std::vector<NotificationCategory>& categories() const { return categories_; }
  const NotificationRequest* find(const std::string& identifier) const;

 private:
  AuthorizationStatus status_ = AuthorizationStatus::authorized;
  std::optional<Error> nextError_;
  std::vector<NotificationCategory> categories_;
  std::vector<NotificationRequest> added_;
  std::vector<NotificationRequest> delivered_;
  std::vector<std::string> removedDelivered_;
  std::vector<std::string> removedPending_;
};

}  // namespace platform::notify
