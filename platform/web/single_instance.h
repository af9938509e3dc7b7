#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QLocalServer;

namespace platform::web {

// Makes a second launch hand its arguments to the running program: the desktop entry
// starts the binary with a callback URL, which is forwarded over a local socket only the
// same user can reach, and the second process ends.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // "ostrel-recorder-<uid>", in the runtime folder's sockets.
  static QString defaultName();

  explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // Becomes the running instance. False when another instance already listens.
  bool listen();
  // From a second launch: hands the arguments to the running instance; false when none runs.
  static bool forward(const QString& name, const QStringList& arguments, int timeoutMs = 2000);

 Q_SIGNALS:
  void argumentsReceived(const QStringList& arguments);
  // Each forwarded argument that is an absolute URL.
  void urlReceived(const QUrl& url);

 private:
  void accept();

  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace platform::web
