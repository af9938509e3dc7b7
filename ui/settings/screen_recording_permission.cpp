/*
 * Turns two facts, whether the permission is granted and whether it is ineffective, into one
 * status that drives the badge, the rows and the recorder's held start. shown and recheck copy the
 * system's answer into the environment; its changed signal leads to environmentChanged, which
 * compares the new status with lastStatus_ and passes the signal on. The held start is dropped on
 * a change to granted, on a recheck that finds the permission effective, and when the window is
 * hidden.
 */
#include "ui/settings/screen_recording_permission.h"

#include <filesystem>

namespace ostrel {

// status() reads environment_, so environment_ must stay declared before lastStatus_ in the class.
// Recording the status here means that a permission already granted at construction does not count
// as a change later.
ScreenRecordingPermissionModel::ScreenRecordingPermissionModel(ScreenRecordingPermissionEnvironment& environment,
                                                               QObject* parent)
    : QObject(parent), environment_(environment), lastStatus_(status()) {
  connect(&environment_, &ScreenRecordingPermissionEnvironment::changed, this,
          &ScreenRecordingPermissionModel::environmentChanged);
}

ScreenRecordingPermissionStatus ScreenRecordingPermissionModel::statusOf(bool granted, bool ineffective) {
  // Without the grant the ineffective flag is not looked at: false with true is still denied.
  if (!granted) return ScreenRecordingPermissionStatus::denied;
  return ineffective ? ScreenRecordingPermissionStatus::grantedButIneffective : ScreenRecordingPermissionStatus::granted;
}

StatusBadge ScreenRecordingPermissionModel::badgeOf(ScreenRecordingPermissionStatus status) {
  using Tone = StatusBadge::Tone;
  switch (status) {
    case ScreenRecordingPermissionStatus::granted: return {"許可済み", Tone::active, StatusBadge::Size::regular, false};
    case ScreenRecordingPermissionStatus::grantedButIneffective:
      return {"要再起動", Tone::warning, StatusBadge::Size::regular, false};
    // Denied shares the return below the switch, so a value outside the enum also reads as not
    // permitted.
    case ScreenRecordingPermissionStatus::denied: break;
  }
  return {"未許可", Tone::warning, StatusBadge::Size::regular, false};
}

std::string ScreenRecordingPermissionModel::applicationName(const std::optional<std::string>& displayName,
                                                            const std::string& bundlePath) {
  // A display name that is present wins even when it is an empty string; the path is used only
  // when there is none.
  if (displayName) return *displayName;
  std::filesystem::path path(bundlePath);
  while (!path.empty() && path.filename().empty()) path = path.parent_path();
  return path.stem().string();
}

ScreenRecordingPermissionStatus ScreenRecordingPermissionModel::status() const {
  return statusOf(environment_.permissionGranted(), environment_.screenRecordingIneffective());
}

QString ScreenRecordingPermissionModel::enableStep() const {
  return QString::fromStdString("2. 一覧の「" +
                                applicationName(environment_.bundleDisplayName(), environment_.bundlePath()) +
                                "」をオンにする");
}

void ScreenRecordingPermissionModel::reread() {
  const bool granted = environment_.preflightScreenCaptureAccess();
  // Written only on a difference, so opening the window with an unchanged answer leaves the
  // environment alone.
  if (granted != environment_.permissionGranted()) environment_.setPermissionGranted(granted);
}

void ScreenRecordingPermissionModel::shown() { reread(); }

void ScreenRecordingPermissionModel::hidden() { environment_.clearPendingStartRequest(); }

void ScreenRecordingPermissionModel::recheck() {
  // Must come first, since the test below reads the value this call may just have updated. Unlike
  // environmentChanged, this method clears the held start even if the status was already granted.
  reread();
  if (environment_.permissionGranted() && !environment_.screenRecordingIneffective())
    environment_.clearPendingStartRequest();
}

void ScreenRecordingPermissionModel::startMicOnly() {
  // Asked again at the click, because the held start may have gone since the button was last
  // drawn.
  if (environment_.hasActionablePendingStartRequest()) environment_.startPendingRecordingMicOnly();
}

void ScreenRecordingPermissionModel::environmentChanged() {
  const auto now = status();
  if (now != lastStatus_) {
    // Updated before the clear below: should that call signal changed in turn, the nested run sees
    // no difference and does not clear again.
    lastStatus_ = now;
    if (now == ScreenRecordingPermissionStatus::granted) environment_.clearPendingStartRequest();
  }
  // Sent even when the status is the same, because micOnlyEnabled depends on the held start, which
  // the status does not cover.
  Q_EMIT changed();
}

}  // namespace ostrel
