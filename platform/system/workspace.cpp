#include "platform/system/workspace.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform::system {

bool Workspace::openURL(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  return QDesktopServices::openUrl(parsed);
}

}  // namespace platform::system
