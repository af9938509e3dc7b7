/*
 * Posts notifications over D-Bus and turns the service's signals back into responses keyed by the
 * caller's own identifiers. add asks for capabilities, sends Notify and, once the reply brings the
 * server's id, records it in delivered_; the signal slots search that map by id. A change of
 * service owner empties the map and the cached capabilities, since both belong to one server.
 * Coroutines that use members after an await hold a copy of alive_ and test it first.
 */
#include "platform/notify/dbus_notification_center.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>
#include <qcoro/qcorodbus.h>

#include <atomic>

#include "platform/log/logger.h"

namespace platform::notify {
namespace {

const char* kService = "org.freedesktop.Notifications";
const char* kPath = "/org/freedesktop/Notifications";
const char* kInterface = "org.freedesktop.Notifications";

const log::Logger& logger() {
  static const log::Logger instance("Notifications");
  return instance;
}

// QtDBus keeps connections by name and returns the existing one for a name already in use. The
// counter gives two centres ostrel-notifications-0 and ostrel-notifications-1, so destroying one
// does not disconnect the other.
QString connectionName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("ostrel-notifications-%1").arg(counter.fetch_add(1));
}

// The ampersand goes first; replaced last, it would turn the &lt; just made from < into &amp;lt;.
QString escapeMarkup(const QString& text) {
  QString escaped = text;
  escaped.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
  return escaped;
}

Error dbusError(const QDBusError& error) {
  Error result;
  result.domain = "org.freedesktop.DBus";
  result.code = static_cast<long long>(error.type());
  result.description = (error.name() + ": " + error.message()).toStdString();
  return result;
}

}  // namespace

DBusNotificationCenter::DBusNotificationCenter(QObject* parent)
    : NotificationCenter(parent),
      connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName())) {
  if (!connection_.isConnected()) {
    logger().error("no session bus: " + connection_.lastError().message().toStdString());
    return;
  }
  watcher_ = std::make_unique<QDBusServiceWatcher>(kService, connection_,
                                                   QDBusServiceWatcher::WatchForOwnerChange);
  connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            // A change signal may repeat the owner already read in the constructor; clearing then
            // would lose notifications of a server that is still running. When the service leaves
            // the bus, newOwner is empty and fromService rejects signals until a new owner
            // appears.
            if (newOwner == serviceOwner_) return;
            serviceOwner_ = newOwner;
            // A new server knows nothing of the old one's notifications.
            delivered_.clear();
            capabilities_.reset();
          });
  // Read after the watcher is connected, so an owner change in between is not missed.
  if (auto owner = connection_.interface()->serviceOwner(kService); owner.isValid()) {
    serviceOwner_ = owner.value();
  }
  // No service filter here: the sender is checked against the owner in the slots.
  connection_.connect(QString(), kPath, kInterface, "ActionInvoked", this, SLOT(onActionInvoked(QDBusMessage)));
  connection_.connect(QString(), kPath, kInterface, "NotificationClosed", this,
                      SLOT(onNotificationClosed(QDBusMessage)));
}

// Coroutines still suspended in a call see the flag cleared when they resume and return without
// using the destroyed centre. The connection is dropped by name because QtDBus holds its own
// reference to it.
DBusNotificationCenter::~DBusNotificationCenter() {
  *alive_ = false;
  QDBusConnection::disconnectFromBus(connection_.name());
}

// Fetches the list once per service owner and caches it. A failed call is not cached, so the next
// caller asks again.
QCoro::Task<std::optional<QStringList>> DBusNotificationCenter::capabilities() {
  // A copy: QCoro moves from an lvalue given to co_return.
  if (capabilities_) co_return std::optional<QStringList>(capabilities_);
  auto alive = alive_;
  auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
  QDBusReply<QStringList> reply = co_await connection_.asyncCall(call);
  if (!*alive) co_return std::nullopt;
  if (!reply.isValid()) co_return std::nullopt;
  capabilities_ = reply.value();
  co_return std::optional<QStringList>(capabilities_);
}

// Without an override, authorized means that the service answers now and supports actions.
// GetServerInformation is sent on each such call, because a cached capability list does not show
// that the service still responds.
QCoro::Task<AuthorizationStatus> DBusNotificationCenter::authorizationStatus() {
  if (statusOverride_) co_return *statusOverride_;
  auto alive = alive_;
  auto info = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetServerInformation");
  QDBusMessage answer = co_await connection_.asyncCall(info);
  if (!*alive || answer.type() != QDBusMessage::ReplyMessage) co_return AuthorizationStatus::denied;
  auto caps = co_await capabilities();
  if (!*alive || !caps || !caps->contains("actions")) co_return AuthorizationStatus::denied;
  co_return AuthorizationStatus::authorized;
}

QCoro::Task<bool> DBusNotificationCenter::requestAuthorization() {
  co_return (co_await authorizationStatus()) == AuthorizationStatus::authorized;
}

void DBusNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
  categories_.clear();
  for (auto& category : categories) categories_[category.identifier] = std::move(category);
}

