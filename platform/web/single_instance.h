#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QLocalServer;

namespace platform::web {

// Makes a second launch hand its arguments to the running program: the desktop entry
// starts the binary with a callback URL, which is forwarded over a local socket only the
// same user can reach, and the second process ends. Each end checks that the other runs as
// the same user before it trusts it.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // "ostrel-recorder.sock" in a folder only this user can reach: the session's runtime folder,
  // else "ostrel-recorder-runtime-<uid>" (mode 0700) in the temporary folder. Empty when no
  // such folder can be had: then there is no channel, and each launch runs on its own.
  static QString defaultName();

  explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // Becomes the running instance. False when another instance already listens; that one is not
  // told of the look.
  bool listen();
  // From a second launch: hands the arguments to the running instance; false when none runs.
  static bool forward(const QString& name, const QStringList& arguments, int timeoutMs = 2000);

 Q_SIGNALS:
  // A second launch's arguments; none for a reopen.
  void argumentsReceived(const QStringList& arguments);
  // Each forwarded argument that is an absolute URL.
  void urlReceived(const QUrl& url);

 private:
  void accept();

  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace platform::web
