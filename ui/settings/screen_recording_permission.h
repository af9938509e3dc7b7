#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <string>

#include "activity/activity_records.h"
#include "ui/settings/status_badge.h"

namespace ostrel {

// What the screen-recording permission window reads and calls: the activity log's two
// permission facts, the system's preflight, the recorder's held start and the bundle.
class ScreenRecordingPermissionEnvironment : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual bool permissionGranted() const = 0;
  virtual void setPermissionGranted(bool granted) = 0;
  virtual bool screenRecordingIneffective() const = 0;
  // The system's own answer at this moment.
  virtual bool preflightScreenCaptureAccess() const = 0;
  virtual bool hasActionablePendingStartRequest() const = 0;
  virtual void clearPendingStartRequest() = 0;
  virtual void startPendingRecordingMicOnly() = 0;
  virtual void openSettings() = 0;
  virtual void revealBundle() = 0;
  virtual std::optional<std::string> bundleDisplayName() const = 0;
  virtual std::string bundlePath() const = 0;

 Q_SIGNALS:
  void changed();
};

// The guidance window for the screen-recording permission; it drops the recorder's held
// start when the permission becomes effective or the window goes, and can start it with the
// microphone only. Main thread.
class ScreenRecordingPermissionModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap badge READ badgeVariant NOTIFY changed)
  Q_PROPERTY(bool ineffective READ ineffective NOTIFY changed)
  Q_PROPERTY(bool micOnlyRowVisible READ micOnlyRowVisible NOTIFY changed)
  Q_PROPERTY(bool micOnlyEnabled READ micOnlyEnabled NOTIFY changed)
  Q_PROPERTY(QString enableStep READ enableStep CONSTANT)
  Q_PROPERTY(QString bundlePath READ bundlePath CONSTANT)

 public:
  explicit ScreenRecordingPermissionModel(ScreenRecordingPermissionEnvironment& environment, QObject* parent = nullptr);

  static ScreenRecordingPermissionStatus statusOf(bool granted, bool ineffective);
  static StatusBadge badgeOf(ScreenRecordingPermissionStatus status);
  // The bundle's display name, else its file name without the extension.
  static std::string applicationName(const std::optional<std::string>& displayName, const std::string& bundlePath);

  ScreenRecordingPermissionStatus status() const;
  QVariantMap badgeVariant() const { return badgeOf(status()).toVariant(); }
  bool ineffective() const { return status() == ScreenRecordingPermissionStatus::grantedButIneffective; }
  bool micOnlyRowVisible() const { return status() != ScreenRecordingPermissionStatus::granted; }
  bool micOnlyEnabled() const { return environment_.hasActionablePendingStartRequest(); }
  QString enableStep() const;
  QString bundlePath() const { return QString::fromStdString(environment_.bundlePath()); }

  Q_INVOKABLE void shown();
  Q_INVOKABLE void hidden();
  Q_INVOKABLE void recheck();
  Q_INVOKABLE void openSettings() { environment_.openSettings(); }
  Q_INVOKABLE void revealInFileManager() { environment_.revealBundle(); }
  Q_INVOKABLE void startMicOnly();

 Q_SIGNALS:
  void changed();
  void closeRequested();

 private:
  void reread();
  void environmentChanged();

  ScreenRecordingPermissionEnvironment& environment_;
  ScreenRecordingPermissionStatus lastStatus_;
};

}  // namespace ostrel
