#include "platform/web/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/log/logger.h"

namespace platform::web {
namespace {

// Arguments are short (a callback URL); anything longer is not ours.
constexpr qint64 kMaxMessageBytes = 64 * 1024;

const log::Logger& singleInstanceLog() {
  static const log::Logger kLogger("SingleInstance");
  return kLogger;
}

// A folder of this user's alone: any other user who could create the socket there could take
// the second launches (and the sign-in callback they carry) for his own.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

// The session's runtime folder, else a folder of our own in the temporary folder.
std::optional<std::string> privateFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && isPrivateFolder(runtime)) {
    return std::string(runtime);
  }
  const std::string own = QDir::tempPath().toStdString() + "/ostrel-recorder-runtime-" + std::to_string(::getuid());
  ::mkdir(own.c_str(), 0700);  // one made by someone else fails the check below
  if (isPrivateFolder(own)) return own;
  singleInstanceLog().error("no folder of this user's alone for the instance socket: " + own +
                            " is not a private folder");
  return std::nullopt;
}

// The user the process at the other end runs as; nothing when it cannot be told.
std::optional<uid_t> peerUser(const QLocalSocket& socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

bool isOwnUser(const QLocalSocket& socket) {
  const std::optional<uid_t> peer = peerUser(socket);
  if (peer == ::getuid()) return true;
  singleInstanceLog().error("the instance socket's peer runs as another user (" +
                            (peer ? std::to_string(*peer) : std::string("unknown")) + "): not trusted");
  return false;
}

}  // namespace

QString SingleInstance::defaultName() {
  const std::optional<std::string> folder = privateFolder();
  if (!folder) return {};
  return QString::fromStdString(*folder + "/ostrel-recorder.sock");
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen() {
  if (server_) return true;
  if (name_.isEmpty()) return false;
  {
    // A listener of another user is no instance of ours: its socket is replaced.
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(500) && isOwnUser(probe)) return false;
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
    if (!isOwnUser(*socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxMessageBytes) socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
      socket->deleteLater();
      buffer->append(socket->readAll());
      // Nothing sent: a launch that only looked whether this instance runs, not a reopen.
      if (buffer->isEmpty() || buffer->size() > kMaxMessageBytes) return;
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
  if (name.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(timeoutMs)) return false;
  // The arguments may carry a sign-in token: they go to no other user's process.
  if (!isOwnUser(socket)) return false;
  // Each argument ends with a line break, so that a launch without arguments (a reopen) sends
  // one and differs from a look whether an instance runs, which sends nothing.
  QByteArray message;
  for (const QString& argument : arguments) message += argument.toUtf8() + '\n';
  if (message.isEmpty()) message = "\n";
  socket.write(message);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return true;
}

}  // namespace platform::web
