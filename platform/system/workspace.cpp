/*
 * Hands links and files to the desktop. Links go through Qt's desktop services and report back at
 * once, while files are shown by an asynchronous call on the session bus, whose answer arrives
 * later through the event loop. Only an error in that answer starts the fallback, and if that
 * cannot start either, a log line is the one trace.
 */
#include "platform/system/workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "platform/log/logger.h"

namespace platform::system {

bool Workspace::openURL(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  return QDesktopServices::openUrl(parsed);
}

namespace {

class DesktopWorkspace final : public Workspace {
 public:
  void activateFileViewerSelecting(const std::vector<std::filesystem::path>& files) override {
    if (files.empty()) return;
    QStringList uris;
    for (const auto& file : files) uris << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
    // Only the first file's folder is kept for the fallback: for /a/x and /b/y it opens /a.
    const QString folder = QString::fromStdString(files.front().parent_path().string());
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << uris << QString();
    // The watcher has no parent, so its own handler has to delete it.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* finished) {
      finished->deleteLater();
      if (!finished->isError()) return;
      // No file manager on the bus: open the folder the file is in.
      if (!QProcess::startDetached("xdg-open", {folder})) {
        log::Logger("Workspace").warning("cannot show " + folder.toStdString());
      }
    });
  }
};

}  // namespace

std::shared_ptr<Workspace> Workspace::system() { return std::make_shared<DesktopWorkspace>(); }

}  // namespace platform::system
