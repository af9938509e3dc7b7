#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <utility>
#include <vector>

class QQuickItem;
class QWindow;

namespace ostrel {

class RecordingCleanupSheet;
class ScreenRecordingPermissionModel;
class SettingsViewModel;

// One Qt Quick view over a QML root of the settings screen, the cleanup sheet or the
// screen-recording window; Qt Quick stays inside the .cpp.
class SettingsQuickView {
 public:
  SettingsQuickView(const QString& qml, const QVariantMap& initialProperties,
                    const std::vector<std::pair<QString, QObject*>>& contextObjects, QSize size);
  ~SettingsQuickView();

  QWindow* window() const;
  // Hands the window to a new owner (a window registry); the view keeps only its errors.
  QWindow* release();
  // Shows the view offscreen if needed and renders it.
  QImage grab();
  QStringList errors() const;
  QQuickItem* findItem(const QString& objectName) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<SettingsQuickView> makeSettingsScreenView(SettingsViewModel& settings, QSize size = {760, 860});
std::unique_ptr<SettingsQuickView> makeCleanupSheetView(RecordingCleanupSheet& sheet);
// The screen-recording window; "閉じる" closes it.
std::unique_ptr<SettingsQuickView> makeScreenRecordingPermissionView(ScreenRecordingPermissionModel& permission);

}  // namespace ostrel
