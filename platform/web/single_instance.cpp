#include "platform/web/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

#include "platform/log/logger.h"

namespace platform::web {
namespace {

// Arguments are short (a callback URL); anything longer is not ours.
constexpr qint64 kMaxMessageBytes = 64 * 1024;

const log::Logger& singleInstanceLog() {
  static const log::Logger kLogger("SingleInstance");
  return kLogger;
}

}  // namespace

QString SingleInstance::defaultName() { return QStringLiteral("ostrel-recorder-%1").arg(::getuid()); }

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen() {
  if (server_) return true;
  {
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(500)) return false;
  }
  QLocalServer::removeServer(name_);  // a socket left by a crashed run
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(name_)) {
    singleInstanceLog().error("cannot listen for second launches: " + server->errorString().toStdString());
    delete server;
    return false;
  }
  server_ = server;
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  return true;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxMessageBytes) socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
      socket->deleteLater();
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxMessageBytes) return;
      QStringList arguments = QString::fromUtf8(*buffer).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      Q_EMIT argumentsReceived(arguments);
      for (const QString& argument : arguments) {
        QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.isRelative()) Q_EMIT urlReceived(url);
      }
    });
  }
}

bool SingleInstance::forward(const QString& name, const QStringList& arguments, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(timeoutMs)) return false;
  // A launch without arguments (a reopen) sends nothing: there are no bytes to wait for.
  const QByteArray message = arguments.join(QLatin1Char('\n')).toUtf8();
  if (!message.isEmpty()) {
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return true;
}

}  // namespace platform::web