// The request is taken by value so that it lives in the coroutine frame across both awaits.
QCoro::Task<Result<void, Error>> DBusNotificationCenter::add(NotificationRequest request) {
  auto alive = alive_;
  // In flight from the start, so that a withdrawal during any await is seen.
  ++inFlight_[request.identifier];
  auto caps = co_await capabilities();
  if (!*alive) co_return fail(Error{"OstrelRecorder.Notifications", 1, "notification centre went away", {}});

  // A flat list of identifier and title pairs. The default pair comes first and is sent even when
  // the category is unknown; a category with two actions gives six strings.
  QStringList actions{kDefaultActionIdentifier, QStringLiteral("開く")};
  if (auto it = categories_.find(request.categoryIdentifier); it != categories_.end()) {
    for (const auto& action : it->second.actions) {
      actions << QString::fromStdString(action.identifier) << QString::fromStdString(action.title);
    }
  }
  QString body = QString::fromStdString(request.body);
  // A server without body-markup shows the text as it is, so escaping there would display the
  // entities. With no capability reply the body also goes out unescaped.
  if (caps && caps->contains("body-markup")) body = escapeMarkup(body);
  QVariantMap hints;
  hints["desktop-entry"] = QStringLiteral("com.ostrel.recorder");
  hints["urgency"] = QVariant::fromValue<uchar>(1);
  if (request.sound) hints["sound-name"] = QStringLiteral("message-new-instant");
  else hints["suppress-sound"] = true;
  hints["x-ostrel-category"] = QString::fromStdString(request.categoryIdentifier);

  uint replaces = 0;
  // Looked up after the first await, so a post of the same identifier that finished meanwhile is
  // replaced and not duplicated. 0 asks for a new notification.
  if (auto it = delivered_.find(request.identifier); it != delivered_.end()) replaces = it->second.serverId;

  auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  call << QStringLiteral("OstrelRecorder") << replaces << QStringLiteral("ostrel-recorder")
       << QString::fromStdString(request.title) << body << actions << hints << -1;
  QDBusReply<uint> reply = co_await connection_.asyncCall(call);
  if (!*alive) co_return fail(Error{"OstrelRecorder.Notifications", 1, "notification centre went away", {}});
  if (--inFlight_[request.identifier] == 0) inFlight_.erase(request.identifier);
  if (!reply.isValid()) co_return fail(dbusError(reply.error()));

  uint serverId = reply.value();
  if (withdrawnInFlight_.erase(request.identifier) > 0) {
    // Withdrawn while the call was in flight: close it as soon as its id is known.
    auto close = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    close << serverId;
    connection_.call(close, QDBus::NoBlock);
    co_return Result<void, Error>{};
  }
  delivered_[request.identifier] = {serverId, request.categoryIdentifier, std::move(request.userInfo)};
  co_return Result<void, Error>{};
}

// Only marks posts that still await their reply; add closes them when the server's id arrives.
void DBusNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>& identifiers) {
  for (const auto& identifier : identifiers) {
    if (inFlight_.count(identifier)) withdrawnInFlight_.insert(identifier);
  }
}

void DBusNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
  for (const auto& identifier : identifiers) {
    auto it = delivered_.find(identifier);
    if (it == delivered_.end()) continue;
    auto close = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    close << it->second.serverId;
    connection_.call(close, QDBus::NoBlock);
    // Forgotten at once, not when NotificationClosed arrives, so a late click on this id finds no
    // identifier and emits nothing.
    delivered_.erase(it);
  }
}

uint DBusNotificationCenter::serverId(const std::string& identifier) const {
  auto it = delivered_.find(identifier);
  return it == delivered_.end() ? 0 : it->second.serverId;
}

// D-Bus signals carry the sender's unique name, so the comparison is with the owner's unique name
// and not with kService. The empty check rejects signals while no owner is known.
bool DBusNotificationCenter::fromService(const QDBusMessage& message) const {
  return !serviceOwner_.isEmpty() && message.service() == serviceOwner_;
}

std::optional<std::string> DBusNotificationCenter::identifierFor(uint serverId) const {
  for (const auto& [identifier, delivered] : delivered_) {
    if (delivered.serverId == serverId) return identifier;
  }
  return std::nullopt;
}

void DBusNotificationCenter::onActionInvoked(const QDBusMessage& message) {
  if (!fromService(message)) {
    logger().warning("ignored ActionInvoked from " + message.service().toStdString());
    return;
  }
  auto arguments = message.arguments();
  if (arguments.size() < 2) return;
  uint id = arguments.at(0).toUInt();
  auto identifier = identifierFor(id);
  if (!identifier) return;
  const Delivered& delivered = delivered_.at(*identifier);
  // The response copies its fields before the signal goes out, so a slot may remove this
  // notification while handling it.
  Q_EMIT responseReceived({*identifier, arguments.at(1).toString().toStdString(), delivered.category,
                           delivered.userInfo});
}

void DBusNotificationCenter::onNotificationClosed(const QDBusMessage& message) {
  if (!fromService(message)) return;
  auto arguments = message.arguments();
  if (arguments.empty()) return;
  if (auto identifier = identifierFor(arguments.at(0).toUInt())) delivered_.erase(*identifier);
}

}  // namespace platform::notify
