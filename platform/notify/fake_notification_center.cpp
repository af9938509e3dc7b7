/*
 * Completes requests in memory, with no desktop service. add logs the request, then either fails
 * with the error armed for it or stores it in delivered_, which find and respond read. Removals
 * are logged as asked for, including identifiers that were not delivered.
 */
#include <algorithm>

#include "platform/notify/notification_center.h"

namespace platform::notify {

QCoro::Task<AuthorizationStatus> FakeNotificationCenter::authorizationStatus() { co_return status_; }

QCoro::Task<bool> FakeNotificationCenter::requestAuthorization() {
  co_return status_ == AuthorizationStatus::authorized;
}

void FakeNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
  categories_ = std::move(categories);
}

QCoro::Task<Result<void, Error>> FakeNotificationCenter::add(NotificationRequest request) {
  // Logged before the error check, so added() also holds requests that failed.
  added_.push_back(request);
  if (nextError_) {
    Error error = std::move(*nextError_);
    nextError_.reset();
    co_return fail(std::move(error));
  }
  // Reposting an identifier replaces the old entry and moves it to the end, so delivered_ has at
  // most one per identifier.
  std::erase_if(delivered_, [&](const auto& r) { return r.identifier == request.identifier; });
  delivered_.push_back(std::move(request));
  co_return Result<void, Error>{};
}

// Logs only: add finishes without suspending, so no request is left pending here.
void FakeNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>& identifiers) {
  removedPending_.insert(removedPending_.end(), identifiers.begin(), identifiers.end());
}

void FakeNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
  removedDelivered_.insert(removedDelivered_.end(), identifiers.begin(), identifiers.end());
  std::erase_if(delivered_, [&](const auto& r) {
    return std::find(identifiers.begin(), identifiers.end(), r.identifier) != identifiers.end();
  });
}

// The pointer goes into delivered_ and may dangle once add or a removal changes it.
const NotificationRequest* FakeNotificationCenter::find(const std::string& identifier) const {
  for (const auto& request : delivered_) {
    if (request.identifier == identifier) return &request;
  }
  return nullptr;
}

void FakeNotificationCenter::respond(const std::string& identifier, const std::string& actionIdentifier) {
  const NotificationRequest* request = find(identifier);
  if (request == nullptr) return;
  Q_EMIT responseReceived({request->identifier, actionIdentifier, request->categoryIdentifier, request->userInfo});
}

}  // namespace platform::notify
